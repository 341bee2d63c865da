// Reading the setup description and the language file: values one at a
// time, defaults for whatever is missing, the 2047-character cut, the
// language texts and the platform rule.
#include <gtest/gtest.h>

#include "installer/language_texts.h"
#include "installer/profile_ini.h"
#include "installer/setup.h"
#include "installer_fixture.h"

namespace tarvos::test {
namespace {

// file_ is built from root_, so it must come after it. It is only a path: a test that writes
// nothing first starts without a file.
class ProfileIniTest : public ::testing::Test {
protected:
    TempFolder root_;
    std::string file_ = root_ / "values.ini";
};

TEST_F(ProfileIniTest, ReadsValuesWithTheirDefaults) {
    WriteIni(file_, {"[Setup1]", "AppName=Демо", "Count=12", "Hex=0x10", "Negative=-5", "Flag=2",
                     "Off=0", "Empty=", "Junk=abc", "[Other]", "AppName=other"});
    // Longer than the 2047 characters a read returns, and plain ASCII, so characters and bytes
    // count the same.
    const std::string longValue(3000, 'x');
    orvalis::PrivateProfile(file_).WriteString("Long", "Value", longValue);

    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* text;      // ReadText with the empty default
        std::int32_t number;   // ReadInteger with the default 7
        bool flagOn;           // ReadBool with the default true
        bool flagOff;          // ReadBool with the default false
    };
    // Where flagOn and flagOff differ, the default was used; where they agree, the file decided.
    // Any number but 0 counts as true, so 2 and -5 do. An empty or non-numeric value is handled
    // like a missing one for numbers and flags, while ReadText still returns it as written.
    const Case cases[] = {
        {"values.ini", "setup1", "AppName", "Демо", 7, true, false},
        {"values.ini", "SETUP1", "appname", "Демо", 7, true, false},  // names in any case
        {"values.ini", "setup1", "Count", "12", 12, true, true},
        {"values.ini", "setup1", "Hex", "0x10", 16, true, true},
        {"values.ini", "setup1", "Negative", "-5", -5, true, true},
        {"values.ini", "setup1", "Flag", "2", 2, true, true},
        {"values.ini", "setup1", "Off", "0", 0, false, false},
        {"values.ini", "setup1", "Empty", "", 7, true, false},
        {"values.ini", "setup1", "Junk", "abc", 7, true, false},
        {"values.ini", "setup1", "Missing", "", 7, true, false},     // missing key
        {"values.ini", "Nowhere", "AppName", "", 7, true, false},    // missing section
        {"absent.ini", "setup1", "AppName", "", 7, true, false},     // missing file
        {"values.ini", "Other", "AppName", "other", 7, true, false},
    };
    // The same whether each read goes to the file or to the file held parsed.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "read each time");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " [" + c.section + "] " + c.key);
            TProfileIni ini(root_ / c.file, c.section);
            // A new object for each case, so nothing held for one case can answer the next.
            ini.Hold(held);
            EXPECT_EQ(ini.ReadText(c.key), c.text);
            EXPECT_EQ(ini.ReadInteger(c.key, 7), c.number);
            EXPECT_EQ(ini.ReadBool(c.key, true), c.flagOn);
            EXPECT_EQ(ini.ReadBool(c.key, false), c.flagOff);
        }

        TProfileIni ini(file_, "long");
        ini.Hold(held);
        // The cut applies on the way out and not in the file, and it must be the same for a held
        // file, where the whole value may be in memory.
        EXPECT_EQ(ini.ReadText("value"), longValue.substr(0, 2047));
        EXPECT_EQ(ini.ReadText("absent", "fallback"), "fallback");
        EXPECT_EQ(ini.ReadText("value"), longValue.substr(0, 2047)) << "cut again";
    }
}

// Real files that count the reads of whole files.
class CountingReads : public orvalis::PosixFileSystem {
public:
    int reads = 0;
    // Counts each request for a whole file, which is how the next test tells parsing again from
    // answering out of memory.
    std::string ReadFile(const std::string& path, std::uint64_t maxSize) override {
        ++reads;
        return PosixFileSystem::ReadFile(path, maxSize);
    }
};

// Holding must save reads without ever returning old text. The test changes the file from outside
// in two ways and once through the object itself, and each time the next read has to show the
// change.
TEST_F(ProfileIniTest, HeldTheFileIsParsedOnceAndAgainOnlyWhenItIsReplacedOrChangesSize) {
    WriteIni(file_, {"[setup1]", "AppName=First", "Count=2"});
    CountingReads files;
    TProfileIni ini(file_, "setup1", files);
    ini.Hold(true);
    for (int n = 0; n < 100; ++n) {
        EXPECT_EQ(ini.ReadText("AppName"), "First");
        EXPECT_EQ(ini.ReadInteger("Count", 0), 2);
    }
    // Listing the sections uses the held file too: with the 200 reads above it makes 201 requests
    // for one reading of the file.
    EXPECT_EQ(ini.Sections(), std::vector<std::string>{"setup1"});
    EXPECT_EQ(files.reads, 1);
    // Written through a profile: another file at the path.
    orvalis::PrivateProfile(file_).WriteString("setup1", "AppName", "Second");
    EXPECT_EQ(ini.ReadText("AppName"), "Second");
    // Written over in place, longer.
    WriteIni(file_, {"[setup1]", "AppName=Third one"});
    EXPECT_EQ(ini.ReadText("AppName"), "Third one");
    // Written here.
    EXPECT_TRUE(ini.WriteText("AppName", "Fourth"));
    EXPECT_EQ(ini.ReadText("AppName"), "Fourth");
    // Released, every read goes to the file again.
    ini.Hold(false);
    // Taken afresh, because how often the steps above read the file is not fixed here. Only the
    // difference of one matters.
    const int before = files.reads;
    EXPECT_EQ(ini.ReadText("AppName"), "Fourth");
    EXPECT_EQ(files.reads, before + 1);
}

// Without Hold the same object must follow the file. The first read finds no file at all, and that
// empty answer must not be remembered either.
TEST_F(ProfileIniTest, EveryReadGoesToTheFile) {
    TProfileIni ini(file_, "setup1");
    EXPECT_EQ(ini.ReadText("AppName"), "");
    WriteIni(file_, {"[setup1]", "AppName=First"});
    EXPECT_EQ(ini.ReadText("AppName"), "First");
    WriteIni(file_, {"[setup1]", "AppName=Second"});
    EXPECT_EQ(ini.ReadText("AppName"), "Second");
}

TEST_F(ProfileIniTest, WritesUpdateTheFileInPlaceAndNeverRaise) {
    WriteIni(file_, {"; kept", "[files]", "1=old one", "9=left over"});
    // Written in capitals while the file says [files]. The section is found all the same and keeps
    // its spelling, so no second one is added.
    TProfileIni ini(file_, "FILES");
    EXPECT_TRUE(ini.WriteText("1", "новый"));
    EXPECT_TRUE(ini.WriteInteger("Count", 1));
    // Turns the same object to another section. It is not in the file yet, so the first write adds
    // it at the end.
    ini.SetSection("language");
    EXPECT_TRUE(ini.WriteText("1", "Удаление"));
    // The whole file is compared: the comment line and the unrelated "9" stay, "1" changes where
    // it stands and Count goes to the end of its section. The text is stored in code page 1251
    // with CR LF line ends.
    EXPECT_EQ(ReadBytes(file_), orvalis::Utf8ToCp1251("; kept\r\n[files]\r\n1=новый\r\n9=left over\r\nCount=1\r\n"
                                                      "[language]\r\n1=Удаление\r\n"));
    // A name an INI file cannot hold, and a file in a folder that does not
    // exist: the write is dropped without a word.
    EXPECT_FALSE(ini.WriteText("", "x"));
    TProfileIni nowhere(root_ / "no/such/folder/x.ini", "s");
    EXPECT_FALSE(nowhere.WriteText("k", "v"));
}

// Runs raw texts through FormatLanguageText, where the identifier decides whether "%" means
// anything and whether a written "\n" breaks the line. The same raw text can therefore come out
// differently: "100%% %s" becomes "100% Demo" as a title but stays as written as a note.
TEST(SetupTextsTest, FormatsOnlyWhereTheTextTakesAValue) {
    struct Case {
        TLanguageText id;
        const char* raw;
        const char* value;
        const char* shown;
    };
    // One value fills every %s. As lines are broken after the value is put in, a value can bring a
    // break itself: "C:\new" is split after "C:" and goes on with "ew" on the next line.
    const Case cases[] = {
        {ltWelcomeTitle, "Установка %s", "Demo", "Установка Demo"},
        {ltWelcomeTitle, "100%% %s", "Demo", "100% Demo"},
        {ltWelcomeTitle, "No value here", "Demo", "No value here"},
        {ltWelcomeTitle, "%s and %s", "Demo", "Demo and Demo"},
        // Directives the one text value cannot fill: shown as written.
        {ltLicenseText, "%d files of %s", "Demo", "%d files of %s"},
        {ltLicenseText, "ends with %", "Demo", "ends with %"},
        // A value is put in as it stands, never formatted again.
        {ltFreeSpace, "Needed: %s", "50%s", "Needed: 50%s"},
        // Texts without a value are shown as written, "%" included.
        {ltWelcomeNote, "100%% %s", "Demo", "100%% %s"},
        {ltBack, "< %s", "Demo", "< %s"},
        // "\n" breaks lines in texts 5 and 17 only, in either case, after formatting.
        {ltWelcomeText, "Установка %s.\\nНажмите\\NДалее", "Demo", "Установка Demo.\r\nНажмите\r\nДалее"},
        {ltWelcomeText, "%s", "C:\\new", "C:\r\new"},
        {ltCancelQuestion, "Stop %s?\\nReally?", "Demo", "Stop Demo?\r\nReally?"},
        {ltCancelQuestion, "ends with \\", "Demo", "ends with \\"},
        {ltWelcomeNote, "One\\nline", "Demo", "One\\nline"},
        {ltFinishText, "%s\\ndone", "Demo", "Demo\\ndone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(FormatLanguageText(c.id, c.raw, c.value), c.shown);
    }
    // Goes through every identifier, including those the table leaves out, so a text that starts
    // or stops taking a value must also be changed in this list.
    for (int id = ltBack; id <= ltUninstall7; ++id) {
        const bool takes = id == 4 || id == 5 || id == 8 || id == 10 || id == 12 || id == 14 || id == 17 ||
                           id == 20 || id == 21 || id == 26 || id == 27;
        EXPECT_EQ(TakesValue(static_cast<TLanguageText>(id)), takes) << id;
    }
}

// 0 and below allow every system and 2 allows NT only. The other numbers tried, 1, 3 and 100,
// refuse even on NT, so the value is not a simple yes or no.
TEST(SetupTextsTest, OnlyNTRestrictsAsItsNumberSays) {
    struct Case {
        std::int32_t onlyNT;
        bool isNT;
        bool allowed;
    };
    const Case cases[] = {
        {-1, true, true}, {-1, false, true}, {0, true, true},   {0, false, true}, {1, true, false},
        {1, false, false}, {2, true, true}, {2, false, false}, {3, true, false}, {100, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OnlyNTAllows(c.onlyNT, c.isNT), c.allowed) << c.onlyNT << (c.isNT ? " NT" : " 9x");
    }
}

class SetupLoadTest : public InstallerFixture {};

TEST_F(SetupLoadTest, LoadsTheSampleSetup) {
    auto setup = LoadSetup("ru");
    EXPECT_EQ(setup->AppName, "Demo App 1.0");
    EXPECT_EQ(setup->WindowName, "Demo App Setup");
    EXPECT_EQ(setup->LinkName, "Demo home page");
    EXPECT_EQ(setup->Site, "https://example.org/demo");
    // Only the macro is replaced on loading. The backslash from the setup file is still there, so
    // whoever uses Dest as a path here has to deal with it.
    EXPECT_EQ(setup->Dest, opt() + "\\DemoApp");
    EXPECT_EQ(setup->SourceFolder, installerFolder() + "/Files");
    EXPECT_EQ(setup->FreeSpace, "2 MB");
    EXPECT_TRUE(setup->EditDest);
    EXPECT_TRUE(setup->CreateUninst);
    EXPECT_TRUE(setup->FailIfExists);
    EXPECT_TRUE(setup->Reboot);
    EXPECT_EQ(setup->OthCount, 2);
    EXPECT_EQ(setup->IniCount, 2);
    EXPECT_EQ(setup->RegCount, 3);
    EXPECT_EQ(setup->LnkCount, 1);
    EXPECT_EQ(setup->ExeCount, 2);
    EXPECT_EQ(setup->Text(ltWelcomeTitle), "Установка Demo App 1.0");
    EXPECT_EQ(setup->Text(ltFreeSpace), "Нужно на диске: 2 MB");
    // The second argument is the value for this one text; without it the setup fills in a value of
    // its own, such as the program's name or the free space above.
    EXPECT_EQ(setup->Text(ltCopying, "a.txt"), "Копируется a.txt");
    // The raw text keeps its %s for whoever fills it in later.
    EXPECT_EQ(setup->RawText(ltUninstall2), "Удалить %s?");
    EXPECT_EQ(LoadSetup("en")->Text(ltNext), "Next >");
}

// Neither the setup file nor the language file exists, and loading must still end with usable
// values: empty texts, no items to install and the defaults of the flags.
TEST_F(SetupLoadTest, MissingFilesGiveEmptyTextsAndDefaults) {
    fs::remove(installerFolder() + "/setup.ei1");
    auto setup = LoadSetup("none");  // no such language file either
    EXPECT_EQ(setup->AppName, "");
    EXPECT_EQ(setup->Dest, "");
    EXPECT_EQ(setup->SourceFolder, "");
    EXPECT_TRUE(setup->EditDest);  // the one key whose default is 1
    EXPECT_FALSE(setup->CreateUninst);
    EXPECT_TRUE(setup->FailIfExists);
    EXPECT_FALSE(setup->Reboot);
    EXPECT_EQ(setup->OthCount + setup->IniCount + setup->RegCount + setup->LnkCount + setup->ExeCount, 0);
    // Texts that take a value stay empty as well, since there is no %s to put one into.
    for (int id = ltBack; id <= ltUninstall7; ++id) EXPECT_EQ(setup->Text(static_cast<TLanguageText>(id)), "");
}

TEST_F(SetupLoadTest, OnlyNTRefusesButTheRestIsStillRead) {
    SetSetupKey("setup1", "OnlyNT", "1");
    // Built by hand because the test needs the answer of TSetup::LoadSetup itself, while the
    // fixture's helper hands back the loaded setup.
    auto setup = std::make_unique<TSetup>(folders_);
    setup->InstallerFolder = installerFolder() + "/";
    setup->Lang = "ru";
    EXPECT_FALSE(setup->LoadSetup());
    // The refusal is only the return value; reading does not stop at it.
    EXPECT_EQ(setup->ExeCount, 2);
    SetSetupKey("setup1", "OnlyNT", "2");
    // The same object reads the changed file again. As 2 allows NT only, a yes here also means
    // that the setup counts this system as NT.
    EXPECT_TRUE(setup->LoadSetup());
}

// A macro for a folder that does not exist here empties the whole path, not just its own part.
// Otherwise "%Windows%\App" would turn into "\App", which looks like a real place.
TEST_F(SetupLoadTest, FoldersWithoutACounterpartHereNameNoPlace) {
    struct Case {
        const char* value;
        std::string loaded;
    };
    // In the third case the first macro is known and the result is still empty, so one unknown
    // macro is enough. In the last one no separator is written after %Installer%, because the
    // macro's value ends with one.
    const Case cases[] = {
        {"%Common Files%\\Vendor\\App", ""},
        {"%Windows%\\App", ""},
        {"%Program Files%\\%System%", ""},
        {"%Program Files%\\Vendor\\App", opt() + "\\Vendor\\App"},
        {"%Installer%Files", installerFolder() + "/Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SetSetupKey("setup1", "DestFolder", c.value);
        // The same value goes into both keys, as one rule holds for the destination and for the
        // source.
        SetSetupKey("setup1", "SourceFolder", c.value);
        auto setup = LoadSetup();
        EXPECT_EQ(setup->Dest, c.loaded);
        EXPECT_EQ(setup->SourceFolder, c.loaded);
    }
}

// %Dest% stands for what the object holds when the key is read. LoadSetup must therefore not clear
// Dest beforehand, and loading twice is not the same as loading once: "" gives "\Sub", and that
// gives "\Sub\Sub".
TEST_F(SetupLoadTest, DestFolderMayNameTheDestinationLoadedBefore) {
    SetSetupKey("setup1", "DestFolder", "%Dest%\\Sub");
    auto setup = LoadSetup();
    EXPECT_EQ(setup->Dest, "\\Sub");  // empty at the first load
    EXPECT_TRUE(setup->LoadSetup());
    EXPECT_EQ(setup->Dest, "\\Sub\\Sub");
}

}  // namespace
}  // namespace tarvos::test
