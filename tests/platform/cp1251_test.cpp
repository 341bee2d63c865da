/*
 * Checks conversion between Windows-1251 bytes and UTF-8, and letter case on the single-byte form.
 * Fixed texts are converted both ways, the upper half is compared with iconv, and all 256 byte
 * values make a round trip. Bad or unmappable UTF-8 loses information, so those cases run towards
 * the code page only.
 */
#include "platform/cp1251.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

struct CodecCase {
    std::string cp1251;
    std::string utf8;
};

TEST(Cp1251, TableOfTexts) {
    // The explicit length in the a\0b row keeps the embedded zero, at which a plain literal would
    // end. Byte 0x98 has no character in the code page and becomes U+0098, so that it can still be
    // converted back.
    const CodecCase cases[] = {
        {"", ""},
        {"plain ASCII 123 ~", "plain ASCII 123 ~"},
        {"\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
        {"\xc0\xdf\xe0\xff", "АЯая"},
        {"\xa8\xb8", "Ёё"},
        {"\xb9 5", "№ 5"},
        {"\x88\x96\x97\x85", "€–—…"},
        {"\xa5\xb4\xaa\xba\xb2\xb3\xaf\xbf", "ҐґЄєІіЇї"},
        {"\xab\xbb\xa0", "«»\u00a0"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x98", "\u0098"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8) << c.utf8;
        EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
    }
}

// glibc's converter is an independent reference for every defined byte.
TEST(Cp1251, UpperHalfAgreesWithSystemConverter) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP1251 converter installed";
    for (int b = 0x80; b <= 0xFF; ++b) {
        if (b == 0x98) continue;  // undefined in the code page
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << b;
        // iconv lowers outleft by the bytes it writes, so the difference is the length of the
        // result.
        const std::string expected(out, sizeof out - outleft);
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(b))), expected) << std::hex << b;
    }
    iconv_close(cd);
}

TEST(Cp1251, EveryByteSurvivesRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(CodePointToCp1251(Cp1251ToCodePoint(static_cast<unsigned char>(b))), b);
    }
}

TEST(Cp1251, UnmappableAndInvalidUtf8BecomeQuestionMarks) {
    // A well-formed character that cannot be mapped gives one question mark whatever its length.
    // In a malformed sequence each rejected byte gives its own, so ED A0 80 becomes three.
    const CodecCase cases[] = {
        {"?", "中"},                       // not in the code page
        {"a?b", "a\U0001F600b"},           // 4-byte sequence
        {"?", "\xc3\xa9"},                 // é: Latin-1 letter the code page lacks
        {"?x", "\x80x"},                   // stray continuation byte
        {"??", "\xc0\xaf"},                // overlong "/"
        {"???", "\xed\xa0\x80"},           // surrogate
        {"?", "\xd0"},                     // cut short at the end
        {"?a", "\xd0" "a"},                // cut short before ASCII
        {"??", "\xf5\x80"},                // lead byte past U+10FFFF
        {"\xc0?", "А\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
}

TEST(Cp1251, LetterCase) {
    const std::pair<unsigned char, unsigned char> pairs[] = {
        {'A', 'a'}, {'Z', 'z'}, {0xC0, 0xE0}, {0xDF, 0xFF}, {0xA8, 0xB8}, {0x80, 0x90},
        {0x81, 0x83}, {0x8A, 0x9A}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC},
        {0xA5, 0xB4}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
    };
    for (auto [up, low] : pairs) {
        EXPECT_EQ(Cp1251ToLower(up), low) << int(up);
        EXPECT_EQ(Cp1251ToUpper(low), up) << int(low);
        EXPECT_EQ(Cp1251ToLower(low), low);
        EXPECT_EQ(Cp1251ToUpper(up), up);
    }
    // These bytes have no partner in the other case. 0x5B comes right after Z, so a letter range
    // one too long would show here.
    for (int same : {0x31, 0x5B, 0x5C, 0xB9, 0x98, 0xA0, 0xB5}) {
        EXPECT_EQ(Cp1251ToLower(static_cast<unsigned char>(same)), same);
        EXPECT_EQ(Cp1251ToUpper(static_cast<unsigned char>(same)), same);
    }
    EXPECT_EQ(Cp1251FoldCase(Utf8ToCp1251("Объект Ё-1")), Utf8ToCp1251("объект ё-1"));
}

}  // namespace
}  // namespace orvalis
