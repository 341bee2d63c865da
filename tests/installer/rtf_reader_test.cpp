// The licence text reader.
#include <gtest/gtest.h>

#include "installer/rtf_reader.h"
#include "installer_fixture.h"

namespace tarvos::test {
namespace {

std::string Plain(const std::vector<TRtfRun>& runs) {
    std::string text;
    for (const TRtfRun& run : runs) text += run.text;
    return text;
}

TEST(RtfReaderTest, TextOfTheDocument) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"{\\rtf1 Hello}", "Hello"},
        {"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}}"
         "{\\colortbl ;\\red255\\green0\\blue0;}\\viewkind4\\pard\\f0\\fs20 One\\par Two\\line Three}",
         "One\nTwo\nThree"},
        // Code page 1251 bytes and Unicode characters with their fall-backs.
        {"{\\rtf1 \\'cb\\'e8\\'f6\\'e5\\'ed\\'e7\\'e8\\'ff}", "Лицензия"},
        {"{\\rtf1 \\u1044?\\u1072?}", "Да"},
        {"{\\rtf1\\uc2 \\u8364\\'80\\'80 euro}", "€ euro"},
        {"{\\rtf1\\uc0 \\u-3913 x}", "\xEF\x82\xB7x"},
        // A character beyond the basic plane in its two halves; a half alone.
        {"{\\rtf1 \\u-10179?\\u-8694?!}", "\xF0\x9F\x98\x8A!"},
        {"{\\rtf1\\uc0 \\u55357\\u56842}", "\xF0\x9F\x98\x8A"},
        {"{\\rtf1 \\u-8694?x}", "\xEF\xBF\xBDx"},
        {"{\\rtf1 \\u-10179?x}", "\xEF\xBF\xBDx"},
        {"{\\rtf1 x\\u-10179?}", "x\xEF\xBF\xBD"},
        // A first half left unfinished by the end, a line break, a tab or
        // another character, with or without its fall-back.
        {"{\\rtf1 x\\u-10179}", "x\xEF\xBF\xBD"},
        {"{\\rtf1\\uc0 x\\u55357}", "x\xEF\xBF\xBD"},
        {"{\\rtf1 \\u-10179?\\par \\u-8694?}", "\xEF\xBF\xBD\n\xEF\xBF\xBD"},
        {"{\\rtf1\\uc0 \\u55357\\par\\u56842}", "\xEF\xBF\xBD\n\xEF\xBF\xBD"},
        {"{\\rtf1\\uc0 \\u55357\\tab\\u56842}", "\xEF\xBF\xBD\t\xEF\xBF\xBD"},
        {"{\\rtf1 \\u-10179\\u65?}", "\xEF\xBF\xBD" "A"},
        {"{\\rtf1 \\u-10179\\u-10179\\u-8694?}", "\xEF\xBF\xBD\xF0\x9F\x98\x8A"},
        {"{\\rtf1 \\u55357\\u56842}", "\xF0\x9F\x98\x8A"},
        // Parameters wider than one UTF-16 unit are no character.
        {"{\\rtf1 \\u2222222?x}", "\xEF\xBF\xBDx"},
        {"{\\rtf1 \\u1114112?x}", "\xEF\xBF\xBDx"},
        {"{\\rtf1 \\u-70000?x}", "\xEF\xBF\xBDx"},
        // Escaped characters, tabs, quotes and dashes.
        {"{\\rtf1 a\\{b\\}c\\\\d\\tab e}", "a{b}c\\d\te"},
        {"{\\rtf1 \\ldblquote x\\rdblquote  \\endash  \\emdash}", "\xE2\x80\x9Cx\xE2\x80\x9D \xE2\x80\x93 \xE2\x80\x94"},
        // Destinations that are not text.
        {"{\\rtf1{\\*\\generator Msftedit 5.41;}{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}Body}", "Body"},
        {"{\\rtf1 A{\\*\\unknown skipped {nested}}B}", "AB"},
        {"{\\rtf1 A{\\pict\\pngblip 89504e47}B}", "AB"},
        // Line ends in the file are not text; broken input is not a failure.
        {"{\\rtf1 one\r\ntwo}", "onetwo"},
        {"{\\rtf1 unfinished \\'4", "unfinished "},
        {"{\\rtf1 }}}}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(Plain(ReadRtf(c.rtf)), c.text);
    }
}

TEST(RtfReaderTest, CharacterFormats) {
    EXPECT_EQ(ReadRtf("{\\rtf1 a\\b b\\b0 c{\\i i\\ul u}\\ulnone d\\b\\i x\\plain y}"),
              (std::vector<TRtfRun>{{"a", false, false, false},
                                    {"b", true, false, false},
                                    {"c", false, false, false},
                                    {"i", false, true, false},
                                    {"u", false, true, true},
                                    {"d", false, false, false},
                                    {"x", true, true, false},
                                    {"y", false, false, false}}));
}

TEST(RtfReaderTest, LoadTextFileEndsEveryLineWithCrLf) {
    TempFolder root;
    WriteBytes(root / "a.txt", "one\ntwo\r\nthree");
    EXPECT_EQ(LoadTextFile(root / "a.txt"), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(LoadTextFile(root / "missing.txt"), "");
    EXPECT_TRUE(LooksLikeRtf("{\\rtf1 x}"));
    EXPECT_FALSE(LooksLikeRtf("plain {\\rtf1"));
}

}  // namespace
}  // namespace tarvos::test
