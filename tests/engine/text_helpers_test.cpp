/*
 * Checks the string helpers by feeding them literal input and comparing the exact bytes or pieces
 * that come back. Many tests walk a table of cases, and the expectations work at two levels:
 * splitting, cleaning and hex output go byte by byte, while fitting to a width and shortening for
 * display must respect UTF-8 characters. No test leaves state for another, so they can run in any
 * order. The last one measures memory as well as results.
 */
#include "server/engine/text_helpers.h"
#include "server/engine/utf8_chars.h"
#include "tests/support/allocation_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace orvalis {
namespace {

// A local time of day on a winter date, where no clock change interferes.
std::chrono::system_clock::time_point LocalTime(int hour, int minute, int second, int milliseconds) {
    std::tm parts{};
    // The year counts from 1900 and the month from 0, so these fields mean 15 January 2024.
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 0;
    parts.tm_mday = 15;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value lets mktime find out by itself whether summer time applies in the zone of
    // the machine.
    parts.tm_isdst = -1;
    // A time_t built from these fields holds whole seconds, so the milliseconds are added
    // afterwards.
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(milliseconds);
}

TEST(TimeToStrMs, LongTimeFormatThenThreeDigitMilliseconds) {
    // The tests run in the C locale, whose long time format is %H:%M:%S.
    struct Case {
        int hour, minute, second, milliseconds;
        const char* expected;
    };
    // The 7 ms case pins the zero padding: without it the text would end in ":7" instead of
    // ":007".
    const Case cases[] = {
        {14, 5, 9, 7, "14:05:09:007"},
        {14, 5, 9, 250, "14:05:09:250"},
        {0, 0, 0, 0, "00:00:00:000"},
        {23, 59, 59, 999, "23:59:59:999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeToStrMs(LocalTime(c.hour, c.minute, c.second, c.milliseconds)), c.expected) << c.expected;
}

TEST(TimeToStrMs, SubMillisecondPartIsDropped) {
    // This is 41.999 ms, so rounding to the nearest millisecond would show 042.
    const auto time = LocalTime(8, 30, 0, 41) + std::chrono::microseconds(999);
    EXPECT_EQ(TimeToStrMs(time), "08:30:00:041");
}

TEST(SplitString, Pieces) {
    struct Case {
        const char* text;
        char separator;
        std::vector<std::string> pieces;
    };
    // A separator ends a piece rather than standing between two, so nothing is added after a final
    // one: "a,b,,c," gives four pieces, "," gives one empty piece and "" gives none.
    const Case cases[] = {
        {"a,b,,c,", ',', {"a", "b", "", "c"}},
        {",a", ',', {"", "a"}},
        {"", ',', {}},
        {",", ',', {""}},
        {",,", ',', {"", ""}},
        {"abc", ',', {"abc"}},
        {"OK\r\rERROR", '\r', {"OK", "", "ERROR"}},
        {"\\\\Группа\\Объект", '\\', {"", "", "Группа", "Объект"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.separator), c.pieces) << c.text;
}

TEST(CleanStrings, ModemAnswerLines) {
    // The first line is empty once its \r and \n are removed, and the blank one only after
    // trimming; both must then go, so the emptiness check has to follow both steps.
    TStringList lines = {"\r\n", "OK\r", "", "  ", "\tCONNECT 9600 \r\n"};
    // The list is edited in place and returned by reference, which the address comparison below
    // confirms.
    TStringList& result = CleanStrings(lines, MakeCharSet("\r\n"), '\0', true);
    EXPECT_EQ(&result, &lines);
    EXPECT_EQ(lines, (TStringList{"OK", "CONNECT 9600"}));
}

TEST(CleanStrings, EmptySetWithoutTrimOnlyDropsEmptyLines) {
    // The line with a single blank stays because, without trimming, it is not empty.
    TStringList pieces = {"", "", "Группа", " ", "", "Объект"};
    CleanStrings(pieces, TCharSet{}, '\0', false);
    EXPECT_EQ(pieces, (TStringList{"Группа", " ", "Объект"}));
}

TEST(CleanStrings, ReplacementKeepsTheLine) {
    // The second line is nothing but a removed character, yet survives since its replacement gives
    // it content.
    TStringList lines = {"a\rb", "\r"};
    CleanStrings(lines, MakeCharSet("\r"), '_', true);
    EXPECT_EQ(lines, (TStringList{"a_b", "_"}));
}

TEST(CleanStrings, TrimCutsControlBytesButNotHighBytes) {
    // Bytes from 0x80 up are negative where char is signed, so a plain signed comparison with a
    // blank would cut 0xA0 and 0xFF too, and with them the ends of Russian text.
    TStringList lines = {std::string("\x01\x1F x \x20\x00", 6), "\xA0y\xFF"};
    CleanStrings(lines, TCharSet{}, '\0', true);
    EXPECT_EQ(lines, (TStringList{"x", "\xA0y\xFF"}));
}

TEST(RemoveChars, DropOrReplace) {
    // The explicit length keeps the zero byte in the set; a plain literal would end before it. As
    // a replacement, in contrast, '\0' means that the character is dropped.
    const TCharSet set = MakeCharSet(std::string("\r\n\0", 3));
    EXPECT_EQ(RemoveChars(std::string("a\rb\n\0c", 6), set, '\0'), "abc");
    EXPECT_EQ(RemoveChars("a\rb\nc", set, '.'), "a.b.c");
    EXPECT_EQ(RemoveChars("", set, '.'), "");
    EXPECT_EQ(RemoveChars("Объект", set, '\0'), "Объект");
}

TEST(BytesToHex, TwoUpperCaseDigitsAndABlankPerByte) {
    EXPECT_EQ(BytesToHex(std::string("\x00\x0F\xFF", 3)), "00 0F FF ");
    EXPECT_EQ(BytesToHex("\x02\xAA\x86"), "02 AA 86 ");
    EXPECT_EQ(BytesToHex(""), "");
    // 70000 bytes is more than a 16-bit length can hold; the result must have 210000 characters,
    // counting the blank after the last byte.
    const std::string large(70000, '\x5A');
    EXPECT_EQ(BytesToHex(large).size(), 3 * large.size());
}

TEST(BufToStr, CopiesEveryByteIncludingZeros) {
    const unsigned char buffer[] = {'A', 0x00, 0xFF, 'B'};
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(BufToStr(buffer, sizeof buffer), std::string("A\0\xFF" "B", 4));
    EXPECT_EQ(BufToStr(buffer, 1), "A");
    EXPECT_EQ(BufToStr(nullptr, 0), "");
}

TEST(JustifyStr, FixedWidthFields) {
    struct Case {
        const char* text;
        std::size_t width;
        char fill;
        bool right;
        const char* expected;
    };
    // With right set, the fill goes in front and an overlong text keeps its end; otherwise the
    // fill follows and the start is kept. So "abcdef" at width 4 becomes "cdef" or "abcd".
    const Case cases[] = {
        {"abc", 6, 'x', true, "xxxabc"},
        {"abc", 6, 'x', false, "abcxxx"},
        {"abcdef", 4, 'x', true, "cdef"},
        {"abcdef", 4, 'x', false, "abcd"},
        {"", 4, 'x', true, "xxxx"},
        {"", 4, 'x', false, "xxxx"},
        {"12345", 10, '0', true, "0000012345"},
        {"abc", 3, 'x', true, "abc"},
        {"abc", 0, 'x', false, ""},
        {"abc", 0, 'x', true, ""},
        {"", 0, 'x', true, ""},
        {"abc", 1, 'x', true, "c"},
        {"abc", 1, 'x', false, "a"},
        // Passwords: two characters padded, eight cut to six.
        {"12", 6, '0', false, "120000"},
        {"12345678", 6, '0', false, "123456"},
        // Characters, not bytes: Russian text is never cut inside a letter.
        {"пароль12", 6, '0', false, "пароль"},
        {"пароль12", 6, '0', true, "роль12"},
        {"аб", 6, '0', false, "аб0000"},
        {"аб", 4, '0', true, "00аб"},
        {"аб", 2, '0', true, "аб"},
        {"абв", 2, '0', true, "бв"},
        // A byte outside any valid sequence is one character.
        {"a\xFF\xD0" "b", 3, '0', true, "\xFF\xD0" "b"},
        {"a\xFF\xD0" "b", 2, '0', false, "a\xFF"},
        {"\xD0\xB0\xD0", 1, '0', true, "\xD0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JustifyStr(c.text, c.width, c.fill, c.right), c.expected)
            << c.text << " width " << c.width << (c.right ? " right" : " left");
}

// Needed because the string constructor repeats a single char, while a Russian letter takes two
// bytes.
std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(Utf8Shown, CutsAsTheViewsCutPastTheirUnits) {
    // A character past U+FFFF takes two units and is never cut in two.
    const std::string smile = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::string shown;
    };
    // The limit is 1024 UTF-16 units, with the ellipsis added beyond it. After 1022 letters the
    // two-unit character just fits; after 1023 it would reach 1025, so it is left out whole and
    // 1023 letters remain.
    const Case cases[] = {
        {"", ""},
        {"Насос", "Насос"},
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1025, 'a'), std::string(1024, 'a') + "…"},
        {Repeat("Ж", 1024), Repeat("Ж", 1024)},
        {Repeat("Ж", 1500), Repeat("Ж", 1024) + "…"},
        {std::string(1022, 'a') + smile, std::string(1022, 'a') + smile},
        {std::string(1022, 'a') + smile + "b", std::string(1022, 'a') + smile + "…"},
        {std::string(1023, 'a') + smile, std::string(1023, 'a') + "…"},
        {std::string(1023, 'a') + smile + "b", std::string(1023, 'a') + "…"},
        {std::string(10'000'000, 'n'), std::string(1024, 'n') + "…"},
    };
    // A failing case is named by its size, as one input is ten million characters long.
    for (const Case& c : cases) EXPECT_EQ(Utf8Shown(c.text), c.shown) << c.text.size() << " bytes";
}

// An identifier or password read from a file may be millions of characters
// long; fitting it to its few characters costs memory in proportion to what
// is kept, not to the text.
TEST(JustifyStr, LongTextCostsWhatIsKept) {
    std::string text;
    // The last index, 999999, is divisible by 3, so the text both begins and ends with the
    // two-byte letter, and each cut below has to count characters.
    for (int i = 0; i < 1000000; ++i) text += i % 3 == 0 ? "я" : "z";
    std::string id, password;
    const std::size_t bytes = test::AllocatedBy([&] {
        id = JustifyStr(text, 10, '0', true);
        password = JustifyStr(text, 6, '0', false);
    });
    EXPECT_EQ(id, "яzzяzzяzzя");
    EXPECT_EQ(password, "яzzяzz");
    // The text takes over 1.3 million bytes, so even one temporary copy of it would break this
    // limit.
    EXPECT_LT(bytes, std::size_t{1024});
}

}  // namespace
}  // namespace orvalis
