/*
 * Checks how INI text is parsed, edited and saved, both through IniFile, which holds the whole
 * text in memory, and through PrivateProfile, which goes to the file on each call. Most tests load
 * bytes in code page 1251 with SetText, use the typed readers and writers with UTF-8 names and
 * values, and then compare a single value or the whole of Text(). The disk tests run in a
 * temporary folder and compare raw bytes after UpdateFile or a profile write. Comparing the whole
 * text matters because an edit has to leave unrelated lines alone.
 */
#include "platform/ini_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/testing/faulty_file_system.h"
#include "tests/support/temp_folder.h"

namespace orvalis {
namespace {

using test::TempFolder;

// The result has no file name, so it can be read, edited and compared through Text(), but
// UpdateFile on such an object throws.
IniFile FromText(const std::string& bytes) {
    IniFile ini;
    ini.SetText(bytes);
    return ini;
}

// Only file is in code page 1251. The names and the expected value are UTF-8, so a row with
// Cyrillic text converts its file and nothing else.
struct ReadCase {
    const char* what;
    std::string file;  // code page 1251 bytes
    std::string section, key, expected;
};

TEST(IniFile, ReadStringTable) {
    // Longer than kMaxValueLength, so the row that uses it would come back cut if a limit were on
    // by default.
    const std::string long_value(3000, 'x');
    // Blanks around a value go first, then one matching pair of quotes: a=""v"" reads as "v" with
    // its inner quotes, while "v' stays whole because its ends differ. A lookup stops at the first
    // section and the first key of a name, so b in a second [s] is not found through S.
    const ReadCase cases[] = {
        {"plain", "[Server]\r\nReadTimeOut=12000\r\n", "Server", "ReadTimeOut", "12000"},
        {"missing section", "[Server]\r\na=1\r\n", "Other", "a", "<def>"},
        {"missing key", "[Server]\r\na=1\r\n", "Server", "b", "<def>"},
        {"empty text", "", "Server", "a", "<def>"},
        {"names ignore case", "[SeRvEr]\r\nReadTIMEout=5\r\n", "server", "READTIMEOUT", "5"},
        {"cyrillic names ignore case", Utf8ToCp1251("[Объект Ё]\r\nИмя=1\r\n"), "ОБЪЕКТ ё",
         "имЯ", "1"},
        {"value in code page 1251", Utf8ToCp1251("[S]\r\nName=Насос №3\r\n"), "S", "Name",
         "Насос №3"},
        {"LF line ends", "[S]\na=1\nb=2\n", "S", "b", "2"},
        {"no line end at the end", "[S]\r\na=last", "S", "a", "last"},
        {"blanks around", "[S]\r\n  a \t=  v w \t\r\n", "S", "a", "v w"},
        {"double quotes", "[S]\r\na=\"  v  \"\r\n", "S", "a", "  v  "},
        {"single quotes", "[S]\r\na= 'v' \r\n", "S", "a", "v"},
        {"one pair only", "[S]\r\na=\"\"v\"\"\r\n", "S", "a", "\"v\""},
        {"unmatched quotes stay", "[S]\r\na=\"v'\r\n", "S", "a", "\"v'"},
        {"lone quote stays", "[S]\r\na=\"\r\n", "S", "a", "\""},
        {"empty value", "[S]\r\na=\r\n", "S", "a", ""},
        {"equals in value", "[S]\r\na=b=c\r\n", "S", "a", "b=c"},
        {"long value whole", "[S]\r\na=" + long_value + "\r\n", "S", "a", long_value},
        {"first section wins", "[S]\r\na=1\r\n[T]\r\n[s]\r\na=2\r\nb=3\r\n", "S", "a", "1"},
        {"second duplicate not read", "[S]\r\na=1\r\n[s]\r\nb=3\r\n", "S", "b", "<def>"},
        {"first key wins", "[S]\r\na=1\r\nA=2\r\n", "S", "a", "1"},
        {"keys before any section belong to none", "a=1\r\n[S]\r\n", "S", "a", "<def>"},
        {"comment is no key", "[S]\r\n;a=1\r\n", "S", ";a", "<def>"},
        {"junk line ignored", "[S]\r\nno equals here\r\na=1\r\n", "S", "a", "1"},
        {"header with trailing text", "[S] trailing\r\na=1\r\n", "S", "a", "1"},
        {"header with blanks", "  [ S ]  \r\na=1\r\n", "S", "a", "1"},
        {"lone CR inside a line", "[S]\r\na=x\ry\r\n", "S", "a", "x\ry"},
    };
    for (const auto& c : cases) {
        const IniFile ini = FromText(c.file);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.what;
        // The text <def> doubles as the mark for a key that must not exist. The row with an empty
        // value expects an empty string, so there ValueExists has to be true and the default must
        // not be used.
        EXPECT_EQ(ini.ValueExists(c.section, c.key), c.expected != "<def>") << c.what;
    }
}

TEST(IniFile, ValueCutCountsCharactersNotUtf8Bytes) {
    // 2047 Cyrillic characters are 2047 bytes on disk but twice that in UTF-8.
    std::string value;
    // 2100 letters take 4200 bytes in UTF-8. A limit counted in those bytes would stop at 1023
    // letters and half of the next, while the right cut leaves 2047 letters, or 4094 bytes.
    for (int i = 0; i < 2100; ++i) value += "Ж";
    IniFile ini;
    ini.WriteString("S", "a", value);
    EXPECT_EQ(ini.ReadString("S", "a", ""), value) << "whole by default";
    // The value was stored whole before the limit is set, so the cut has to happen on reading.
    ini.SetValueLimit(kMaxValueLength);
    std::string expected;
    for (std::size_t i = 0; i < kMaxValueLength; ++i) expected += "Ж";
    EXPECT_EQ(ini.ReadString("S", "a", ""), expected);
    // Listing a section goes through the same limit as reading a single key.
    EXPECT_EQ(ini.ReadSectionValues("S").at(0).second, expected);
}

TEST(IniFile, ReadIntegerAndBoolTable) {
    struct Case {
        std::string value;
        std::int32_t expected;  // default is -77
    };
    // The whole value has to be a number, so 12abc gives the default. Hexadecimal may fill all 32
    // bits and wraps to negative, as 0xFFFFFFFF gives -1, but decimal 2147483648 is out of range
    // and gives the default. Leading zeros neither mean octal nor count as overflow: 00000000012
    // is 12. Blanks and quotes are gone before the number is parsed.
    const Case cases[] = {
        {"12", 12},         {"-5", -5},           {"+5", 5},
        {"0", 0},           {"0x1F", 31},         {"0X1f", 31},
        {"$ff", 255},       {"0xFFFFFFFF", -1},   {"0x7fffffff", 2147483647},
        {"-0x10", -16},     {" 7 ", 7},           {"\"9\"", 9},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", -77}, {"12abc", -77},      {"", -77},
        {"0x", -77},        {"$", -77},           {"1.5", -77},
        {"0x123456789", -77}, {"abc", -77},       {"- 5", -77},
        {"00000000012", 12},
    };
    for (const auto& c : cases) {
        const IniFile ini = FromText("[S]\r\nv=" + c.value + "\r\n");
        EXPECT_EQ(ini.ReadInteger("S", "v", -77), c.expected) << c.value;
    }
    EXPECT_EQ(FromText("").ReadInteger("S", "v", 42), 42);

    struct BoolCase {
        std::string file;
        bool default_value, expected;
    };
    // A bool is read as an integer, with 2 and -1 counting as true. Text that is no number gives
    // the default, which is why yes appears with both defaults.
    const BoolCase bools[] = {
        {"[S]\r\nf=1\r\n", false, true},  {"[S]\r\nf=0\r\n", true, false},
        {"[S]\r\nf=2\r\n", false, true},  {"[S]\r\nf=-1\r\n", false, true},
        {"[S]\r\nf=yes\r\n", false, false}, {"[S]\r\nf=yes\r\n", true, true},
        {"[S]\r\n", true, true},          {"", false, false},
    };
    for (const auto& c : bools) {
        EXPECT_EQ(FromText(c.file).ReadBool("S", "f", c.default_value), c.expected) << c.file;
    }
}

TEST(IniFile, WritesInPlaceKeepingOrderSpellingAndOtherLines) {
    // Mixes a comment, a blank line, blanks around an equals sign and a bare LF, so that the
    // comparison below shows what a write keeps and what it normalises.
    const std::string before =
        "; settings\r\n"
        "[Main]\r\n"
        "AutoLoad = /srv/a.orv\r\n"
        "History=1\r\n"
        "\r\n"
        "[Form]\r\n"
        "Left=10\n"  // LF only: becomes CR LF when written
        "Top=20\r\n";
    IniFile ini = FromText(before);
    ini.WriteString("MAIN", "autoload", "/srv/b.orv");  // existing key, other case
    ini.WriteBool("Main", "Run", true);                  // new key: end of its section
    ini.WriteInteger("form", "Width", -300);
    ini.WriteString("Панель", "Ширина", "Значение");     // new section: end of file
    // The rewritten line keeps everything up to its equals sign, the old spelling and the blank
    // before it included, and loses the blank after it. Run goes in after History=1 but before the
    // blank line, so the gap between the sections stays where it was.
    EXPECT_EQ(ini.Text(),
              "; settings\r\n"
              "[Main]\r\n"
              "AutoLoad =/srv/b.orv\r\n"
              "History=1\r\n"
              "Run=1\r\n"
              "\r\n"
              "[Form]\r\n"
              "Left=10\r\n"
              "Top=20\r\n"
              "Width=-300\r\n" +
                  Utf8ToCp1251("[Панель]\r\nШирина=Значение\r\n"));
}

TEST(IniFile, QuotedValuesReadBackUnchanged) {
    struct Case {
        const char* value;
        const char* written;  // the line's value as it stands in the file
    };
    // IniQuoted adds quotes only where reading would strip something: a blank at either end, or a
    // matching pair of quotes. An already quoted text gets a second pair, since the reader takes
    // off just one. A lone or unmatched quote is left as it is because the reader keeps it.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"inner blank", "inner blank"},
        {"12345 ", "\"12345 \""},
        {" lead", "\" lead\""},
        {"\ttab\t", "\"\ttab\t\""},
        {" ", "\" \""},
        {"\"quoted\"", "\"\"quoted\"\""},
        {"'single'", "\"'single'\""},
        {"\"", "\""},
        {"\"open", "\"open"},
        {"'mixed\"", "'mixed\""},
        {"Насос №3 ", "\"Насос №3 \""},
    };
    // One object serves all rows. Each write replaces the same key, so the text holds a single
    // line every time.
    IniFile ini;
    for (const Case& c : cases) {
        ini.WriteString("S", "Key", IniQuoted(c.value));
        EXPECT_EQ(ini.Text(), Utf8ToCp1251(std::string("[S]\r\nKey=") + c.written + "\r\n")) << c.value;
        // Reading through a second object shows that the value survives in the bytes, not just in
        // the memory of the writer.
        IniFile read;
        read.SetText(ini.Text());
        EXPECT_EQ(read.ReadString("S", "Key", "?"), c.value) << c.value;
    }
}

TEST(IniFile, ABoundedParseRefusesTextsOfTooManyLines) {
    // Each text is 2 MB on disk; parsed, every kind of line costs far more.
    struct Case {
        const char* what;
        std::string line;
    };
    const Case cases[] = {
        {"blank lines", "\r\n"},
        {"bare line feeds", "\n"},
        {"comments", ";\n"},
        {"junk", "x\n"},
        {"entries", "[S]\na=1\n"},
        {"distinct keys", "k\n"},  // numbered below
        {"sections", "[\n"},
    };
    // The text is 2 MiB and the budget 8 MiB, so a check of the text size alone would let every
    // row through. The refusal has to come from the cost of the lines.
    constexpr std::size_t kSize = 2u << 20;
    constexpr std::size_t kBudget = 8u << 20;
    for (const Case& c : cases) {
        std::string text = c.line == "k\n" ? "[S]\n" : "";
        // The row k is only a marker: its lines become k0=, k1= and so on, under a leading [S]
        // header so that they belong to a section. The other rows repeat their line unchanged.
        for (std::size_t i = 0; text.size() < kSize; ++i) text += c.line == "k\n" ? "k" + std::to_string(i) + "=\n" : c.line;
        IniFile ini;
        // Gives the object some content first, so that the empty text after the refusal shows that
        // the old content is gone too.
        ini.SetText("[Kept]\r\nx=1\r\n");
        try {
            ini.SetText(text, kBudget);
            ADD_FAILURE() << c.what << ": parsed";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Текст слишком велик: в нём слишком много строк") << c.what;
        }
        // A refused SetText leaves the object empty, with neither the earlier text nor the part
        // parsed so far.
        EXPECT_EQ(ini.Text(), "") << c.what;
        ini.SetText(text);  // without a bound: parsed whole
        EXPECT_FALSE(ini.Text().empty()) << c.what;
    }
    // A text within the bound is parsed as without one.
    std::string project;
    // About 33 KB in 3000 lines, all ending in CR LF already, so Text() has to give back the same
    // bytes.
    for (int i = 0; i < 1000; ++i) project += "[OBJECT(" + std::to_string(i) + ")]\r\nName=n\r\nPort=" + std::to_string(i) + "\r\n";
    IniFile bounded;
    bounded.SetText(project, kBudget);
    EXPECT_EQ(bounded.Text(), project);
    EXPECT_EQ(bounded.ReadInteger("OBJECT(999)", "Port", -1), 999);
}

TEST(IniFile, ListsEraseAndDelete) {
    // Section A occurs twice and key x twice within the first of them, each time in another case.
    // The lists name each once, in its first spelling, and take nothing from the second section: w
    // does not appear under A.
    IniFile ini = FromText(
        "[A]\r\nx=1\r\ny=2\r\nX=3\r\n[B]\r\nz=1\r\n[a]\r\nw=5\r\n[C]\r\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ini.ReadSectionValues("A"),
              (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}}));
    EXPECT_TRUE(ini.ReadSection("missing").empty());
    EXPECT_TRUE(ini.SectionExists("c"));

    // Removing just x=1 would let X=3 show through as the value of the same key.
    ini.DeleteKey("A", "X");  // every line of that key goes
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"y"}));
    // If only the first were erased, the later [a] would become the section found under this name.
    ini.EraseSection("A");  // both sections of that name go
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_EQ(ini.Text(), "[B]\r\nz=1\r\n[C]\r\n");
    // Deleting what is not there changes nothing and adds no empty section, as the comparison
    // after the next write shows.
    ini.DeleteKey("missing", "k");
    ini.EraseSection("missing");
    ini.WriteString("A", "k", "v");  // a fresh section after erasing
    EXPECT_EQ(ini.Text(), "[B]\r\nz=1\r\n[C]\r\n[A]\r\nk=v\r\n");
}

TEST(IniFile, WriteRefusesBadNamesAndFlattensLineBreaks) {
    IniFile ini;
    // These names could not be read back: a bracket or line break would end the header early, and
    // outer blanks are trimmed on reading.
    for (const char* bad : {"", "a]b", "a\nb", " a", "a "}) {
        EXPECT_THROW(ini.WriteString(bad, "k", "v"), Error) << bad;
    }
    // An equals sign would split the key in the wrong place, [a would be taken for a header and ;a
    // for a comment.
    for (const char* bad : {"", "a=b", "[a", ";a", "a\r", " a"}) {
        EXPECT_THROW(ini.WriteString("S", bad, "v"), Error) << bad;
    }
    // S is a valid section name, so an empty text shows that the key is checked before the section
    // is added.
    EXPECT_EQ(ini.Text(), "");
    // CR and LF each become one blank, so CR LF leaves two and a bare LF one.
    ini.WriteString("S", "k", "line1\r\nline2\nx");
    EXPECT_EQ(ini.Text(), "[S]\r\nk=line1  line2 x\r\n");
    ini.WriteString("S", "k", "中");  // outside the code page
    EXPECT_EQ(ini.ReadString("S", "k", ""), "?");
}

TEST(IniFile, LargeSectionsStayConsistentAfterDeletes) {
    IniFile ini;
    for (int i = 0; i < 100; ++i) ini.WriteInteger("Big", "Value[" + std::to_string(i) + "]", i);
    // Removing an early key moves all later lines up. The reads of 50 and 99 below would give a
    // wrong value if lookups still used the old positions.
    ini.DeleteKey("Big", "value[10]");
    ini.WriteInteger("Big", "VALUE[50]", 500);
    ini.WriteInteger("Big", "Value[100]", 100);
    EXPECT_EQ(ini.ReadInteger("Big", "Value[10]", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Big", "Value[50]", -1), 500);
    EXPECT_EQ(ini.ReadInteger("Big", "Value[99]", -1), 99);
    EXPECT_EQ(ini.ReadInteger("Big", "Value[100]", -1), 100);
    // 100 keys written, one deleted, one changed in place and one added: 100 - 1 + 1 = 100.
    EXPECT_EQ(ini.ReadSection("Big").size(), 100u);
    EXPECT_EQ(ini.ReadSection("Big").back(), "Value[100]");
}

TEST(IniFile, ToleratesAnyBytes) {
    std::string junk;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The arithmetic
    // is unsigned, where overflow wraps by definition.
    unsigned seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245 + 12345;
        // Takes the byte from the higher bits, as the low bits of such a generator repeat after a
        // short period.
        junk.push_back(static_cast<char>(seed >> 16));
    }
    static const char kTail[] = "\n[X]\nk=v\0z\n";
    // The length is passed because the value contains a zero byte, at which an append without it
    // would stop. The one taken off is the terminator. The leading line feed in the tail ends the
    // last junk line, so that [X] starts a line of its own.
    junk.append(kTail, sizeof kTail - 1);
    IniFile ini = FromText(junk);
    const std::string text = ini.Text();
    IniFile again = FromText(text);
    EXPECT_EQ(again.Text(), text);  // stable once the line ends are CR LF
    EXPECT_EQ(ini.ReadString("x", "k", ""), std::string("v\0z", 3));
    EXPECT_FALSE(ini.SectionExists("Server"));
}

TEST(IniFile, FileOnDiskIsCp1251WithCrLf) {
    TempFolder dir;
    const std::string path = dir / "settings.ini";
    {
        // A file that does not exist is no error: the object starts empty and reads give their
        // defaults.
        IniFile missing(path);
        EXPECT_EQ(missing.ReadString("Main", "AutoLoad", "def"), "def");
        EXPECT_EQ(missing.ReadInteger("Main", "History", 1), 1);
        missing.WriteString("Main", "AutoLoad", "/опт/проект.orv");
        missing.WriteBool("Main", "History", false);
        missing.UpdateFile();
    }
    // The Cyrillic letters are spelled out as code page bytes, one for each letter, so UTF-8 on
    // disk would fail here. A bool is stored as 1 or 0.
    EXPECT_EQ(TempFolder::Read(path),
              "[Main]\r\nAutoLoad=/\xee\xef\xf2/\xef\xf0\xee\xe5\xea\xf2.orv\r\nHistory=0\r\n");
    IniFile reread(path);
    EXPECT_EQ(reread.ReadString("main", "autoload", ""), "/опт/проект.orv");
    EXPECT_FALSE(reread.ReadBool("Main", "History", true));
}

TEST(IniFile, FailedUpdateKeepsTheOldFile) {
    TempFolder dir;
    const std::string path = dir / "Traffics.dat";
    const std::string old = "[S]\r\nCount=1\r\n";
    TempFolder::Write(path, old);
    FaultyFileSystem fs;
    IniFile ini(path, fs);
    ini.WriteInteger("S", "Count", 2);
    // Set after the constructor has read the file, so only the save runs into the fault.
    fs.FailWritesAfter(5);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // Searching backwards from position 0 can match only at the start, so this checks a prefix
        // and allows any reason after it.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to write to " + path, 0), 0u) << e.what();
    }
    EXPECT_EQ(TempFolder::Read(path), old);
    // One entry means that the failed save left no temporary file beside the old one.
    EXPECT_EQ(dir.EntryCount(), 1u);
    EXPECT_THROW(IniFile().UpdateFile(), Error);
}

TEST(PrivateProfile, ReadsEachValueFromTheFileAndWritesThrough) {
    TempFolder dir;
    const std::string path = dir / "setup.ei1";
    PrivateProfile profile(path);
    EXPECT_EQ(profile.ReadString("setup1", "AppName", ""), "");  // missing file
    EXPECT_TRUE(profile.ReadBool("setup1", "EditDest", true));
    EXPECT_EQ(dir.EntryCount(), 0u);
    profile.DeleteKey("setup1", "x");  // no file is created for nothing
    EXPECT_EQ(dir.EntryCount(), 0u);

    // The file is changed behind the profile's back. The same object has to see the new contents,
    // though it found no file a moment ago.
    TempFolder::Write(path, "; keep me\n[SETUP1]\nAppName=One\nOthCount=0x2\n[Oth1]\nSource=a\n");
    EXPECT_EQ(profile.ReadString("setup1", "appname", ""), "One");
    EXPECT_EQ(profile.ReadInteger("setup1", "OthCount", 0), 2);
    TempFolder::Write(path, "[setup1]\nAppName=" + std::string(3000, 'n') + "\n");  // no caching
    // A profile cuts values at kMaxValueLength from the start, unlike an IniFile, which returns
    // them whole until SetValueLimit is called.
    EXPECT_EQ(profile.ReadString("setup1", "AppName", "").size(), kMaxValueLength);

    // Written with bare LF, so that the CR LF expected below shows that a profile write saves the
    // whole text again, comment included.
    TempFolder::Write(path, "; keep me\n[setup1]\nAppName=One\n[Oth1]\nSource=a\n");
    profile.WriteString("setup1", "AppName", "Два");
    profile.WriteInteger("Oth1", "Ocx", 1);
    profile.WriteString("Lnk1", "LinkName", "x");
    EXPECT_EQ(TempFolder::Read(path),
              "; keep me\r\n[setup1]\r\nAppName=\xc4\xe2\xe0\r\n[Oth1]\r\nSource=a\r\nOcx=1\r\n"
              "[Lnk1]\r\nLinkName=x\r\n");
    profile.EraseSection("Oth1");
    EXPECT_EQ(profile.ReadSections(), (std::vector<std::string>{"setup1", "Lnk1"}));
    EXPECT_EQ(dir.EntryCount(), 1u);
}

TEST(PrivateProfile, WriteErrorNamesTheFile) {
    TempFolder dir;
    // The parent folder does not exist and a write does not make it, so the save has to fail with
    // an error that names the path.
    PrivateProfile profile(dir / "missing-folder/Uninstall.ini");
    try {
        profile.WriteString("S", "k", "v");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to write to " + profile.FileName()),
                  std::string::npos);
    }
    EXPECT_EQ(profile.ReadString("S", "k", "d"), "d");
}

}  // namespace
}  // namespace orvalis
