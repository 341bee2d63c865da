/*
 * Decodes the low 24 bits of a variant word into a packed record. The low 16 bits are split into
 * fields, Classify turns the next eight into flags and a device type, and GetVariantCode derives
 * the code from the filled record. The order matters: Bit15 can be raised to 2 only once the type
 * is known, and the code depends on the raised value.
 */
#include "mervel.h"

#include <cstdint>
#include <cstring>

namespace {

bool Has(const TVariantDeviceInfo& info, std::uint32_t flag) { return (info.VariantFlags & flag) != 0; }

// A base of 0xFF marks a field value without a code; the additions wrap
// modulo 256 on purpose, as the device tables expect (0xFF + 6 gives 5).
std::uint8_t BaseOf(std::uint8_t field, std::uint8_t forZero, std::uint8_t forOne) {
    return field == 0 ? forZero : field == 1 ? forOne : 0xFF;
}

// Sums a base and offsets chosen by the device type; types without a case, such as 0 and 2, keep
// 0xFF. Flags, type and Bit15 must be final before the call.
std::uint8_t GetVariantCode(const TVariantDeviceInfo& info) {
    unsigned code = 0xFF;
    switch (info.DeviceType) {
        case 1:
            // With Bits2to3, Bit15 and Bits0to1 all 1 and the other fields 0, the code is 24 + 6 +
            // 3 = 33.
            code = BaseOf(info.Bits2to3, 0, 24);
            if (info.Bit15 == 1) code += 6;
            if (info.Bits0to1 == 1) code += 3;
            if (info.Bits6to7 == 1 && info.Bits4to5 == 1) code += 1;
            if (info.Bits6to7 == 1 && info.Bits4to5 == 2) code += 2;
            if (info.Bit14 == 1) code += 12;
            break;
        case 3:
            code = Has(info, 0x4) ? 7 : 6;
            break;
        case 4:
            code = BaseOf(info.Bits2to3, 0, 8);
            if (info.Bits6to7 == 1 && info.Bits4to5 == 2) code += 1;
            if (Has(info, 0x20)) code += 2;
            // This flag adds when it is absent. With the bit fields at 0, flags 0x28 give 2 and
            // flags 0x10 give 4.
            if (!Has(info, 0x8)) code += 4;
            break;
        case 5:
            code = (Has(info, 0x100) ? 2 : 0) + (Has(info, 0x20) ? 1 : 0);
            break;
        case 6:
            // Both flags count when absent: 0x600 gives 0, 0x200 gives 1, 0x400 gives 2 and
            // neither gives 3.
            code = (Has(info, 0x200) ? 0 : 2) + (Has(info, 0x400) ? 0 : 1);
            break;
        case 7:
        case 10:
            if (info.Bit15 == 1) {
                // For these types a Bit15 of 1 means lo was below 8; from 8 up it has become 2 and
                // takes the other branch.
                code = BaseOf(info.Bits2to3, 8, 10);
            } else {
                code = BaseOf(info.Bits2to3, 0, 4);
                if (info.Bits0to1 == 1) code += 2;
                if (info.Bit15 == 2) code += 12;
            }
            if (!Has(info, 0x8)) code += 1;
            break;
        case 9:
        case 11:
            // Bit15 runs from 0 to 2 here, giving 0, 2 or 4 before the flag is looked at.
            code = info.Bit15 * 2u;
            if (!Has(info, 0x8)) code += 1;
            break;
        case 12:
        case 13:
            code = BaseOf(info.Bits0to1, 0, 16);
            if (info.Bits2to3 == 1) code += 8;
            if (info.Bits6to7 == 1 && info.Bits4to5 == 2) code += 1;
            if (info.DeviceType == 12) code += 2;
            if (!Has(info, 0x8)) code += 4;
            break;
        case 15:
            code = 1 + info.Bit15 * 2u;
            break;
        case 16: {
            static constexpr std::uint8_t kOthers[] = {1, 9, 13};
            static constexpr std::uint8_t kBits2to3One[] = {5, 11, 17};
            // Bit15 is at most 2, which keeps the index inside both three-entry arrays.
            code = info.Bits2to3 == 1 ? kBits2to3One[info.Bit15] : kOthers[info.Bit15];
            break;
        }
        default:
            break;
    }
    return static_cast<std::uint8_t>(code);
}

// What Classify finds; raisesBit15 marks the types for which a set Bit15 becomes 2 when lo is 8 or
// more.
struct Row {
    std::uint32_t flags;
    std::int8_t type;
    bool raisesBit15;
};

// Flags and device type by the high and low nibbles of bits 16-23.
Row Classify(unsigned hi, unsigned lo, std::uint8_t bits12to13) {
    std::uint32_t flags = 0;
    const bool odd = (lo & 1u) != 0;
    switch (hi) {
        case 0:
            if (lo <= 1) flags = 0x2;
            else if (lo <= 3) flags = 0x4;
            else if (lo == 8 || lo == 9) flags = 0x3;
            else if (lo == 10 || lo == 11) flags = 0x5;
            // Zero in bits 12 and 13 gives type 1 whatever lo is; otherwise odd lo gives 3 and
            // even lo gives 2.
            return {flags, static_cast<std::int8_t>(bits12to13 == 0 ? 1 : odd ? 3 : 2), false};
        case 1:
        case 8: {
            static constexpr std::uint32_t kFlags[] = {0x18, 0x28, 0x10, 0x20};
            // From lo = 4 up the flags stay 0, yet the type is still named.
            if (lo < 4) flags = kFlags[lo];
            if (hi == 1) return {flags, 4, false};
            return {flags, static_cast<std::int8_t>(odd ? 12 : 13), false};
        }
        case 2: {
            static constexpr std::uint32_t kFlags[] = {0xC0, 0xA0, 0x140, 0x120, 0, 0, 0, 0,
                                                       0x600, 0x200, 0x400, 0, 0, 0, 0, 0};
            flags = kFlags[lo];
            return {flags, static_cast<std::int8_t>(lo < 8 ? 5 : 6), false};
        }
        case 3: {
            static constexpr std::uint32_t kFlags[] = {0x8, 0x408, 0x808, 0, 0, 0x400, 0x800, 0};
            // The top bit of lo is dropped, so lo 1 and lo 9 share 0x408; they can differ only
            // through Bit15.
            flags = kFlags[lo & 7u];
            return {flags, 7, true};
        }
        case 5: {
            static constexpr std::uint32_t kFlags[] = {0x808, 0x800, 0x408, 0x400};
            // Only lo 0, 4, 8 and 12 carry flags, taken from entries 0 to 3.
            if ((lo & 3u) == 0) flags = kFlags[lo >> 2];
            return {flags, 9, true};
        }
        case 6:
        case 7: {
            static constexpr std::uint32_t kFlags[] = {0x2008, 0x2000, 0x1008, 0x1000};
            if ((lo & 3u) == 0) flags = kFlags[lo >> 2];
            return {flags, static_cast<std::int8_t>(hi == 6 ? 10 : 11), true};
        }
        case 9:
            if (lo == 0) flags = 0x1000;
            return {flags, 0, false};
        case 10:
            // The flags split at lo = 8, while the type follows bit 2 of lo: lo 8 gives 0x1000
            // with type 16, lo 12 gives 0x1000 with type 15.
            if ((lo & 3u) == 0) flags = lo < 8 ? 0x2000 : 0x1000;
            return {flags, static_cast<std::int8_t>((lo & 4u) ? 15 : 16), true};
        default:
            return {flags, 0, false};
    }
}

}  // namespace

extern "C" {

uint8_t GetVariantDeviceInfo(TVariantDeviceInfo* Info, uint32_t Variant) {
    TVariantDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.Bits0to1 = Variant & 0x3u;
    info.Bits2to3 = (Variant >> 2) & 0x3u;
    info.Bits4to5 = (Variant >> 4) & 0x3u;
    info.Bits6to7 = (Variant >> 6) & 0x3u;
    info.Bits8to11 = (Variant >> 8) & 0xFu;
    info.Bits12to13 = (Variant >> 12) & 0x3u;
    info.Bit14 = (Variant >> 14) & 0x1u;
    info.Bit15 = (Variant >> 15) & 0x1u;

    const unsigned lo = (Variant >> 16) & 0xFu;
    const unsigned hi = (Variant >> 20) & 0xFu;
    const Row row = Classify(hi, lo, info.Bits12to13);
    info.VariantFlags = row.flags;
    info.DeviceType = row.type;
    // Variant 0x388000 has hi = 3, lo = 8 and Bit15 = 1, so Bit15 becomes 2; type 7 with flag 0x8
    // then gets the code 0 + 12 = 12.
    if (row.raisesBit15 && info.Bit15 == 1 && lo >= 8) info.Bit15 = 2;
    info.VariantCode = GetVariantCode(info);

    // Copied whole: Info need not be aligned.
    std::memcpy(Info, &info, sizeof info);
    return info.VariantCode;
}

}  // extern "C"
