/*
 * Checks how checksums are appended to byte strings, verified and recognised, and that libmervel
 * is loaded together with the program. AppendCheckSum is held to fixed bytes first; CheckSumValid
 * is then tried on frames that AppendCheckSum builds, so its result leans on those fixed cases.
 */
#include "server/engine/checksum_helpers.h"

#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace orvalis {
namespace {

// Built from a range, so zero bytes such as the last one of identRequest are kept; a C string
// would end there.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AppendCheckSum, AppendsLowByteFirstInTheKindsWidth) {
    struct Case {
        std::string text;
        TCheckSumType kind;
        std::string expected;
    };
    const std::string identRequest = Bytes({0xFD, 0x08, 0x1F, 0x0D, 0x00});
    // The sum of FF, FF and 03 is 0x0201, stored low byte first as 01 02. csXor8 turns 0F into F0,
    // which is 0F ^ FF. An unknown kind and an empty text both come back unchanged.
    const Case cases[] = {
        {identRequest, csCRC16Modbus, identRequest + Bytes({0x7E, 0xE2})},
        {Bytes({0x86, 0x81, 0xFF, 0x80}), csCRC16XModemOr8080, Bytes({0x86, 0x81, 0xFF, 0x80, 0xBC, 0xE4})},
        {Bytes({0x01, 0x02}), csSum8, Bytes({0x01, 0x02, 0x03})},
        {Bytes({0x0F}), csXor8, Bytes({0x0F, 0xF0})},
        {Bytes({0xFF, 0xFF, 0x03}), csSum16, Bytes({0xFF, 0xFF, 0x03, 0x01, 0x02})},
        {identRequest, csNone, identRequest},
        {identRequest, 6, identRequest},
        {"", csCRC16Modbus, ""},
        {"", csSum8, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AppendCheckSum(c.text, c.kind), c.expected) << "kind " << int(c.kind);
}

TEST(CheckSumValid, EmptyTextIsNeverValid) {
    for (int kind = 0; kind <= 6; ++kind) EXPECT_FALSE(CheckSumValid("", TCheckSumType(kind))) << kind;
}

TEST(CheckSumValid, AcceptsWhatAppendCheckSumWritesAndNoSingleBitFlip) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(2024);
    for (TCheckSumType kind = csCRC16Modbus; kind <= csSum16; ++kind) {
        for (std::size_t length : {1u, 2u, 7u, 64u}) {
            std::string text(length, '\0');
            for (char& c : text) c = static_cast<char>(random() & 0xFF);
            const std::string frame = AppendCheckSum(text, kind);
            ASSERT_TRUE(CheckSumValid(frame, kind)) << int(kind) << " length " << length;
            // Every kind here notices any one flipped bit in the covered bytes.
            std::string damaged = frame;
            // Index length / 2 always falls in the text, never in the checksum: 0 for length 1, 32
            // for length 64.
            damaged[length / 2] = static_cast<char>(damaged[length / 2] ^ 0x10);
            EXPECT_FALSE(CheckSumValid(damaged, kind)) << int(kind) << " length " << length;
        }
    }
}

TEST(FindCheckSumType, ReportsTheFramesKind) {
    EXPECT_EQ(FindCheckSumType(Bytes({0xFD, 0x08, 0x1F, 0x0D, 0x00, 0x7E, 0xE2})), csCRC16Modbus);
    // The sum BC E4 covers only 86 81 FF 80, so the bytes before them and the closing 03 must not
    // hide the match.
    EXPECT_EQ(FindCheckSumType(Bytes({0x02, 0xAA, 0xAA, 0x86, 0x81, 0xFF, 0x80, 0xBC, 0xE4, 0x03})),
              csCRC16XModemOr8080);
    EXPECT_EQ(FindCheckSumType(Bytes({0x10, 0x20, 0x30, 0x60, 0x00})), csSum16);
    EXPECT_EQ(FindCheckSumType(""), csNone);
}

// mervel is bound by the loader when the program starts, not opened later:
// it is among the objects loaded before main.
TEST(MervelBinding, LinkedAtLoadTime) {
    bool loaded = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            // Returning 0 lets the walk go on to the next object. The lambda captures nothing, as
            // a C callback requires, and reports through the pointer.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "libmervel.so")) *static_cast<bool*>(found) = true;
            return 0;
        },
        &loaded);
    EXPECT_TRUE(loaded);

    // A constant text of the library lies inside the loaded libmervel.
    Dl_info where{};
    ASSERT_NE(dladdr(GetProtocolMessage(prNoAnswer), &where), 0);
    ASSERT_NE(where.dli_fname, nullptr);
    EXPECT_NE(std::strstr(where.dli_fname, "libmervel.so"), nullptr) << where.dli_fname;
}

}  // namespace
}  // namespace orvalis
