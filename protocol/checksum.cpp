/*
 * Computes and verifies the checksums of protocol frames and reads integers out of raw bytes.
 * CalcAndCheckSum splits a frame at the width given by BytesInCheckSum and compares the stored
 * value with CalcCheckSum over the rest. TypeCheckSumFind tries the kinds through it in a fixed
 * order, and the first match wins.
 */
#include "mervel.h"

#include <cstddef>
#include <cstdint>

namespace {

// Computed bit by bit on purpose: the library holds no tables.
std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t count) {
    // The low bit leaves first, so bytes enter at the low end and 0xA001 is the polynomial 0x8005
    // with its bits reversed.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Here the high bit leaves first, so each byte is XORed into the upper half of the register.
std::uint16_t Crc16XModem(const std::uint8_t* data, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021u)
                                  : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::uint16_t Sum(const std::uint8_t* data, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
    return sum;
}

// The bytes 0x01 0x02 give 0xFF ^ 0x01 ^ 0x02 = 0xFC.
std::uint8_t Xor8(const std::uint8_t* data, std::size_t count) {
    std::uint8_t value = 0xFF;
    for (std::size_t i = 0; i < count; ++i) value ^= data[i];
    return value;
}

const std::uint8_t* Bytes(const void* data) { return static_cast<const std::uint8_t*>(data); }

}  // namespace

extern "C" {

// Lengths beyond 65536 lie outside the contract; they are summed whole
// rather than wrapped to 16 bits, so a long frame is never half-checked.
uint16_t CalcCheckSum(const void* Data, int32_t Len, TCheckSumType Kind) {
    if (Len <= 0) return 0;
    const std::uint8_t* data = Bytes(Data);
    const auto count = static_cast<std::size_t>(Len);
    switch (Kind) {
        case csCRC16Modbus: return Crc16Modbus(data, count);
        // The OR forces the top bit of both checksum bytes: a CRC of 0x1234 becomes 0x92B4.
        case csCRC16XModemOr8080: return static_cast<std::uint16_t>(Crc16XModem(data, count) | 0x8080u);
        case csSum8: return static_cast<std::uint16_t>(Sum(data, count) & 0xFFu);
        case csXor8: return Xor8(data, count);
        case csSum16: return Sum(data, count);
        default: return 0;
    }
}

int32_t BytesInCheckSum(TCheckSumType Kind) {
    switch (Kind) {
        case csCRC16Modbus:
        case csCRC16XModemOr8080:
        case csSum16: return 2;
        case csSum8:
        case csXor8: return 1;
        default: return 0;
    }
}

bool CalcAndCheckSum(const void* Data, int32_t Len, TCheckSumType Kind) {
    const int32_t width = BytesInCheckSum(Kind);
    // Compared, not subtracted: Len - width wraps for the most negative lengths.
    if (Len <= width) return false;
    // Kinds without a checksum have width 0, so a frame of one byte or more passes unexamined.
    if (width == 0) return true;
    const std::uint8_t* data = Bytes(Data);
    // With Len = 8 and a two-byte kind, bytes 0 to 5 are covered and bytes 6 and 7 hold the stored
    // value.
    const int32_t covered = Len - width;
    std::uint16_t stored = data[covered];
    if (width == 2) stored = static_cast<std::uint16_t>(stored | (data[covered + 1] << 8));
    return CalcCheckSum(Data, covered, Kind) == stored;
}

int32_t ExtractInt16Value(const void* Data, int32_t Offset, bool BigEndian) {
    const std::uint8_t* p = Bytes(Data) + Offset;
    return BigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
}

int32_t ExtractInt32Value(const void* Data, int32_t Offset, bool BigEndian) {
    const std::uint8_t* p = Bytes(Data) + Offset;
    // Unsigned, so the shifts may run into the top bit; the bytes 78 56 34 12 read as
    // little-endian give 0x12345678.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = BigEndian ? p[i] : p[3 - i];
        value = (value << 8) | byte;
    }
    return static_cast<int32_t>(value);
}

TCheckSumType TypeCheckSumFind(const void* Data, int32_t Len) {
    const std::uint8_t* data = Bytes(Data);
    if (CalcAndCheckSum(Data, Len, csCRC16Modbus)) return csCRC16Modbus;

    // Service packet: STX, two uncovered address bytes, covered bytes, CRC, ETX.
    if (Len > 8 && data[0] == 0x02 && data[Len - 1] == 0x03 &&
        CalcAndCheckSum(data + 3, Len - 4, csCRC16XModemOr8080))
        return csCRC16XModemOr8080;

    if (Len > 6 && data[0] == 0xCA) {
        // Length-prefixed frame: only this form is tried for a leading 0xCA.
        const int32_t count = ExtractInt16Value(Data, 1, false);
        // The count includes the checksum byte. With count = 5, bytes 3 to 6 are summed and
        // compared with byte 7, so Len must be at least 8.
        if (Len > count + 2 && CalcAndCheckSum(data + 3, count, csSum8)) return csSum8;
    } else if (CalcAndCheckSum(Data, Len, csSum8)) {
        return csSum8;
    }

    // A frame with a leading 0xCA whose length-prefixed sum fails still gets these two tries.
    if (CalcAndCheckSum(Data, Len, csXor8)) return csXor8;
    if (CalcAndCheckSum(Data, Len, csSum16)) return csSum16;
    return csNone;
}

}  // extern "C"
