/*
 * Checks the checksum and byte-extraction functions against literal frames and hand-worked values.
 * CalcCheckSum is tested first as a plain calculation, then CalcAndCheckSum as a comparison with a
 * frame's trailing bytes, then TypeCheckSumFind as a search for the kind that fits. GuardedFrame
 * supplies memory in which a stray read faults, for the tests on lengths and bounds. The
 * extraction tests at the end stand apart and cover byte order, offset and sign.
 */
#include "mervel.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

int32_t Length(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

TEST(CalcCheckSum, StandardCheckValuesOverDigits) {
    const Bytes digits = Text("123456789");
    struct Case {
        TCheckSumType kind;
        std::uint16_t expected;
    };
    // Kind 2 is the XModem CRC with 0x8080 ORed in: 0x31C3 becomes 0xB1C3. The XOR starts from
    // 0xFF: the digits alone give 0x31, and 0xFF ^ 0x31 = 0xCE.
    for (const Case& c : {Case{csCRC16Modbus, 0x4B37}, Case{csCRC16XModemOr8080, 0xB1C3},
                          Case{csSum8, 0xDD}, Case{csXor8, 0xCE}, Case{csSum16, 0x01DD}}) {
        EXPECT_EQ(CalcCheckSum(digits.data(), Length(digits), c.kind), c.expected) << "kind " << int(c.kind);
    }
}

TEST(CalcCheckSum, NothingForEmptyLengthsOrUnknownKinds) {
    const Bytes digits = Text("123456789");
    for (TCheckSumType kind = 0; kind <= 6; ++kind) {
        EXPECT_EQ(CalcCheckSum(digits.data(), 0, kind), 0) << int(kind);
        EXPECT_EQ(CalcCheckSum(digits.data(), -1, kind), 0) << int(kind);
    }
    for (TCheckSumType kind : {TCheckSumType{0}, TCheckSumType{6}, TCheckSumType{200}, TCheckSumType{255}})
        EXPECT_EQ(CalcCheckSum(digits.data(), Length(digits), kind), 0) << int(kind);
}

TEST(CalcCheckSum, SumsWrapAndStayInTheirWidth) {
    const Bytes ones(300, 0xFF);
    // 300 * 0xFF = 76500 = 0x12AD4, so the one-byte sum keeps D4 and the two-byte sum 2AD4.
    EXPECT_EQ(CalcCheckSum(ones.data(), Length(ones), csSum8), (300 * 0xFF) & 0xFF);
    EXPECT_EQ(CalcCheckSum(ones.data(), Length(ones), csSum16), (300 * 0xFF) & 0xFFFF);
    // An even count of 0xFF cancels out of the XOR, leaving the start value.
    EXPECT_EQ(CalcCheckSum(ones.data(), Length(ones), csXor8), 0xFF);
    const Bytes big(70000, 0x01);  // beyond the contract: summed whole, not cut to 16 bits
    EXPECT_EQ(CalcCheckSum(big.data(), Length(big), csSum16), 70000 & 0xFFFF);
}

TEST(CalcCheckSum, XModemAlwaysSetsBit7OfBothBytes) {
    for (int first = 0; first < 256; ++first) {
        const Bytes frame = {std::uint8_t(first), 0x00, 0x11};
        // For first = 0 the plain CRC is 0x0210, with both bits clear, and the function must
        // return 0x8290.
        EXPECT_EQ(CalcCheckSum(frame.data(), Length(frame), csCRC16XModemOr8080) & 0x8080, 0x8080);
    }
}

TEST(BytesInCheckSum, WidthOfEachKind) {
    // Indexed by kind, so the order must follow the numeric values of the csXxx constants. Kinds
    // without a checksum have width 0.
    const int expected[] = {0, 2, 2, 1, 1, 2, 0};
    for (int kind = 0; kind <= 6; ++kind) EXPECT_EQ(BytesInCheckSum(TCheckSumType(kind)), expected[kind]) << kind;
    EXPECT_EQ(BytesInCheckSum(255), 0);
}

struct CheckCase {
    const char* name;
    // Data first, then the checksum; two-byte checksums have the low byte first.
    Bytes frame;
    TCheckSumType kind;
    bool valid;
};

TEST(CalcAndCheckSum, FramesByKind) {
    // Every real kind needs at least one data byte before its checksum. The short cases hold
    // values that an empty calculation could match: FF FF is the Modbus start value and 00 is the
    // sum of nothing. Kind 0 has no checksum to compare, so a single byte is enough.
    const std::vector<CheckCase> cases = {
        {"kind 0, one byte", {0x42}, csNone, true},
        {"kind 0, no byte", {}, csNone, false},
        {"kind 1, only the CRC", {0xFF, 0xFF}, csCRC16Modbus, false},
        {"kind 1 valid", {0xFD, 0x08, 0x1F, 0x0D, 0x00, 0x7E, 0xE2}, csCRC16Modbus, true},
        {"kind 1 bytes swapped", {0xFD, 0x08, 0x1F, 0x0D, 0x00, 0xE2, 0x7E}, csCRC16Modbus, false},
        {"kind 1 data changed", {0xFD, 0x08, 0x1F, 0x0D, 0x01, 0x7E, 0xE2}, csCRC16Modbus, false},
        {"kind 2 covered part", {0x86, 0x81, 0xFF, 0x80, 0xBC, 0xE4}, csCRC16XModemOr8080, true},
        {"kind 3 valid", {0x01, 0x02, 0x03}, csSum8, true},
        {"kind 3 one byte", {0x00}, csSum8, false},
        {"kind 3 wrong", {0x01, 0x02, 0x04}, csSum8, false},
        {"kind 4 valid", {0x0F, 0xF0}, csXor8, true},
        {"kind 5 valid", {0x10, 0x20, 0x30, 0x60, 0x00}, csSum16, true},
        {"kind 5 high byte wrong", {0x10, 0x20, 0x30, 0x60, 0x01}, csSum16, false},
        {"kind 6 acts as none", {0x42}, 6, true},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(CalcAndCheckSum(c.frame.data(), Length(c.frame), c.kind), c.valid) << c.name;
}

TEST(CalcAndCheckSum, OneByteChecksumComparedWithHighByteZero) {
    // 0x80 + 0x80 = 0x100: the one-byte sum is 00, the two-byte sum 00 01.
    const Bytes sum8 = {0x80, 0x80, 0x00};
    const Bytes sum16 = {0x80, 0x80, 0x00, 0x01};
    // The stored 00 00 reads as 0x0000 against a sum of 0x0100, so the high byte must take part in
    // the comparison.
    const Bytes sum16Truncated = {0x80, 0x80, 0x00, 0x00};
    EXPECT_TRUE(CalcAndCheckSum(sum8.data(), Length(sum8), csSum8));
    EXPECT_TRUE(CalcAndCheckSum(sum16.data(), Length(sum16), csSum16));
    EXPECT_FALSE(CalcAndCheckSum(sum16Truncated.data(), Length(sum16Truncated), csSum16));
}

struct FindCase {
    const char* name;
    Bytes frame;
    // csNone stands for a frame in which no kind fits.
    TCheckSumType expected;
};

TEST(TypeCheckSumFind, DetectsTheLowestMatchingKind) {
    // A service packet has 02 first, 03 last and at least nine bytes. Its CRC skips the first
    // three: over 86 81 FF 80 it is 0xE4BC, stored as BC E4. A leading CA in the seven-byte frames
    // selects the length-prefixed form, and a failure there ends the search. In the "sum16 only"
    // frame the one-byte readings fail, since the sum of the first four bytes is C0 and their XOR
    // 9F, against a last byte of 00. That leaves kind 5.
    const std::vector<FindCase> cases = {
        {"modbus frame", {0xFD, 0x08, 0x1F, 0x0D, 0x00, 0x7E, 0xE2}, csCRC16Modbus},
        {"service packet", {0x02, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0x80, 0xBC, 0xE4, 0x03}, csCRC16XModemOr8080},
        // Nine bytes: STX, two address bytes, three covered bytes, CRC, ETX.
        {"service packet of nine bytes", {0x02, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0xA3, 0xBF, 0x03}, csCRC16XModemOr8080},
        {"service packet of eight bytes", {0x02, 0xAA, 0x86, 0x81, 0xFF, 0xA3, 0xBF, 0x03}, csNone},
        {"service packet without STX", {0x01, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0x80, 0xBC, 0xE4, 0x03}, csNone},
        {"service packet without ETX", {0x02, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0x80, 0xBC, 0xE4, 0x04}, csNone},
        {"length-prefixed, trailing bytes ignored", {0xCA, 0x02, 0x00, 0x41, 0x41, 0x00, 0x00}, csSum8},
        {"length-prefixed, count past the end", {0xCA, 0x09, 0x00, 0x41, 0x41, 0x41, 0x41}, csNone},
        {"length-prefixed, count 1", {0xCA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, csNone},
        // CA + 01 + 00 + 41 + 41 + 41 = 0x18E: the plain sum would hold.
        {"length-prefixed form has no plain fall-back", {0xCA, 0x01, 0x00, 0x41, 0x41, 0x41, 0x8E}, csNone},
        {"short 0xCA frame takes the plain sum", {0xCA, 0x01, 0xCB}, csSum8},
        {"plain sum", {0x01, 0x02, 0x03}, csSum8},
        {"xor", {0x0F, 0xF0}, csXor8},
        {"sum16 only", {0x10, 0x20, 0x30, 0x60, 0x00}, csSum16},
        // FF + FF + 03 = 0x201 (kind 5: 01 02), and with 01 the low byte is 02 (kind 3).
        {"sum8 and sum16", {0xFF, 0xFF, 0x03, 0x01, 0x02}, csSum8},
        {"nothing", {0x01, 0x02, 0x04, 0x08}, csNone},
        {"empty", {}, csNone},
    };
    for (const FindCase& c : cases) EXPECT_EQ(TypeCheckSumFind(c.frame.data(), Length(c.frame)), c.expected) << c.name;
}

// A frame placed against an inaccessible page on either side: a read past
// its end or before its start faults in any build, not only under a sanitizer.
class GuardedFrame {
public:
    // Maps three adjacent pages and closes the outer two, so that only the middle one can be read
    // or written. If mmap fails, the exception leaves before block_ is set and the destructor does
    // not run.
    GuardedFrame() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* block = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::runtime_error("mmap failed");
        block_ = static_cast<std::uint8_t*>(block);
        mprotect(block_, page_, PROT_NONE);
        mprotect(block_ + 2 * page_, page_, PROT_NONE);
    }
    // One call releases all three pages, the inaccessible ones included.
    ~GuardedFrame() { munmap(block_, 3 * page_); }
    // A copy would hold the same block_ and unmap it a second time.
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;

    // The frame's copy ending at the upper guard page.
    const std::uint8_t* AtEnd(const Bytes& frame) {
        // The frame must fit in one page. With 4096-byte pages, nine bytes start at offset 8183
        // and end at 8191; offset 8192 already faults.
        std::uint8_t* start = block_ + 2 * page_ - frame.size();
        std::copy(frame.begin(), frame.end(), start);
        return start;
    }
    // The frame's copy starting at the lower guard page.
    const std::uint8_t* AtStart(const Bytes& frame) {
        // Shares the middle page with AtEnd. Short frames at the two ends do not overlap, so both
        // pointers can be used together, but the next call for the same end overwrites the earlier
        // copy.
        std::copy(frame.begin(), frame.end(), block_ + page_);
        return block_ + page_;
    }

private:
    std::size_t page_ = 0;
    std::uint8_t* block_ = nullptr;
};

TEST(TypeCheckSumFind, ReadsNothingOutsideTheFrame) {
    GuardedFrame guard;
    // The leading bytes steer into the framed tests; byte 1 is a length prefix far past the end.
    for (std::uint8_t first : {std::uint8_t{0x02}, std::uint8_t{0xCA}}) {
        for (int length = 1; length <= 12; ++length) {
            Bytes frame(std::size_t(length), 0xFF);
            frame.front() = first;
            // Set after the front byte, so at length 1 the frame is just 03. From length 3 on,
            // byte 1 stays 0xFF, a count of 255.
            frame.back() = 0x03;
            const TCheckSumType atEnd = TypeCheckSumFind(guard.AtEnd(frame), length);
            const TCheckSumType atStart = TypeCheckSumFind(guard.AtStart(frame), length);
            // Equal bytes must give an equal kind wherever they lie. A read outside the frame
            // shows up as a crash, not as a failed expectation.
            EXPECT_EQ(atEnd, atStart) << int(first) << " length " << length;
        }
    }
    EXPECT_EQ(TypeCheckSumFind(nullptr, 0), csNone);
}

TEST(CalcAndCheckSum, LengthsOfZeroOrLessFailForEveryKind) {
    GuardedFrame guard;
    const Bytes frame = {0x02, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0xA3, 0xBF, 0x03};
    for (const std::uint8_t* data : {guard.AtEnd(frame), guard.AtStart(frame)}) {
        // Lengths near INT32_MIN catch a checksum width subtracted before the sign is tested:
        // INT32_MIN - 1 would wrap to 2147483647 and pass for a huge frame.
        for (int32_t length : {INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, -2, -1, 0}) {
            for (TCheckSumType kind = 0; kind <= 6; ++kind)
                EXPECT_FALSE(CalcAndCheckSum(data, length, kind)) << "length " << length << " kind " << int(kind);
            EXPECT_EQ(TypeCheckSumFind(data, length), csNone) << "length " << length;
        }
    }
}

TEST(ExtractValues, SixteenBit) {
    const Bytes bytes = {0x12, 0x34, 0xFF, 0xFF};
    EXPECT_EQ(ExtractInt16Value(bytes.data(), 0, false), 0x3412);
    EXPECT_EQ(ExtractInt16Value(bytes.data(), 0, true), 0x1234);
    // The 16-bit value is unsigned: FF FF gives 65535, not -1.
    EXPECT_EQ(ExtractInt16Value(bytes.data(), 2, false), 65535);
    EXPECT_EQ(ExtractInt16Value(bytes.data(), 2, true), 65535);
    EXPECT_EQ(ExtractInt16Value(bytes.data(), 1, false), 0xFF34);
}

TEST(ExtractValues, ThirtyTwoBit) {
    const Bytes bytes = {0x00, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ExtractInt32Value(bytes.data(), 1, false), 0x78563412);
    EXPECT_EQ(ExtractInt32Value(bytes.data(), 1, true), 0x12345678);
    // The 32-bit value is signed, so four FF bytes give -1. Offset 5 is unaligned and its four
    // bytes end exactly at the end of the array.
    EXPECT_EQ(ExtractInt32Value(bytes.data(), 5, false), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(ExtractInt32Value(bytes.data(), 4, true)), 0x78FFFFFFu);
    // The result is negative as int32_t; the cast compares its bit pattern with the unsigned
    // literal.
    EXPECT_EQ(static_cast<std::uint32_t>(ExtractInt32Value(bytes.data(), 4, false)), 0xFFFFFF78u);
}

}  // namespace
