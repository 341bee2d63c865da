// The folder macros and the table of special folders behind them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/folder_macros.h"
#include "installer/path_text.h"
#include "installer_fixture.h"
#include "platform/testing/faulty_file_system.h"

namespace tarvos::test {
namespace {

// The fixture builds its folders on a temporary tree, so nothing depends on the real machine.
// Members are constructed in the order declared below: root_ and files_ must stay above folders_,
// which is built from both, and context_ keeps a pointer to folders_.
class FolderMacrosTest : public ::testing::Test {
protected:
    FolderMacrosTest() : folders_({root_ / "home", root_ / "sys", root_ / "tmp"}, files_) {
        fs::create_directories(root_ / "sys/opt");
        context_.folders = &folders_;
        context_.installerFolder = "/media/cd/";
        context_.lang = "ru";
        // In memory this holds two backslashes in a row, so a test can tell whether the collapsing
        // of doubled backslashes reached the destination's own text.
        context_.dest = "/opt/Dest\\\\Double";
    }
    std::string Expand(const std::string& text, bool* missing = nullptr) {
        return ExpandMacros(text, context_, missing);
    }
    std::string H(const std::string& rel) const { return root_ / ("home/" + rel); }

    TempFolder root_;
    orvalis::FaultyFileSystem files_;
    orvalis::SpecialFolders folders_;
    TMacroContext context_;
};

// Mixed letter case of a macro name.
std::string Mixed(const std::string& text) {
    // Letters at even positions become capitals and those at odd positions small, counting the
    // percent sign as position 0: "%Temp%" becomes "%tEmP%".
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c >= 'a' && c <= 'z' && i % 2 == 0) out[i] = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z' && i % 2 == 1) out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

TEST_F(FolderMacrosTest, EveryMacroInAnyLetterCase) {
    struct Case {
        const char* macro;
        std::string expanded;
        bool missing;
    };
    // A folder with no counterpart here expands to nothing and raises the missing flag. The
    // temporary folder alone among the special folders is expected with a trailing backslash.
    const Case cases[] = {
        {"%Program Files%", root_ / "sys/opt", false},
        {"%Windows%", "", true},
        {"%Temp%", root_ / "tmp\\", false},
        {"%Desktop%", H("Desktop"), false},
        {"%Programs%", H(".local/share/applications"), false},
        {"%Favorites%", "", true},
        {"%Startup%", H(".config/autostart"), false},
        {"%Recent%", "", true},
        {"%Sendto%", "", true},
        {"%Start%", H(".local/share/applications"), false},
        {"%Documents%", H("Documents"), false},
        {"%Fonts%", H(".local/share/fonts"), false},
        {"%Templates%", H("Templates"), false},
        {"%All Start%", root_ / "sys/usr/local/share/applications", false},
        {"%All Programs%", root_ / "sys/usr/local/share/applications", false},
        {"%All Startup%", root_ / "sys/etc/xdg/autostart", false},
        {"%All Desktop%", "", true},
        {"%AppData%", H(".local/share"), false},
        {"%System%", "", true},
        {"%Profile%", root_ / "home", false},
        {"%Common Files%", "", true},
        {"%Installer%", "/media/cd/", false},
        {"%Lang%", "ru", false},
        {"%Dest%", "/opt/Dest\\\\Double", false},
    };
    for (const Case& c : cases) {
        for (const std::string& written : {std::string(c.macro), UpperAscii(c.macro), Mixed(c.macro)}) {
            SCOPED_TRACE(written);
            bool missing = false;
            // The angle brackets show that an empty expansion removes just the macro:
            // "<%Windows%>" becomes "<>".
            EXPECT_EQ(Expand("<" + written + ">", &missing), "<" + c.expanded + ">");
            EXPECT_EQ(missing, c.missing);
        }
    }
}

TEST_F(FolderMacrosTest, StepsRunInOrderOverTheTextBuiltSoFar) {
    struct Case {
        const char* text;
        std::string expanded;
    };
    // The installer folder ends in a forward slash, which does not pair with the backslash after
    // it, so both stay in "/media/cd/\Files". Three backslashes become two because the first pair
    // shrinks to one and the pass moves on without looking back.
    const Case cases[] = {
        // One separator between a folder and a name, however it was written.
        {"%Temp%\\setup.log", root_ / "tmp\\setup.log"},
        {"%Temp%setup.log", root_ / "tmp\\setup.log"},
        {"%Program Files%\\App", root_ / "sys/opt\\App"},
        {"%Installer%\\Files", "/media/cd/\\Files"},
        // Doubled backslashes collapse in one pass, before "%Dest%" is put in.
        {"a\\\\b", "a\\b"},
        {"a\\\\\\b", "a\\\\b"},
        {"\\\\server\\share", "\\server\\share"},
        {"%Dest%\\\\x", "/opt/Dest\\\\Double\\x"},
        // Every occurrence; names not in the table stay as written.
        {"%Lang%-%LANG%", "ru-ru"},
        {"%Unknown%\\%Temp", "%Unknown%\\%Temp"},
        {"100% sure %", "100% sure %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Expand(c.text), c.expanded);
    }
    // A value put in by an earlier step is expanded again by a later one.
    context_.lang = "%Dest%";
    EXPECT_EQ(Expand("%Lang%"), "/opt/Dest\\\\Double");
    bool missing = false;
    context_.dest.clear();
    // The separator after the empty destination stays, so the result looks like a path from the
    // root; the missing flag is what tells the caller otherwise.
    EXPECT_EQ(Expand("%Dest%\\x.ini", &missing), "\\x.ini");
    EXPECT_TRUE(missing) << "an empty destination names no place";
    context_.dest = "/opt/Dest\\\\Double";
    // The language still holds "%Dest%" from above, so this runs through three steps: installer
    // folder, language, destination. The destination's leading slash lands behind "/x/", and
    // doubled forward slashes are not collapsed.
    context_.installerFolder = "/x/%Lang%/";
    EXPECT_EQ(Expand("%Installer%"), "/x//opt/Dest\\\\Double/");
}

TEST_F(FolderMacrosTest, UserFoldersFollowTheUserDirsFile) {
    // The fixture has already built folders_, so this passes only if the file is read at lookup
    // and not at construction. A trailing slash is dropped, and a relative path is ignored in
    // favour of the default folder.
    WriteBytes(root_ / "home/.config/user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
               "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
               "XDG_TEMPLATES_DIR=\"relative/not/allowed\"\n");
    EXPECT_EQ(folders_.Path(orvalis::kFolderDesktop), H("Рабочий стол"));
    EXPECT_EQ(folders_.Path(orvalis::kFolderDocuments), "/srv/docs");
    EXPECT_EQ(folders_.Path(orvalis::kFolderTemplates), H("Templates"));
    EXPECT_EQ(Expand("%Desktop%\\App.lnk"), H("Рабочий стол") + "\\App.lnk");
}

TEST_F(FolderMacrosTest, ProgramFilesIsTheUsersOwnWhenOptIsNotWritable) {
    files_.DenyWritesIn(root_ / "sys/opt");
    EXPECT_EQ(folders_.Path(orvalis::kFolderProgramFiles), H(".local/opt"));
    EXPECT_EQ(Expand("%Program Files%\\App"), H(".local/opt") + "\\App");
    files_.Heal();
    // The same object gives the system folder again once writes work, so the choice must be made
    // at each lookup and not remembered.
    EXPECT_EQ(folders_.Path(orvalis::kFolderProgramFiles), root_ / "sys/opt");
}

TEST_F(FolderMacrosTest, StateFoldersAndTheCurrentUser) {
    EXPECT_EQ(folders_.UserStateFolder(), H(".local/state/tarvos"));
    EXPECT_EQ(folders_.SystemStateFolder(), root_ / "sys/var/lib/tarvos");
    // The user's folders come from the password database, never from the
    // environment, which a caller may have set to anything.
    const std::string home = orvalis::SpecialFolders::CurrentUserRoots().home;
    const std::string tmp = orvalis::SpecialFolders::CurrentUserRoots().tempFolder;
    const char* oldHome = std::getenv("HOME");
    // The text is copied because setenv may invalidate what getenv returned; afterwards the old
    // pointer serves only to tell whether HOME was set.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("HOME", (root_ / "elsewhere").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Read while the false values are in force; the environment is put back before the checks
    // below.
    const auto roots = orvalis::SpecialFolders::CurrentUserRoots();
    if (oldHome) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(roots.home, home);
    EXPECT_EQ(roots.tempFolder, tmp);
    EXPECT_NE(roots.home, root_ / "elsewhere");
}

TEST(PathTextTest, TextOperationsOnBothSeparators) {
    EXPECT_EQ(HostPath("/opt\\App\\\\bin//x"), "/opt/App/bin/x");
    // The leading pair shrinks like any other run of separators, so a server path turns into an
    // ordinary absolute one.
    EXPECT_EQ(HostPath("\\\\server\\share"), "/server/share");
    // The cut is at the last separator of either kind, and those before it stay as written. A file
    // directly under the root gives "/", a bare name gives an empty folder.
    EXPECT_EQ(FolderPart("/opt\\App\\x.txt"), "/opt\\App");
    EXPECT_EQ(FolderPart("/opt/App/x.txt"), "/opt/App");
    EXPECT_EQ(FolderPart("/x"), "/");
    EXPECT_EQ(FolderPart("x.txt"), "");
    EXPECT_EQ(FileNamePart("/opt\\App/x.txt"), "x.txt");
    EXPECT_EQ(ReplaceAllNoCase("C:\\Src\\src\\SRC", "src", "D"), "C:\\D\\D\\D");
    // Quotes group but do not end an argument, so "b c"d is one argument, and an empty pair of
    // quotes still counts as one. Spaces outside quotes only separate.
    EXPECT_EQ(SplitCommandLine("  \"/opt/My App/run\" -a  \"b c\"d \"\" "),
              (std::vector<std::string>{"/opt/My App/run", "-a", "b cd", ""}));
    // A backslash is an ordinary character here, not an escape, so such paths come through whole.
    EXPECT_EQ(SplitCommandLine("C:\\App\\x.exe /s"), (std::vector<std::string>{"C:\\App\\x.exe", "/s"}));
}

}  // namespace
}  // namespace tarvos::test
