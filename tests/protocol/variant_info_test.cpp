/*
 * Checks how GetVariantDeviceInfo unpacks a 32-bit variant word into the packed 14-byte
 * TVariantDeviceInfo. Word builds an input from its two nibbles and low half, Decode runs the
 * library on a prefilled record, and ExpectRows compares the derived fields with a table of rows.
 * The low 16 bits are split into small fields, the two nibbles above them select the flags and the
 * device type, and the variant code draws on all of these. The top byte must have no effect.
 * Layout and write bounds have tests of their own, since callers may place the record at any
 * address.
 */
#include "mervel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kBit15 = 0x8000;

// Puts hi in bits 20-23, lo in bits 16-19 and low16 below them, leaving the top byte 0. Word(3, 5,
// kBit15) is 0x00358000. Nothing is masked, so a nibble above 15 would spill into its neighbour.
constexpr std::uint32_t Word(unsigned hi, unsigned lo, std::uint32_t low16 = 0) {
    return (hi << 20) | (lo << 16) | low16;
}

TVariantDeviceInfo Decode(std::uint32_t variant) {
    TVariantDeviceInfo info;
    // The fill makes an unwritten field visible: it would read 0xEE, or 0xEEEEEEEE for the flags,
    // and no row expects either value.
    std::memset(&info, 0xEE, sizeof info);
    const std::uint8_t code = GetVariantDeviceInfo(&info, variant);
    // The code comes back twice, as the return value and in the record, and the two must agree for
    // each word decoded here.
    EXPECT_EQ(code, info.VariantCode) << std::hex << variant;
    return info;
}

// Eight one-byte fields take offsets 0 to 7, the four flag bytes 8 to 11, then type and code one
// byte each: 14 in all. Without packing, the alignment of the flags would round the size up to 16.
TEST(VariantDeviceInfo, RecordLayout) {
    EXPECT_EQ(sizeof(TVariantDeviceInfo), 14u);
    EXPECT_EQ(offsetof(TVariantDeviceInfo, Bit15), 7u);
    EXPECT_EQ(offsetof(TVariantDeviceInfo, VariantFlags), 8u);
    EXPECT_EQ(offsetof(TVariantDeviceInfo, DeviceType), 12u);
    EXPECT_EQ(offsetof(TVariantDeviceInfo, VariantCode), 13u);
}

TEST(VariantDeviceInfo, WritesExactlyFourteenBytesWhereverInfoPoints) {
    // The record covers bytes 1 to 14, so byte 0 and bytes 15 and 16 are guards that must keep
    // 0xEE.
    std::array<std::uint8_t, 17> buffer;
    buffer.fill(0xEE);
    // Odd address on purpose: the record is packed and may sit anywhere.
    auto* info = reinterpret_cast<TVariantDeviceInfo*>(buffer.data() + 1);
    EXPECT_EQ(GetVariantDeviceInfo(info, Word(6, 0)), 0);
    // After eight zero fields come the flags 0x2008, low byte first as 08 20 00 00, then type 10
    // and code 0.
    const std::array<std::uint8_t, 17> expected = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0x08, 0x20, 0x00, 0x00, 10, 0, 0xEE, 0xEE};
    EXPECT_EQ(buffer, expected);
}

TEST(VariantDeviceInfo, BitFieldsOfTheLowWord) {
    struct Case {
        std::uint32_t variant;
        std::array<std::uint8_t, 8> fields;  // Bits0to1 .. Bit15
    };
    // 0x3A5C shows the split. Its low byte 0x5C is 01 01 11 00, giving 0, 3, 1, 1 from the lowest
    // pair up; the next nibble is 10, bits 12-13 are 3, and bits 14 and 15 are 0. None of these
    // words falls under the bit-15 rule, so the last field is the plain bit.
    const Case cases[] = {
        {0x00000000, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, {3, 3, 3, 3, 15, 3, 1, 1}},
        {0x00003A5C, {0, 3, 1, 1, 10, 3, 0, 0}},
        {0x0000C6E1, {1, 0, 2, 3, 6, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const TVariantDeviceInfo info = Decode(c.variant);
        const std::array<std::uint8_t, 8> fields = {info.Bits0to1, info.Bits2to3, info.Bits4to5, info.Bits6to7,
                                                    info.Bits8to11, info.Bits12to13, info.Bit14, info.Bit15};
        EXPECT_EQ(fields, c.fields) << std::hex << c.variant;
    }
}

// One expected decoding. bit15 is the value of the field, which can be 2 as well as 0 or 1, and
// code 0xFF appears in the rows that have type 0 or type 2.
struct Row {
    std::uint32_t variant;
    std::uint32_t flags;
    int type;
    int bit15;
    int code;
};

void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const TVariantDeviceInfo info = Decode(row.variant);
        // Copied out first because EXPECT_EQ takes its arguments by reference, and a field of a
        // packed record need not be aligned for that.
        const std::uint32_t flags = info.VariantFlags;
        EXPECT_EQ(flags, row.flags) << std::hex << "variant " << row.variant;
        EXPECT_EQ(info.DeviceType, row.type) << std::hex << "variant " << row.variant;
        EXPECT_EQ(info.Bit15, row.bit15) << std::hex << "variant " << row.variant;
        EXPECT_EQ(info.VariantCode, row.code) << std::hex << "variant " << row.variant;
    }
}

// Every high nibble with low nibbles that reach each entry of its flag row,
// plus nibbles the row leaves without flags; the rest of the word is 0
// unless a case says otherwise.
TEST(VariantDeviceInfo, FlagsTypeAndCodeForEveryHighNibble) {
    // Under the bit-15 rule the field becomes 2 instead of 1 when bit 15 and bit 3 of Lo are both
    // set; without the rule it stays 1. Take type 7: Word(3, 13) has code 1, as flag 0x8 is
    // absent. With bit 15 set the field is 2 and adds 12, giving 13. Word(3, 5, kBit15) has a
    // field of 1, which adds 8, giving 9. The amounts differ by type: for type 9 the same two
    // field values add 4 and 2.
    ExpectRows({
        // Hi 0: type 1 while bits 12-13 are 0.
        {Word(0, 0), 0x2, 1, 0, 0},
        {Word(0, 1), 0x2, 1, 0, 0},
        {Word(0, 2), 0x4, 1, 0, 0},
        {Word(0, 3), 0x4, 1, 0, 0},
        {Word(0, 4), 0x0, 1, 0, 0},
        {Word(0, 7), 0x0, 1, 0, 0},
        {Word(0, 8), 0x3, 1, 0, 0},
        {Word(0, 9), 0x3, 1, 0, 0},
        {Word(0, 10), 0x5, 1, 0, 0},
        {Word(0, 11), 0x5, 1, 0, 0},
        {Word(0, 12), 0x0, 1, 0, 0},
        {Word(0, 15), 0x0, 1, 0, 0},
        {Word(0, 8, kBit15), 0x3, 1, 1, 6},  // no bit-15 rule for Hi 0
        // Hi 0 with bits 12-13 set: type 2 (even Lo) or 3 (odd Lo).
        {Word(0, 0, 0x1000), 0x2, 2, 0, 0xFF},
        {Word(0, 10, 0x1000), 0x5, 2, 0, 0xFF},
        {Word(0, 1, 0x1000), 0x2, 3, 0, 6},
        {Word(0, 3, 0x1000), 0x4, 3, 0, 7},
        {Word(0, 9, 0x1000), 0x3, 3, 0, 6},
        {Word(0, 11, 0x1000), 0x5, 3, 0, 7},
        {Word(0, 1, 0x2000), 0x2, 3, 0, 6},
        // Hi 1: type 4.
        {Word(1, 0), 0x18, 4, 0, 0},
        {Word(1, 1), 0x28, 4, 0, 2},
        {Word(1, 2), 0x10, 4, 0, 4},
        {Word(1, 3), 0x20, 4, 0, 6},
        {Word(1, 4), 0x0, 4, 0, 4},
        {Word(1, 15), 0x0, 4, 0, 4},
        {Word(1, 8, kBit15), 0x0, 4, 1, 4},
        // Hi 2: type 5 below Lo 8, else 6.
        {Word(2, 0), 0xC0, 5, 0, 0},
        {Word(2, 1), 0xA0, 5, 0, 1},
        {Word(2, 2), 0x140, 5, 0, 2},
        {Word(2, 3), 0x120, 5, 0, 3},
        {Word(2, 4), 0x0, 5, 0, 0},
        {Word(2, 7), 0x0, 5, 0, 0},
        {Word(2, 8), 0x600, 6, 0, 0},
        {Word(2, 9), 0x200, 6, 0, 1},
        {Word(2, 10), 0x400, 6, 0, 2},
        {Word(2, 11), 0x0, 6, 0, 3},
        {Word(2, 15), 0x0, 6, 0, 3},
        // Hi 3: type 7, bit-15 rule.
        {Word(3, 0), 0x8, 7, 0, 0},
        {Word(3, 1), 0x408, 7, 0, 0},
        {Word(3, 2), 0x808, 7, 0, 0},
        {Word(3, 3), 0x0, 7, 0, 1},
        {Word(3, 4), 0x0, 7, 0, 1},
        {Word(3, 5), 0x400, 7, 0, 1},
        {Word(3, 6), 0x800, 7, 0, 1},
        {Word(3, 7), 0x0, 7, 0, 1},
        {Word(3, 8), 0x8, 7, 0, 0},
        {Word(3, 9), 0x408, 7, 0, 0},
        {Word(3, 10), 0x808, 7, 0, 0},
        {Word(3, 11), 0x0, 7, 0, 1},
        {Word(3, 12), 0x0, 7, 0, 1},
        {Word(3, 13), 0x400, 7, 0, 1},
        {Word(3, 14), 0x800, 7, 0, 1},
        {Word(3, 15), 0x0, 7, 0, 1},
        {Word(3, 0, kBit15), 0x8, 7, 1, 8},
        {Word(3, 5, kBit15), 0x400, 7, 1, 9},
        {Word(3, 8, kBit15), 0x8, 7, 2, 12},
        {Word(3, 13, kBit15), 0x400, 7, 2, 13},
        // Hi 4: nothing.
        {Word(4, 0), 0x0, 0, 0, 0xFF},
        {Word(4, 8, kBit15), 0x0, 0, 1, 0xFF},
        {Word(4, 15), 0x0, 0, 0, 0xFF},
        // Hi 5: type 9, bit-15 rule.
        {Word(5, 0), 0x808, 9, 0, 0},
        {Word(5, 4), 0x800, 9, 0, 1},
        {Word(5, 8), 0x408, 9, 0, 0},
        {Word(5, 12), 0x400, 9, 0, 1},
        {Word(5, 1), 0x0, 9, 0, 1},
        {Word(5, 9), 0x0, 9, 0, 1},
        {Word(5, 4, kBit15), 0x800, 9, 1, 3},
        {Word(5, 8, kBit15), 0x408, 9, 2, 4},
        // Hi 6: type 10, bit-15 rule.
        {Word(6, 0), 0x2008, 10, 0, 0},
        {Word(6, 4), 0x2000, 10, 0, 1},
        {Word(6, 8), 0x1008, 10, 0, 0},
        {Word(6, 12), 0x1000, 10, 0, 1},
        {Word(6, 2), 0x0, 10, 0, 1},
        {Word(6, 4, kBit15), 0x2000, 10, 1, 9},
        {Word(6, 12, kBit15), 0x1000, 10, 2, 13},
        // Hi 7: flags as Hi 6, type 11, bit-15 rule.
        {Word(7, 0), 0x2008, 11, 0, 0},
        {Word(7, 4), 0x2000, 11, 0, 1},
        {Word(7, 8), 0x1008, 11, 0, 0},
        {Word(7, 12), 0x1000, 11, 0, 1},
        {Word(7, 3), 0x0, 11, 0, 1},
        {Word(7, 0, kBit15), 0x2008, 11, 1, 2},
        {Word(7, 8, kBit15), 0x1008, 11, 2, 4},
        // Hi 8: flags as Hi 1, type 13 (even Lo) or 12 (odd Lo), no rule.
        {Word(8, 0), 0x18, 13, 0, 0},
        {Word(8, 1), 0x28, 12, 0, 2},
        {Word(8, 2), 0x10, 13, 0, 4},
        {Word(8, 3), 0x20, 12, 0, 6},
        {Word(8, 4), 0x0, 13, 0, 4},
        {Word(8, 5), 0x0, 12, 0, 6},
        {Word(8, 9, kBit15), 0x0, 12, 1, 6},
        // Hi 9: a flag but no device type.
        {Word(9, 0), 0x1000, 0, 0, 0xFF},
        {Word(9, 1), 0x0, 0, 0, 0xFF},
        {Word(9, 8), 0x0, 0, 0, 0xFF},
        // Hi 10: type 15 with bit 2 of Lo, else 16; bit-15 rule.
        {Word(10, 0), 0x2000, 16, 0, 1},
        {Word(10, 4), 0x2000, 15, 0, 1},
        {Word(10, 8), 0x1000, 16, 0, 1},
        {Word(10, 12), 0x1000, 15, 0, 1},
        {Word(10, 1), 0x0, 16, 0, 1},
        {Word(10, 5), 0x0, 15, 0, 1},
        {Word(10, 0, 0x4), 0x2000, 16, 0, 5},
        {Word(10, 0, kBit15), 0x2000, 16, 1, 9},
        {Word(10, 0, kBit15 | 0x4), 0x2000, 16, 1, 11},
        {Word(10, 8, kBit15), 0x1000, 16, 2, 13},
        {Word(10, 8, kBit15 | 0x4), 0x1000, 16, 2, 17},
        {Word(10, 4, kBit15), 0x2000, 15, 1, 3},
        {Word(10, 12, kBit15), 0x1000, 15, 2, 5},
        // Hi 11 to 15: nothing.
        {Word(11, 0), 0x0, 0, 0, 0xFF},
        {Word(12, 8, kBit15), 0x0, 0, 1, 0xFF},
        {Word(13, 3), 0x0, 0, 0, 0xFF},
        {Word(14, 12), 0x0, 0, 0, 0xFF},
        {Word(15, 15), 0x0, 0, 0, 0xFF},
    });
}

// Holds the nibbles nearly still and varies the low word, to show what its fields add to the code.
// The amounts depend on the type: 0x0004 gives 24 for type 1 but 8 for type 4.
TEST(VariantDeviceInfo, CodeFromTheLowBits) {
    // Word(0, 0, 0xC055) adds up as 3 for bits 0-1, 24 for bits 2-3, 1 for bits 4-7, 12 for bit 14
    // and 6 for bit 15: 46. The wrap shows in Word(0, 1, 0x8008), where 255 + 6 = 261 is stored as
    // 5. Bits 4-5 count only with a fitting value in bits 6-7, which is why 0x0050 gives 1 and
    // 0x00D0 gives 0.
    ExpectRows({
        // Type 1 (Hi 0, Lo 0).
        {Word(0, 0, 0x0004), 0x2, 1, 0, 24},
        {Word(0, 0, 0x8004), 0x2, 1, 1, 30},
        {Word(0, 0, 0x0001), 0x2, 1, 0, 3},
        {Word(0, 0, 0x0050), 0x2, 1, 0, 1},
        {Word(0, 0, 0x0060), 0x2, 1, 0, 2},
        {Word(0, 0, 0x00D0), 0x2, 1, 0, 0},  // bits 6-7 are 3: no addition
        {Word(0, 0, 0x4000), 0x2, 1, 0, 12},
        {Word(0, 0, 0xC055), 0x2, 1, 1, 46},
        {Word(0, 0, 0x0000C6E1), 0x2, 1, 1, 21},
        // Base 0xFF wraps modulo 256.
        {Word(0, 1, 0x0008), 0x2, 1, 0, 0xFF},
        {Word(0, 1, 0x8008), 0x2, 1, 1, 5},
        {Word(0, 1, 0x400C), 0x2, 1, 0, 11},
        // Type 4 (Hi 1).
        {Word(1, 0, 0x0004), 0x18, 4, 0, 8},
        {Word(1, 0, 0x0064), 0x18, 4, 0, 9},
        {Word(1, 3, 0x0004), 0x20, 4, 0, 14},
        {Word(1, 0, 0x0008), 0x18, 4, 0, 0xFF},
        // Type 7 (Hi 3).
        {Word(3, 0, 0x0001), 0x8, 7, 0, 2},
        {Word(3, 3, 0x0005), 0x0, 7, 0, 7},
        {Word(3, 0, kBit15 | 0x4), 0x8, 7, 1, 10},
        {Word(3, 8, kBit15 | 0x4), 0x8, 7, 2, 16},
        {Word(3, 8, kBit15 | 0x1), 0x8, 7, 2, 14},
        {Word(3, 8, kBit15 | 0x8), 0x8, 7, 2, 11},
        {Word(3, 0, kBit15 | 0x8), 0x8, 7, 1, 0xFF},
        // Types 12 and 13 (Hi 8).
        {Word(8, 1, 0x0001), 0x28, 12, 0, 18},
        {Word(8, 0, 0x0004), 0x18, 13, 0, 8},
        {Word(8, 0, 0x0060), 0x18, 13, 0, 1},
        {Word(8, 2, 0x0002), 0x10, 13, 0, 3},
        // Bits 12-13 matter only to Hi 0; other fields only to the code.
        {Word(5, 0, 0x3F00), 0x808, 9, 0, 0},
    });
}

TEST(VariantDeviceInfo, TopByteChangesNothing) {
    // Besides the plain zero word, the samples reach type 3, a Bit15 field of 2, and words with
    // the low half full. Each has a clear top byte, so the OR below sets exactly the tag.
    const std::uint32_t samples[] = {0, Word(0, 11, 0x1000), Word(3, 8, kBit15), Word(10, 12, 0xFFFF), 0x00FFFFFF};
    for (std::uint32_t variant : samples) {
        const TVariantDeviceInfo plain = Decode(variant);
        for (std::uint32_t top : {0x01u, 0x80u, 0xA5u, 0xFFu}) {
            const TVariantDeviceInfo tagged = Decode(variant | (top << 24));
            // Comparing whole records is sound because the packed layout has no padding, and
            // Decode fills both records the same way first.
            EXPECT_EQ(std::memcmp(&plain, &tagged, sizeof plain), 0) << std::hex << variant << " top " << top;
        }
    }
}

}  // namespace
