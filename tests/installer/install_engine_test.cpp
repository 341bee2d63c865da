// The installation of the sample setup in a temporary machine, compared
// with what it must leave behind, and its variants.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "install_test.h"
#include "installer/path_text.h"
#include "platform/desktop_entry.h"
#include "platform/error.h"
#include "tests/support/ended_process.h"

namespace tarvos::test {
namespace {

// The unchanged sample setup is the baseline that the other tests vary, one or a few keys at a
// time. ExpectGoldenResult compares what is on the machine; the rest of the test pins what the
// result on disk cannot show, which is the order of the progress calls and the folder the
// installer ends in.
TEST_F(InstallTest, GoldenInstall) {
    Install();
    ExpectGoldenResult();
    // The installer ends in the folder of a program it started, not in the one it was called from.
    // ProgramsAndRunTypes depends on the same rule when a later command has no folder of its own.
    EXPECT_EQ(installer_->CurrentFolder(), dest() + "/bin");

    // What the window was shown, in order.
    EXPECT_EQ(Rooted(progress_.Statuses()),
              (std::vector<std::string>{
                  "Копируется demo.sh", "Копируется demo.png", "Копируется guide.txt", "Копируется faq.txt",
                  "Копируется readme.txt", "Копируется <root>/sys/opt/DemoApp/docs/notes.txt",
                  "Копируется <root>/home/.local/share/DemoApp/plugin.ocx", "Регистрируется plugin.ocx",
                  "Запись INI-файлов", "Запись в реестр", "Создание ярлыков", "Подождите..."}));
    EXPECT_EQ(progress_.calls.front(), "begin");
    EXPECT_EQ(progress_.calls[1], "range 5");
    EXPECT_NE(std::find(progress_.calls.begin(), progress_.calls.end(), "range 2"), progress_.calls.end());
    EXPECT_NE(std::find(progress_.calls.begin(), progress_.calls.end(), "finish"), progress_.calls.end());
    // The sum is 11, one less than the twelve statuses above, because registering plugin.ocx
    // changes the status without counting as a message.
    // AFailedLastWriteOfTheRecordLeavesOneThatListsEverythingInstalled waits for message 11, so a
    // change to this sum has to be carried over there.
    EXPECT_EQ(progress_.messages, 5 + 2 + 4);  // each file, each extra file, four phases
}

// Runs the same installation over a readme.txt that is already there, once per value of Overwrite.
// The setting decides two things together: whose bytes the file holds afterwards, and whether the
// record claims the file.
TEST_F(InstallTest, OverwriteDecidesAboutExistingTreeFiles) {
    for (const char* overwrite : {"0", "1"}) {
        SCOPED_TRACE(std::string("Overwrite=") + overwrite);
        SetSetupKey("setup1", "Overwrite", overwrite);
        ClearMachine();
        // The old file has to be put back after ClearMachine in each pass, since the pass before
        // may have replaced or removed it.
        WriteBytes(dest() + "/readme.txt", "old");
        Install();
        EXPECT_EQ(ReadBytes(dest() + "/readme.txt"), overwrite[0] == '1' ? "Demo readme\n" : "old");
        // A file kept is not the installation's: the record lists what it wrote.
        if (overwrite[0] == '1') {
            EXPECT_EQ(Section(record(), "files"), kGoldenFiles);
        } else {
            // With readme.txt left out, the entries behind it move up: notes.txt is 5 instead of
            // 6, the shortcut is 7 instead of 8, and Count drops from 8 to 7. Numbers stay without
            // gaps, so a reader can walk from 1 to Count.
            EXPECT_EQ(Section(record(), "files"),
                      (std::vector<std::string>{kGoldenFiles[0], kGoldenFiles[1], kGoldenFiles[2], kGoldenFiles[3],
                                                "5=<root>/sys/opt/DemoApp/docs/notes.txt",
                                                "6=<root>/home/.local/share/DemoApp/plugin.ocx",
                                                "7=<root>/home/.local/share/applications/Demo App.desktop",
                                                "Count=7"}));
        }
        EXPECT_EQ(progress_.failed, std::vector<std::string>{}) << "keeping a file is no failure";
    }
}

// Extra files do not obey Overwrite: notes.txt is replaced although the sample setup has Overwrite
// at 0. It is still left out of the record, because a file that stood there before must not be
// deleted by the uninstaller.
TEST_F(InstallTest, AnExistingExtraFileIsReplacedButNotRecorded) {
    WriteBytes(dest() + "/docs/notes.txt", "old notes");
    Install();
    EXPECT_EQ(ReadBytes(dest() + "/docs/notes.txt"), "Notes\n");
    EXPECT_EQ(Section(record(), "files"),
              (std::vector<std::string>{
                  kGoldenFiles[0], kGoldenFiles[1], kGoldenFiles[2], kGoldenFiles[3], kGoldenFiles[4],
                  "6=<root>/home/.local/share/DemoApp/plugin.ocx",
                  "7=<root>/home/.local/share/applications/Demo App.desktop", "Count=7"}));
}

TEST_F(InstallTest, ADestinationTypedWithATrailingSeparatorIsTheSameFolder) {
    // Both separators are tried because a setup may be typed in either style. If the last one were
    // kept, paths built from the destination would hold a doubled separator, and the record,
    // demo.ini and UninstallString below would differ from the golden text.
    for (const std::string& typed : {dest() + "/", dest() + "\\"}) {
        SCOPED_TRACE(typed);
        fs::remove_all(root_ / "sys");
        fs::remove_all(home());
        fs::create_directories(opt());
        // The launcher keeps its calls from one pass to the next. Without this the second pass
        // would count six programs instead of three.
        launcher_.calls.clear();
        Install(typed);
        EXPECT_EQ(setup_->Dest, dest());
        EXPECT_EQ(DestTree(), kGoldenTree);
        EXPECT_EQ(Section(record(), "files"), kGoldenFiles);
        EXPECT_EQ(ReadBytes(dest() + "/demo.ini"), "[Main]\r\nHome=" + dest() + "\r\nLanguage=ru\r\n");
        EXPECT_EQ(registry_.GetValue(orvalis::RegistryStore::Root::LocalMachine,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo_App_1_0",
                                     "UninstallString")->text,
                  dest() + "/Uninstall.exe");
        EXPECT_EQ(Calls().size(), 3u);
    }
}

// CreateUninst governs the record, the uninstaller and the registry's Uninstall key together.
// RegUninst alone must not register an uninstaller, as its UninstallString would name a program
// that was not installed.
TEST_F(InstallTest, WithoutCreateUninstThereIsNoRecordAndNoUninstaller) {
    SetSetupKey("setup1", "CreateUninst", "0");  // RegUninst stays 1
    Install();
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(dest() + "/Uninstall.exe"));
    EXPECT_FALSE(registry_.KeyExists(orvalis::RegistryStore::Root::LocalMachine,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo_App_1_0"));
    // Everything else is installed as before.
    std::vector<std::string> expected = kGoldenTree;
    // The two entries dropped are Uninstall.exe and Uninstall.ini, which stand first in the golden
    // tree. A file added to the sample that sorts before them would break this line, not the
    // installer.
    expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(DestTree(), expected);
    EXPECT_TRUE(fs::exists(home() + "/.local/share/applications/Demo App.desktop"));
    EXPECT_EQ(Calls().size(), 3u);
}

// The second run is a smaller setup: no extra files, no shortcut and a single registry value. Its
// record has to be the union of both runs, since it replaces the first one's record at the same
// path and a plain rewrite would orphan whatever only the first run made.
TEST_F(InstallTest, ASecondInstallOverTheFirstKeepsListingWhatTheFirstInstalled) {
    Install();
    SetSetupKey("setup1", "OthCount", "0");
    SetSetupKey("setup1", "LnkCount", "0");
    SetSetupKey("setup1", "RegCount", "1");
    SetSetupKey("Reg1", "Value", "Path2");  // takes the number of the first one's Path
    SetSetupKey("setup1", "AppName", "Demo App 2.0");
    // The source text changes so that the file on disk shows which run wrote it. The second run
    // keeps the first one's readme.txt, yet the record goes on listing it because the earlier
    // record already did.
    WriteBytes(installerFolder() + "/Files/readme.txt", "New readme\n");
    Install();
    EXPECT_EQ(ReadBytes(dest() + "/readme.txt"), "Demo readme\n");  // Overwrite 0 keeps it
    // The tree's files again, then what only the first installation wrote,
    // all within the count: an uninstaller removes both installations.
    EXPECT_EQ(Section(record(), "files"), kGoldenFiles);
    EXPECT_EQ(Section(record(), "Ocx"),
              (std::vector<std::string>{"1=<root>/home/.local/share/DemoApp/plugin.ocx", "Count=1"}));
    EXPECT_EQ(Section(record(), "folders"),
              (std::vector<std::string>{"1=<root>/sys/opt/DemoApp/bin", "2=<root>/sys/opt/DemoApp/docs",
                                        "3=<root>/sys/opt/DemoApp/docs/more", "Count=3"}));
    EXPECT_EQ(Section(record(), "uninstall"),
              (std::vector<std::string>{"RegCount=4", "LinkText=Demo home page", "LinkUrl=https://example.org/demo",
                                        "AppName=Demo App 2.0"}));
    // The new run's value takes Reg1, and the earlier three follow in their old order as Reg2 to
    // Reg4, which gives the RegCount of 4 above. Path must move rather than be overwritten, or it
    // would stay in the registry after an uninstall.
    const std::vector<std::vector<std::string>> regs = {
        {"Root=HKEY_CURRENT_USER", "Key=Software\\Demo\\App", "Value=Path2"},
        {"Root=HKEY_CURRENT_USER", "Key=Software\\Demo\\App", "Value=Path"},
        {"Root=hkey_local_machine", "Key=Software\\Demo\\App", "Value=Runs"},
        {"Root=HKCU", "Key=Software\\Demo\\App", "Value=Magic"},
    };
    for (size_t n = 1; n <= regs.size(); ++n) EXPECT_EQ(Section(record(), "Reg" + std::to_string(n)), regs[n - 1]) << n;
    ExpectRecordCoversWhatIsInstalled();
}

// Separates two kinds of entry that are not carried out. A place this host lacks is passed over in
// silence, while an entry spoiled by an unusable destination is named as failed. The first half
// covers the former, the run with an empty destination the latter.
TEST_F(InstallTest, NothingIsWrittenWhereTheSetupNamesNoRealPlace) {
    // Folders this host does not have, relative places, an empty source
    // folder and an empty destination.
    SetSetupKey("setup1", "SourceFolder", "");
    SetSetupKey("setup1", "IniCount", "3");
    SetSetupKey("Ini1", "File", "%Windows%\\tarvos-test-win.ini");
    SetSetupKey("Ini2", "File", "tarvos-test-relative.ini");
    SetSetupKey("Ini3", "File", "%Dest%\\ok.ini");
    SetSetupKey("Ini3", "Section", "S");
    SetSetupKey("Ini3", "Value", "K");
    SetSetupKey("Ini3", "Data", "V");
    SetSetupKey("Oth1", "Dest", "%All Desktop%\\tarvos-test-notes.txt");
    SetSetupKey("Lnk1", "LinkName", "%Favorites%\\tarvos-test.lnk");
    Install();
    // These names at the root of the disk are where the files would land if an unknown folder were
    // expanded to nothing: %Windows%\tarvos-test-win.ini would become /tarvos-test-win.ini. The
    // relative name is looked for in the current folder for the same reason.
    EXPECT_FALSE(fs::exists("/tarvos-test-win.ini"));
    EXPECT_FALSE(fs::exists("tarvos-test-relative.ini"));
    EXPECT_FALSE(fs::exists("/tarvos-test-notes.txt"));
    EXPECT_FALSE(fs::exists("/tarvos-test.desktop"));
    EXPECT_EQ(ReadBytes(dest() + "/ok.ini"), "[S]\r\nK=V\r\n");
    // Of the two extra files only plugin.ocx has a place to go, and with no source folder there
    // are no tree files. It therefore becomes number 1, and the shortcut to %Favorites% takes no
    // number.
    EXPECT_EQ(Section(record(), "files"),
              (std::vector<std::string>{"1=<root>/home/.local/share/DemoApp/plugin.ocx", "Count=1"}));
    EXPECT_EQ(Section(record(), "folders"), (std::vector<std::string>{"Count=0"}));
    // A setup without a tree and places this host does not have: nothing
    // was to be written there, so nothing failed.
    EXPECT_EQ(progress_.failed, std::vector<std::string>{});

    // The files of the first half are removed, so that what is found afterwards can come only from
    // the run without a destination.
    fs::remove_all(dest());
    launcher_.calls.clear();
    Install("");
    EXPECT_FALSE(fs::exists(dest()));
    EXPECT_FALSE(fs::exists("/Uninstall.ini"));
    EXPECT_FALSE(fs::exists("/Uninstall.exe"));
    EXPECT_FALSE(fs::exists("/ok.ini"));
    // Registering plugin.ocx is the one call left, because that file goes to the user's data
    // folder and does not depend on the destination. The setup's own programs are not started, and
    // with no program folder to change to, the call runs in the folder the test was started in.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"start [regsvr32.exe] [/s] | in <cwd> | show 4 | wait"}));
    // The finish page says why the installation did not complete, and
    // names what was made of the destination there is not.
    EXPECT_EQ(progress_.failed,
              (std::vector<std::string>{"Папка установки «» — не полный путь (он начинается с «/»).",
                                        "%Dest%\\ok.ini", "HKEY_CURRENT_USER\\Software\\Demo\\App\\Path"}));
}

TEST_F(InstallTest, ADestinationThatIsNoFullPathInstallsNothingMadeOfIt) {
    const std::string cwd = fs::current_path().string();
    // The forms are an empty text, a relative name, a shell's home shorthand, a drive path and a
    // parent path with a backslash. None begins with "/", and none may be completed from the
    // current folder or the home folder.
    for (const std::string& typed : {std::string(), std::string("DemoApp"), std::string("~/DemoApp"),
                                     std::string("C:\\Apps\\DemoApp"), std::string("..\\DemoApp")}) {
        SCOPED_TRACE(typed);
        // The checks in this loop are mostly for absence, so what a former pass left in these
        // folders is wiped first, and the list of failures is emptied for the exact message below.
        fs::remove_all(home());
        fs::remove_all(root_ / "sys/var");
        progress_.failed.clear();
        Install(typed);
        // ASSERT, not EXPECT, because front() on an empty vector is undefined behaviour.
        ASSERT_FALSE(progress_.failed.empty()) << "a run that installed nothing did not complete";
        EXPECT_EQ(progress_.failed.front(),
                  "Папка установки «" + typed + "» — не полный путь (он начинается с «/»).");
        EXPECT_EQ(progress_.calls.back(), "finish");
        // No shortcut, registry value, INI file or uninstaller made of it.
        EXPECT_FALSE(fs::exists(home() + "/.local/share/applications/Demo App.desktop"));
        EXPECT_EQ(registry_.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Path"),
                  std::nullopt);
        EXPECT_FALSE(registry_.KeyExists(orvalis::RegistryStore::Root::LocalMachine,
                                         "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo_App_1_0"));
        // These are the names that would turn up beside the test if the typed text were used as a
        // relative path: "~/DemoApp" would make a folder called "~", and an empty destination
        // would leave Uninstall.ini and demo.ini lying loose.
        for (const char* name : {"DemoApp", "~", "C:", "Uninstall.ini", "demo.ini"}) {
            EXPECT_FALSE(fs::exists(cwd + "/" + name)) << name;
        }
        EXPECT_FALSE(fs::exists(root_ / "DemoApp"));
    }
}

// Listing fails for one folder, as for a folder the installing user may
// not read.
class UnlistableFolder : public orvalis::NoFollowFiles<orvalis::PosixFileSystem> {
public:
    explicit UnlistableFolder(std::string folder) : folder_(std::move(folder)) {}
    std::vector<Entry> ListFolder(const std::string& path) override {
        // The path is compared as text, so the folder must be given exactly as the installer
        // spells it, without a trailing separator. Folders below it need no case of their own, as
        // the walk learns of them only from this listing.
        if (path == folder_) throw orvalis::Error("Не удалось прочитать каталог \"" + path + "\": Permission denied");
        return NoFollowFiles::ListFolder(path);
    }

private:
    std::string folder_;
};

TEST_F(InstallTest, ASourceFolderThatIsMissingOrCannotBeListedIsNamed) {
    // A sub-folder the installing user cannot read: its files and its
    // folder are neither installed nor listed, and the page names it.
    const std::string docs = installerFolder() + "/Files/docs";
    SetSetupKey("Oth1", "Dest", "%Dest%\\notes.txt");  // not into the folder that fails
    UnlistableFolder files(docs);
    setup_ = LoadSetup("ru");
    // The installer is put together by hand so that it reads through the file system that fails
    // for docs. It takes part in the same checks as usual because the setup, the launcher, the
    // registry and the progress are still the fixture's.
    installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry_);
    installer_->Install(HostPath(setup_->Dest), progress_);
    // One entry stands for the whole branch. The files inside cannot be named, since a folder that
    // cannot be listed does not tell what it holds.
    EXPECT_EQ(progress_.failed, std::vector<std::string>{docs});
    EXPECT_FALSE(fs::exists(dest() + "/docs/guide.txt"));
    EXPECT_FALSE(fs::exists(dest() + "/docs/more"));
    EXPECT_EQ(Section(record(), "folders"), (std::vector<std::string>{"1=<root>/sys/opt/DemoApp/bin", "Count=1"}));
    ExpectRecordCoversWhatIsInstalled();

    // Permission bits do not hold back root, so the real case needs a process that has given up
    // its privileges, and only root can start one as another user. Under an ordinary account this
    // part is passed over.
    if (::geteuid() == 0) {
        // The same with real permissions, as a user who may not read it.
        ClearMachine();
        fs::remove_all(opt());
        fs::create_directories(opt());
        fs::create_directories(home());
        // The folders above the source must be open for reading and passing through, otherwise the
        // other user would fail before reaching docs, and the failure reported would be a
        // different one.
        for (const fs::path& path : {fs::path(root_.path()), fs::path(installerFolder()), fs::path(installerFolder() + "/Files")}) {
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
        fs::permissions(docs, fs::perms::owner_all);
        // The installing user must own the places written to. If these stayed root's, the copies
        // would fail as well and docs would no longer be the only failure.
        for (const std::string& path : {opt(), home()}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. Status 2 tells a failed change of identity from status 1, a wrong list of
            // failures.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            orvalis::NoFollowFileSystem userFiles;
            // The child has its own copy of memory, so nothing it records reaches the parent. It
            // judges its own list and passes the verdict through the exit status; _exit also keeps
            // it from running the parent's test clean-up on the shared folders.
            RecordingProgress progress;
            std::unique_ptr<TSetup> setup = LoadSetup("ru");
            TInstaller installer(*setup, userFiles, launcher_, registry_);
            installer.Install(HostPath(setup->Dest), progress);
            // A user may not write the machine's registry either; of the
            // files and folders, the unreadable one is the one failure.
            std::vector<std::string> places;
            for (const std::string& item : progress.failed) {
                // rfind with position 0 tests for a prefix. Entries under HKEY_LOCAL_MACHINE are
                // left out, the others are compared exactly.
                if (item.rfind("HKEY_LOCAL_MACHINE\\", 0) != 0) places.push_back(item);
            }
            ::_exit(places == std::vector<std::string>{docs} ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        fs::permissions(docs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unreadable folder is the one failure";
        EXPECT_TRUE(fs::exists(dest() + "/bin/demo.sh"));
        EXPECT_FALSE(fs::exists(dest() + "/docs"));
    }

    // A source folder that is not there at all.
    fs::remove_all(opt());
    fs::create_directories(opt());
    progress_.failed.clear();
    // %Installer% expands with its separator at the end, which is why no backslash stands before
    // Missing: the text becomes the installer's folder followed by /Missing, the very path the
    // failure list must hold.
    SetSetupKey("setup1", "SourceFolder", "%Installer%Missing");
    Install();
    EXPECT_EQ(progress_.failed, std::vector<std::string>{installerFolder() + "/Missing"});
}

// The destination lies in docs, a folder that is itself copied. If the walk took in what the run
// had just made, it would find installed inside docs and copy it into installed/docs/installed,
// and so on without end.
TEST_F(InstallTest, ADestinationInsideTheSourceIsNotCopiedIntoItself) {
    const std::string inner = installerFolder() + "/Files/docs/installed";
    Install(inner);
    // record() gives the path below the usual destination. Swapping its first dest().size()
    // characters for inner yields the record of this run, with the file name kept.
    EXPECT_EQ(Section(record().replace(0, dest().size(), inner), "folders"),
              (std::vector<std::string>{"1=<root>/installer/Files/docs/installed/bin",
                                        "2=<root>/installer/Files/docs/installed/docs",
                                        "3=<root>/installer/Files/docs/installed/docs/more", "Count=3"}));
    EXPECT_TRUE(fs::exists(inner + "/docs/more/faq.txt"));
    EXPECT_FALSE(fs::exists(inner + "/docs/installed"));
}

// Six programs are set up but four calls are expected. An unknown RunType drops a document opened
// through the shell, whereas a program started directly still runs with show 0. The entry with an
// empty File starts nothing.
TEST_F(InstallTest, ProgramsAndRunTypes) {
    SetSetupKey("setup1", "ExeCount", "6");
    const char* sections[][4] = {
        // File, Shell, RunType, Wait
        {"%Dest%\\readme.txt", "1", "Maximize", "1"},
        {"%Dest%\\readme.txt", "1", "bogus", "0"},
        {"https://example.org/a\\b", "1", "HIDE", "0"},
        {"\"%Dest%\\bin\\demo.sh\" \"two words\" %Dest%\\x", "0", "bogus", "0"},
        {"xterm -e top", "0", "MINIMIZE", "1"},
        {"", "0", "normal", "0"},
    };
    for (int n = 0; n < 6; ++n) {
        const std::string section = "Exe" + std::to_string(n + 1);
        SetSetupKey(section, "File", sections[n][0]);
        SetSetupKey(section, "Shell", sections[n][1]);
        SetSetupKey(section, "RunType", sections[n][2]);
        SetSetupKey(section, "Wait", sections[n][3]);
    }
    // Without extra files there is no plugin.ocx to register, so the list below holds nothing but
    // the setup's own programs.
    SetSetupKey("setup1", "OthCount", "0");
    Install();
    // The run types show as numbers: Maximize is 3, HIDE is 0 and MINIMIZE is 6, whatever the case
    // of the letters. Wait takes effect for xterm but leaves no mark on the opened readme.txt,
    // although both ask for it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "open <root>/sys/opt/DemoApp/readme.txt | in <root>/sys/opt/DemoApp | show 3",
                           "open https://example.org/a\\b | in  | show 0",
                           "start [<root>/sys/opt/DemoApp/bin/demo.sh] [two words] [<root>/sys/opt/DemoApp/x] | in "
                           "<root>/sys/opt/DemoApp/bin | show 0",
                           // The current folder stays where the last program left it.
                           "start [xterm] [-e] [top] | in <root>/sys/opt/DemoApp/bin | show 6 | wait",
                       }));
}

// Every file below folder that is not what it should be: a temporary file
// left over or a file of no bytes.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The regular-file test must come before the size, as file_size is not defined for a
        // folder. Counting empty files as leftovers works because none of the installed files is
        // meant to be empty; adding an empty one to the sample would break the tests that call
        // this.
        if (name.find(".tmp-") != std::string::npos || (entry.is_regular_file() && entry.file_size() == 0)) {
            out.push_back(entry.path().string());
        }
    }
    return out;
}

// A copy must not touch the old file until the new one is complete. With three bytes to spare the
// first write already breaks off, so a target opened for writing in place would end up cut short.
// The uninstaller is held to the same rule as the tree files.
TEST_F(InstallTest, AFailedCopyKeepsTheFileThatWasThere) {
    SetSetupKey("setup1", "Overwrite", "1");
    const std::vector<std::string> kept = {"readme.txt", "docs/guide.txt", "bin/demo.sh", "Uninstall.exe"};
    for (const std::string& name : kept) WriteBytes(dest() + "/" + name, "old " + name);
    // The disk is full: a few bytes more, then every write fails.
    files_.FailWritesAfter(3);
    Install();
    files_.Heal();
    for (const std::string& name : kept) {
        EXPECT_EQ(ReadBytes(dest() + "/" + name), "old " + name) << name;
        // The finish page names it: the installation did not complete.
        EXPECT_NE(std::find(progress_.failed.begin(), progress_.failed.end(), dest() + "/" + name),
                  progress_.failed.end())
            << name;
    }
    EXPECT_EQ(Leftovers(root_.path()), std::vector<std::string>{}) << "no partial file anywhere";
    EXPECT_FALSE(fs::exists(dest() + "/demo.png")) << "a new file is whole or missing";
    // The installation went on to its end.
    EXPECT_EQ(progress_.calls.back(), "finish");
    // The failed copies do not stop the later phases: the same three programs are started as after
    // a complete installation.
    EXPECT_EQ(Calls().size(), 3u);
}

// The installation is cut short at nine points on two kinds of machine, eighteen runs in all. In
// each, whatever reached the disk must be listed in a record that is there too, and whatever did
// not must be named as failed.
TEST_F(InstallTest, AFailedInstallationSaysSoAndItsRecordListsWhatIsInstalled) {
    // The disk fills up at every point of a fresh installation in turn, on
    // a machine whose registry holds nothing, and on one where two of the
    // values stand already.
    for (const bool usersValuesThere : {false, true})
    for (const std::uint64_t budget : {0, 10, 30, 60, 200, 600, 1200, 2000, 4000}) {
        SCOPED_TRACE("bytes before the disk is full: " + std::to_string(budget) +
                     (usersValuesThere ? ", the user's values there" : ""));
        ClearMachine();
        // The values put in place beforehand are handed to the checks below, so that they can be
        // told from the installation's own. The map is empty on the machine whose registry holds
        // nothing.
        const auto usersValues = usersValuesThere ? PutUsersValues() : std::map<std::string, orvalis::RegistryStore::Value>();
        progress_.calls.clear();
        progress_.failed.clear();
        files_.FailWritesAfter(budget);
        Install();
        files_.Heal();
        EXPECT_EQ(Leftovers(root_.path()), std::vector<std::string>{}) << "no partial file anywhere";
        EXPECT_EQ(progress_.calls.back(), "finish");

        // Every tree file is either installed whole or named on the finish
        // page (itself or its folder).
        const std::vector<std::string>& failed = progress_.failed;
        for (const std::string& name : kTreeFiles) {
            const std::string target = dest() + "/" + name;
            const bool named = std::find(failed.begin(), failed.end(), target) != failed.end();
            if (fs::exists(target)) {
                EXPECT_EQ(ReadBytes(target), ReadBytes(installerFolder() + "/Files/" + name)) << name;
                EXPECT_FALSE(named) << name;
            } else {
                bool folderNamed = false;
                // Climbs from the file towards the destination, because a folder that could not be
                // made is named in place of its files. For docs/more/faq.txt it looks for
                // docs/more, then docs, and stops there: the destination is no longer than itself.
                for (std::string folder = FolderPart(target); folder.size() > dest().size(); folder = FolderPart(folder)) {
                    folderNamed = folderNamed || std::find(failed.begin(), failed.end(), folder) != failed.end();
                }
                EXPECT_TRUE(named || folderNamed) << name << " is missing but not named";
            }
        }
        // Whatever is installed, the record on disk lists it.
        if (!InstalledFiles().empty()) {
            // Installed files without a record could not be uninstalled, so this stops the test.
            // The reverse is allowed: a record may be there with no file yet installed.
            ASSERT_TRUE(fs::exists(record()));
        }
        if (fs::exists(record())) {
            EXPECT_EQ(orvalis::IniFile(record()).ReadString("uninstall", "AppName", "<none>"), "Demo App 1.0");
            ExpectRecordCoversWhatIsInstalled(usersValues);
        } else {
            // With no record no value is written that it would have to list.
            ExpectRecordCoversTheValues(usersValues);
        }
        // The largest budget may be enough for the whole installation, so no failure is demanded
        // there. All smaller ones must report one.
        if (budget < 4000) {
            EXPECT_FALSE(failed.empty()) << "a full disk fails something";
        }
    }
}

// The record is written anew on each run, so the danger is losing the good one from before. With
// no byte to spare the second run must leave the first one's record as it was, byte for byte, and
// name it as the last of its failures.
TEST_F(InstallTest, ARecordThatCannotBeWrittenLeavesTheOldOneWhole) {
    Install();
    ASSERT_EQ(progress_.failed, std::vector<std::string>{});
    const std::string before = ReadBytes(record());
    progress_.calls.clear();
    progress_.failed.clear();
    files_.FailWritesAfter(0);
    Install();
    files_.Heal();
    EXPECT_EQ(ReadBytes(record()), before);
    ASSERT_FALSE(progress_.failed.empty());
    EXPECT_EQ(progress_.failed.back(), record());
}

// The record on disk is written before the end of the run and once more at the end. When that last
// write fails, the one already there must suffice: it has to cover this run's files and, over an
// earlier installation, also what only the earlier one made.
TEST_F(InstallTest, AFailedLastWriteOfTheRecordLeavesOneThatListsEverythingInstalled) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier installation's record" : "a fresh installation");
        ClearMachine();
        progress_.failed.clear();
        if (earlier) {
            // The earlier installation put its notes elsewhere and had a
            // second shortcut: this one writes neither.
            SetSetupKey("Oth1", "Dest", "%Dest%\\docs\\old-notes.txt");
            SetSetupKey("setup1", "LnkCount", "2");
            SetSetupKey("Lnk2", "LinkName", "%Programs%\\Old Demo.lnk");
            SetSetupKey("Lnk2", "FileName", "%Dest%\\bin\\demo.sh");
            // The hook that fills the disk is not set yet, so the earlier installation completes
            // and leaves a full record to build on.
            Install();
            ASSERT_EQ(progress_.failed, std::vector<std::string>{});
            SetSetupKey("Oth1", "Dest", "%Dest%\\docs\\notes.txt");
            SetSetupKey("setup1", "LnkCount", "1");
        }
        // The disk fills up when the programs are started: everything is
        // installed, the uninstaller and the record's last write fail.
        progress_.onMessage = [this](int messages) {
            if (messages == 11) files_.FailWritesAfter(0);
        };
        // The earlier installation has already counted its messages. Without starting from zero
        // the hook would fire at the wrong point or not at all.
        progress_.messages = 0;
        progress_.failed.clear();
        Install();
        files_.Heal();
        progress_.onMessage = nullptr;
        ASSERT_NE(std::find(progress_.failed.begin(), progress_.failed.end(), record()), progress_.failed.end());
        for (const std::string& name : kTreeFiles) EXPECT_TRUE(fs::exists(dest() + "/" + name)) << name;
        ExpectRecordCoversWhatIsInstalled();
        if (earlier) {
            const std::vector<std::string> files = Listed("files");
            for (const std::string& old : {dest() + "/docs/old-notes.txt",
                                           home() + "/.local/share/applications/Old Demo.desktop"}) {
                // The old files must really be on disk, otherwise their place in the record would
                // prove nothing about removing them.
                ASSERT_TRUE(fs::exists(old)) << old;
                EXPECT_NE(std::find(files.begin(), files.end(), old), files.end()) << old;
            }
        }
    }
}

// A file system whose n-th write ends the process (kill -9) half-way through.
class KillingFiles : public orvalis::FaultyFileSystem {
public:
    explicit KillingFiles(int killAt) : killAt_(killAt) {}

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        if (++writes_ == killAt_) {
            FaultyFileSystem::WriteAll(fd, path, data, size / 2);
            ::kill(::getpid(), SIGKILL);
        }
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }

private:
    int killAt_;
    int writes_ = 0;
};

// Each pass installs in a child that dies one write later than the last, then checks in the parent
// that the record left behind is enough to remove what was installed. This holds only if a file is
// listed before it is put in place, so the order of those writes must be kept.
TEST_F(InstallTest, AnInstallationKilledAnywhereLeavesARecordThatRemovesIt) {
    SetSetupKey("setup1", "IniCount", "0");  // INI values are no files of the record
    int kills = 0;
    // The first write is the record's own: before it, nothing but the
    // destination folder has been made.
    for (int killAt = 2; killAt < 100; ++killAt) {
        SCOPED_TRACE("killed in write " + std::to_string(killAt));
        ClearMachine();
        // The kill must strike a child, as it would end the test program otherwise. Both processes
        // see the same folders on disk, which is how the parent inspects the result.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            orvalis::NoFollowFiles<KillingFiles> files(killAt);
            std::unique_ptr<TSetup> setup = LoadSetup("ru");
            TInstaller installer(*setup, files, launcher_, registry_);
            installer.Install(HostPath(setup->Dest), progress_);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit means killAt lies beyond the last write, so larger numbers would bring
        // nothing new. The bound of 100 in the loop merely keeps it finite.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            break;  // the whole installation took fewer writes
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;
        ASSERT_TRUE(fs::exists(record()));
        ExpectRecordCoversWhatIsInstalled();

        UninstallByTheRecord();
        EXPECT_FALSE(fs::exists(dest())) << (fs::exists(dest()) ? ::testing::PrintToString(Tree(dest())) : "");
        std::vector<std::string> left;
        // The walk needs a folder that exists: a run killed early may not have made the home
        // folder, and then the folder above the destination is searched instead.
        for (const auto& entry : fs::recursive_directory_iterator(fs::exists(home()) ? home() : opt())) {
            const std::string path = entry.path().string();
            if (entry.is_regular_file() && path.rfind(home() + "/.local/state/", 0) != 0) left.push_back(path);
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "left behind by the run";
    }
    // Guards the loop itself. If the child finished at once, the checks above would never run and
    // the test would pass without having tested anything.
    EXPECT_GE(kills, 8);
}

// The destination is a proper full path but cannot be made. Each kind of entry is given a form
// that uses %Dest% in its source, target, data or arguments, and none of them may be carried out
// with the folder missing or put in as an empty text.
TEST_F(InstallTest, WithADestinationThatCannotBeMadeNothingMadeOfItIsWrittenAnywhere) {
    // An earlier INI file elsewhere, values, a shortcut's arguments and
    // target, extra files from and to the destination.
    const std::string oldIni = home() + "/.local/share/old.ini";
    const std::string oldText = "[Paths]\r\nHome=/home/u/OldApp\r\nBin=/home/u/OldApp/bin\r\n";
    WriteBytes(oldIni, oldText);
    SetSetupKey("Ini1", "File", "%AppData%\\old.ini");
    SetSetupKey("Ini1", "Section", "Paths");
    SetSetupKey("Ini1", "Value", "Home");
    SetSetupKey("Ini1", "Data", "%Dest%");
    SetSetupKey("Ini2", "File", "%AppData%\\old.ini");
    SetSetupKey("Ini2", "Section", "Paths");
    SetSetupKey("Ini2", "Value", "Bin");
    SetSetupKey("Ini2", "Data", "%Dest%\\bin");
    SetSetupKey("setup1", "IniCount", "3");
    SetSetupKey("Ini3", "File", "%Dest%\\demo.ini");
    SetSetupKey("Ini3", "Section", "Main");
    SetSetupKey("Ini3", "Value", "Lang");
    SetSetupKey("Ini3", "Data", "%Lang%");
    // With %Dest% taken as empty the source would become /etc/hostname, a file many hosts have,
    // and the copy would succeed. Naming such a file makes the mistake visible in the user's data
    // folder.
    SetSetupKey("Oth1", "Source", "%Dest%\\etc\\hostname");
    SetSetupKey("Oth1", "Dest", "%AppData%\\DemoApp\\hostname");
    SetSetupKey("Oth2", "Source", "%Installer%extras\\notes.txt");
    SetSetupKey("Oth2", "Dest", "%Dest%\\tarvos-test-notes.txt");
    SetSetupKey("Oth2", "Ocx", "0");
    SetSetupKey("setup1", "LnkCount", "3");
    const char* links[][3] = {
        // LinkName, FileName, Arg
        {"%Programs%\\Start.lnk", "/bin/sh", "%Dest%\\start.sh"},
        {"%Programs%\\Run.lnk", "%Dest%\\bin\\demo.sh", ""},
        {"%Dest%\\Here.lnk", "/bin/sh", ""},
    };
    for (int n = 0; n < 3; ++n) {
        const std::string section = "Lnk" + std::to_string(n + 1);
        SetSetupKey(section, "LinkName", links[n][0]);
        SetSetupKey(section, "FileName", links[n][1]);
        SetSetupKey(section, "Arg", links[n][2]);
        SetSetupKey(section, "WorkFolder", "");
        SetSetupKey(section, "Icon", "");
    }
    // A file of that name stands where the destination would be made.
    WriteBytes(dest(), "a file");
    Install();

    // Had the values been written with an empty destination, the earlier program's Home and Bin
    // would now be "" and "/bin". The text must be the same to the byte.
    EXPECT_EQ(ReadBytes(oldIni), oldText);
    EXPECT_FALSE(fs::exists(home() + "/.local/share/DemoApp/hostname"));
    EXPECT_FALSE(fs::exists("/tarvos-test-notes.txt"));
    EXPECT_EQ(Tree(home() + "/.local/share/applications"), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(dest()), "a file");
    EXPECT_EQ(registry_.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Path"),
              std::nullopt);
    // What is made of no destination is named where it was to go.
    EXPECT_EQ(Rooted(progress_.failed),
              (std::vector<std::string>{"<root>/sys/opt/DemoApp",
                                        "<root>/home/.local/share/DemoApp/hostname",
                                        "%Dest%\\tarvos-test-notes.txt",
                                        "<root>/home/.local/share/old.ini",
                                        "<root>/home/.local/share/old.ini",
                                        "%Dest%\\demo.ini",
                                        "HKEY_CURRENT_USER\\Software\\Demo\\App\\Path",
                                        "<root>/home/.local/share/applications/Start.desktop",
                                        "<root>/home/.local/share/applications/Run.desktop",
                                        "%Dest%\\Here.lnk"}));
    EXPECT_EQ(progress_.calls.back(), "finish");
}

// The record is stored in code page 1251, so a path with a letter it lacks, here "ü", could not be
// read back and its files not be removed. The run refuses such a destination before making any
// folder.
TEST_F(InstallTest, ADestinationCodePage1251CannotSpellIsNamedAndNothingGoesThere) {
    const std::string typed = opt() + "/Müller/DemoApp";
    Install(typed);
    EXPECT_FALSE(fs::exists(opt() + "/Müller"));
    EXPECT_FALSE(fs::exists(home() + "/.local/share/applications/Demo App.desktop"));
    ASSERT_FALSE(progress_.failed.empty());
    EXPECT_EQ(progress_.failed.front(),
              "В имени папки установки «" + typed +
                  "» есть символ, которого нет в кодовой странице 1251, в которой сохраняется журнал удаления.");
    EXPECT_EQ(progress_.calls.back(), "finish");

    // Cyrillic letters are the code page's own: such a folder installs.
    const std::string cyrillic = opt() + "/Программы/DemoApp";
    progress_.failed.clear();
    Install(cyrillic);
    EXPECT_EQ(progress_.failed, std::vector<std::string>{});
    // Reads the path back through the record, so the Cyrillic letters have to survive the way into
    // the code page and out again. Entry 5 is readme.txt, the last of the tree files.
    EXPECT_EQ(orvalis::IniFile(cyrillic + "/Uninstall.ini").ReadString("files", "5", ""), cyrillic + "/readme.txt");
}

// A count in an earlier record may be anything, so entries are found by the sections and keys
// present instead of by counting up to it. The two counts that fit a signed 32-bit integer admit
// the old entries; the one too large for it and the negative one admit none.
TEST_F(InstallTest, AnEarlierRecordIsReadByWhatItHoldsWhateverItsCountsSay) {
    for (const char* count : {"2147483647", "2147483646", "99999999999", "-5"}) {
        SCOPED_TRACE(std::string("counts of ") + count);
        ClearMachine();
        progress_.failed.clear();
        const std::string old = dest() + "/old.txt";
        // The record is planted with numbers that test the bounds: "07" is not how 7 is written,
        // Reg9 follows a gap and Reg0 lies below the first number. Of these only Reg9 is taken
        // over.
        WriteIni(record(), {"[files]", "1=" + old, "07=" + dest() + "/padded.txt", std::string("Count=") + count,
                            "[folders]", "1=" + dest() + "/olddir", std::string("Count=") + count, "[Ocx]",
                            std::string("Count=") + count, "[uninstall]", std::string("RegCount=") + count, "[Reg9]",
                            "Root=HKEY_CURRENT_USER", "Key=Software\\Old", "Value=Gone", "[Reg0]",
                            "Root=HKEY_CURRENT_USER", "Key=Software\\Old", "Value=Zero"});
        // A hang would end the child; the parent then fails instead of hanging.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(30);
            std::unique_ptr<TSetup> setup = LoadSetup("ru");
            TInstaller installer(*setup, files_, launcher_, registry_);
            installer.Install(HostPath(setup->Dest), progress_);
            ::_exit(progress_.failed.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the installation did not end";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const bool counted = std::string(count) != "-5" && std::string(count) != "99999999999";
        // The keys in the file's order: the earlier record's first, "07"
        // (no number's own spelling) left as it was.
        std::vector<std::string> files = {kGoldenFiles[0], "07=<root>/sys/opt/DemoApp/padded.txt",
                                          counted ? "Count=9" : "Count=8"};
        files.insert(files.end(), kGoldenFiles.begin() + 1, kGoldenFiles.end() - 1);
        if (counted) files.push_back("9=<root>/sys/opt/DemoApp/old.txt");
        EXPECT_EQ(Section(record(), "files"), files);
        EXPECT_EQ(Section(record(), "uninstall").front(), counted ? "RegCount=4" : "RegCount=3");
        // The run writes three values of its own, so the one from Reg9 closes up to Reg4. With a
        // count that admits nothing, there is no such section.
        EXPECT_EQ(Section(record(), "Reg4"), counted ? (std::vector<std::string>{"Root=HKEY_CURRENT_USER",
                                                                                 "Key=Software\\Old", "Value=Gone"})
                                                     : std::vector<std::string>{});
    }
}

TEST_F(InstallTest, TheTemporariesOfAnInterruptedRunAreRemovedByTheNextRunIntoTheirFolder) {
    // A process that has ended: its temporaries can only be left over.
    const std::string dead = std::to_string(orvalis::test::EndedProcessId());
    const std::string self = std::to_string(::getpid());
    const std::string menu = home() + "/.local/share/applications";
    struct Case {
        std::string path;
        bool stays;
    };
    // A leftover is removed only if its name is a dot, a file name, ".tmp-", the number of a
    // process that has ended, a hyphen and a number, with nothing after it. The cases that stay
    // each break one of these conditions, or lie outside the folders the run writes to.
    const Case cases[] = {
        {dest() + "/.readme.txt.tmp-" + dead + "-3", false},
        {dest() + "/.Uninstall.ini.tmp-" + dead + "-0", false},
        {dest() + "/docs/more/.faq.txt.tmp-" + dead + "-12", false},
        {dest() + "/.gone.bin.tmp-" + dead + "-1", false},  // of a file this run does not write
        {menu + "/.Demo App.desktop.tmp-" + dead + "-2", false},
        {home() + "/.local/share/DemoApp/.plugin.ocx.tmp-" + dead + "-4", false},
        {dest() + "/.readme.txt.tmp-1-3", true},             // its process still runs
        {dest() + "/.readme.txt.tmp-" + self + "-7", true},  // this process's own
        {dest() + "/.readme.txt.tmp-" + dead + "-3.bak", true},
        {dest() + "/.readme.txt.tmp-" + dead, true},
        {dest() + "/.readme.txt.tmp-" + dead + "-x", true},
        {dest() + "/readme.txt.tmp-" + dead + "-3", true},
        {dest() + "/.tmp-" + dead + "-3", true},
        {opt() + "/.other.tmp-" + dead + "-3", true},  // a folder the run does not write to
    };
    for (const Case& c : cases) WriteBytes(c.path, "partial");
    Install();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
    EXPECT_EQ(progress_.failed, std::vector<std::string>{});
}

// The linked file carries a file entry, a count of 99 and a value in [Main]. If either link were
// read as an earlier file, the record would list /etc/passwd for removal or demo.ini would take
// over Secret.
TEST_F(InstallTest, TheRecordAndIniFilesThatAreLinksAreReplacedNotRead) {
    const std::string outside = root_ / "outside";
    WriteBytes(outside + "/old.ini", "[files]\r\n99=/etc/passwd\r\nCount=99\r\n[Main]\r\nSecret=1\r\n");
    fs::create_directories(dest());
    fs::create_symlink(outside + "/old.ini", record());
    fs::create_symlink(outside + "/old.ini", dest() + "/demo.ini");
    Install();
    EXPECT_EQ(ReadBytes(outside + "/old.ini"), "[files]\r\n99=/etc/passwd\r\nCount=99\r\n[Main]\r\nSecret=1\r\n");
    EXPECT_FALSE(fs::is_symlink(record()));
    EXPECT_EQ(Section(record(), "files"), kGoldenFiles);
    EXPECT_EQ(ReadBytes(dest() + "/demo.ini"), "[Main]\r\nHome=" + dest() + "\r\nLanguage=ru\r\n");
}

// Links to files and links to folders are treated differently. A link where a file goes is
// replaced by the file, as that leaves its target untouched; a link where a folder goes is neither
// followed nor replaced, so what belongs inside is not installed.
TEST_F(InstallTest, LinksPlantedInTheDestinationAreReplacedNeverWrittenThrough) {
    SetSetupKey("setup1", "Overwrite", "1");
    const std::string outside = root_ / "outside";
    WriteBytes(outside + "/victim.txt", "victim");
    WriteBytes(outside + "/program", "program");
    fs::create_directories(outside + "/folder");
    fs::create_directories(dest());
    fs::create_directories(home() + "/.local/share/applications");
    fs::create_symlink(outside + "/victim.txt", dest() + "/readme.txt");
    fs::create_symlink(outside + "/program", dest() + "/Uninstall.exe");
    fs::create_symlink(outside + "/folder", dest() + "/docs");
    fs::create_symlink(outside + "/victim.txt", home() + "/.local/share/applications/Demo App.desktop");
    fs::create_symlink(outside + "/victim.txt", dest() + "/demo.ini");
    Install();
    // The whole outside folder is compared, contents included, so both a changed file and one
    // added through the docs link would show.
    EXPECT_EQ(Tree(outside), (std::vector<std::string>{"folder/", "program = program", "victim.txt = victim"}));
    for (const std::string& file : {dest() + "/readme.txt", dest() + "/Uninstall.exe", dest() + "/demo.ini",
                                    home() + "/.local/share/applications/Demo App.desktop"}) {
        EXPECT_FALSE(fs::is_symlink(file)) << file;
    }
    EXPECT_EQ(ReadBytes(dest() + "/readme.txt"), "Demo readme\n");
    // The linked folder and its files, of the tree or extra, are neither
    // copied nor recorded, and the finish page names them.
    EXPECT_EQ(Section(record(), "files"),
              (std::vector<std::string>{kGoldenFiles[0], kGoldenFiles[1], "3=<root>/sys/opt/DemoApp/readme.txt",
                                        "4=<root>/home/.local/share/DemoApp/plugin.ocx",
                                        "5=<root>/home/.local/share/applications/Demo App.desktop", "Count=5"}));
    EXPECT_EQ(Section(record(), "folders"), (std::vector<std::string>{"1=<root>/sys/opt/DemoApp/bin", "Count=1"}));
    EXPECT_EQ(Rooted(progress_.failed), (std::vector<std::string>{"<root>/sys/opt/DemoApp/docs",
                                                                  "<root>/sys/opt/DemoApp/docs/notes.txt"}));
}

// Another user's: an account that is neither the one running nor root.
constexpr uid_t kOtherUser = 65534;

// lchown changes the link itself, where chown would change what it points to. The ASSERT inside
// returns from this helper alone, so a caller runs on after a failure, though the test is marked
// as failed.
void OwnedByOtherUser(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

// The same links and folders are tried twice, first owned by another user and then by the one
// installing. Nothing but the owner changes, so the two results show that ownership decides
// whether a path through them is used.
TEST_F(InstallTest, LinksAndFoldersAnotherUserPlantedOnThePathAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    // The other user's folder, where nothing may arrive.
    const std::string theirs = root_ / "theirs";
    fs::create_directories(theirs);
    OwnedByOtherUser(theirs);
    // Above the destination: the folder that holds it is their link.
    fs::rename(opt(), root_ / "sys/real-opt");
    fs::create_symlink(theirs, opt());
    OwnedByOtherUser(opt());
    // In the temporary folder, which everybody may write to: a link to their
    // folder, a folder of theirs and a link where an INI file goes.
    const std::string temp = root_ / "tmp";
    // All may write here but, with the sticky bit, only the owner may remove an entry, as in a
    // system's usual temporary folder. That is why t-ini must be left in place instead of being
    // replaced.
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(theirs, temp + "/t-extra");
    OwnedByOtherUser(temp + "/t-extra");
    fs::create_directories(temp + "/t-dir");
    OwnedByOtherUser(temp + "/t-dir");
    fs::create_symlink(theirs + "/victim.ini", temp + "/t-ini");
    OwnedByOtherUser(temp + "/t-ini");
    SetSetupKey("Oth1", "Dest", "%Temp%\\t-extra\\notes.txt");
    SetSetupKey("Oth2", "Dest", "%Temp%\\t-dir\\plugin.ocx");
    SetSetupKey("Ini1", "File", "%Temp%\\t-ini");
    SetSetupKey("Ini2", "File", "%Temp%\\t-dir\\x.ini");
    SetSetupKey("setup1", "LnkCount", "0");
    // Typed in the destination box (the proposed one would avoid the link).
    Install(dest());

    EXPECT_TRUE(fs::is_empty(theirs)) << "nothing written through their links";
    EXPECT_TRUE(fs::is_empty(temp + "/t-dir")) << "nothing written into their folder";
    EXPECT_TRUE(fs::is_symlink(temp + "/t-ini")) << "their entry in a shared folder is left alone";
    EXPECT_TRUE(fs::is_empty(root_ / "sys/real-opt"));
    // Nothing goes into a destination that could not be made: neither the
    // uninstaller nor its record is tried there.
    EXPECT_EQ(Rooted(progress_.failed),
              (std::vector<std::string>{"<root>/sys/opt/DemoApp", "<root>/tmp/t-extra/notes.txt",
                                        "<root>/tmp/t-dir/plugin.ocx", "<root>/tmp/t-ini", "<root>/tmp/t-dir/x.ini",
                                        "HKEY_CURRENT_USER\\Software\\Demo\\App\\Path"}));

    // The same places made by the installing user are theirs to use.
    for (const std::string& path : {opt(), temp + "/t-extra", temp + "/t-dir", temp + "/t-ini"}) {
        // The links now belong to root, the installing user. Their target is made anew below, so
        // that it too is root's and empty before the second run.
        ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0) << path;
    }
    fs::remove_all(theirs);
    fs::create_directories(theirs);
    progress_.calls.clear();
    progress_.failed.clear();
    Install(dest());
    EXPECT_EQ(progress_.failed, std::vector<std::string>{});
    // Now the paths are followed: notes.txt arrives through t-extra, and the destination itself
    // through the link that stands in for opt. An INI file's link is an exception and gives way to
    // a real file even when it is the user's own.
    EXPECT_EQ(ReadBytes(theirs + "/notes.txt"), "Notes\n");
    EXPECT_TRUE(fs::exists(temp + "/t-dir/plugin.ocx"));
    EXPECT_TRUE(fs::exists(root_ / "theirs/DemoApp/readme.txt"));
    EXPECT_FALSE(fs::is_symlink(temp + "/t-ini")) << "an INI file's link is replaced";
}

// A shortcut is made if what it needs can be worked out. An address needs no folder, a program in
// the destination needs the destination, and a target below a folder unknown to this host is left
// out without a guess.
TEST_F(InstallTest, ShortcutsToAddressesAndToPlacesThatAreNotHere) {
    SetSetupKey("setup1", "LnkCount", "3");
    SetSetupKey("setup1", "OthCount", "0");
    const char* links[][3] = {
        // LinkName, FileName, WorkFolder
        {"%Programs%\\Site.lnk", "https://example.invalid/docs//page?a=1", ""},
        {"%Programs%\\Run.lnk", "%Dest%\\bin\\demo.sh", "%Dest%"},
        {"%Programs%\\Fonts.lnk", "%Common Files%\\fonts.sh", ""},
    };
    for (int n = 0; n < 3; ++n) {
        const std::string section = "Lnk" + std::to_string(n + 1);
        SetSetupKey(section, "LinkName", links[n][0]);
        SetSetupKey(section, "FileName", links[n][1]);
        SetSetupKey(section, "WorkFolder", links[n][2]);
        SetSetupKey(section, "Arg", "");
        SetSetupKey(section, "Icon", "");
    }
    const std::string menu = home() + "/.local/share/applications/";
    Install();
    // The double slash inside the address is kept, since path clean-up must not touch it. No Path
    // line is written, as WorkFolder is empty.
    EXPECT_EQ(ReadBytes(menu + "Site.desktop"),
              "[Desktop Entry]\nType=Application\nName=Site\nExec=xdg-open \"https://example.invalid/docs//page?a=1\"\n");
    EXPECT_TRUE(fs::exists(menu + "Run.desktop"));
    EXPECT_FALSE(fs::exists(menu + "Fonts.desktop")) << "a target in a folder this host lacks";

    // No destination: a shortcut and a registry value made of it are not made.
    fs::remove_all(home());
    progress_.failed.clear();
    Install("");
    EXPECT_TRUE(fs::exists(menu + "Site.desktop"));
    EXPECT_FALSE(fs::exists(menu + "Run.desktop"));
    EXPECT_EQ(registry_.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Path"),
              std::nullopt);
    EXPECT_TRUE(registry_.GetValue(orvalis::RegistryStore::Root::LocalMachine, "Software\\Demo\\App", "Runs"));
}

// The count is the largest signed 32-bit number and the two sections lie on either side of it.
// Stepping through the numbers one by one would take over two thousand million look-ups, and a
// counter of that type would overflow at the end.
TEST_F(InstallTest, OnlyTheActionSectionsPresentAreVisitedWhateverTheirNumbers) {
    orvalis::PrivateProfile setup(installerFolder() + "/setup.ei1");
    setup.EraseSection("Oth1");
    setup.EraseSection("Oth2");
    SetSetupKey("setup1", "OthCount", "2147483647");
    SetSetupKey("Oth2147483647", "Source", "%Installer%extras\\notes.txt");
    SetSetupKey("Oth2147483647", "Dest", "%Dest%\\far.txt");
    SetSetupKey("Oth2147483648", "Source", "%Installer%extras\\notes.txt");
    SetSetupKey("Oth2147483648", "Dest", "%Dest%\\beyond.txt");
    Install();
    EXPECT_EQ(ReadBytes(dest() + "/far.txt"), "Notes\n");
    EXPECT_FALSE(fs::exists(dest() + "/beyond.txt")) << "past the count";
    // The five tree files come first, so this extra file is the sixth entry, at index 5. Its
    // number in the record has nothing to do with its number in the setup.
    EXPECT_EQ(Section(record(), "files")[5], "6=<root>/sys/opt/DemoApp/far.txt");
    EXPECT_EQ(progress_.calls.back(), "finish");
}

TEST_F(InstallTest, ShortcutsToTheProgramsMenuOnAFreshAccount) {
    // Nothing below the home folder yet: the extra files would make
    // ~/.local/share on their way.
    SetSetupKey("setup1", "OthCount", "0");
    ASSERT_FALSE(fs::exists(home() + "/.local"));
    Install();
    EXPECT_TRUE(fs::is_regular_file(home() + "/.local/share/applications/Demo App.desktop"));
    // Five tree files and the shortcut make six; the two extra files are switched off.
    EXPECT_EQ(Section(record(), "files").back(), "Count=6");
}

// What a shortcut starts depends on what is found at its target, so shortcuts have to be made
// after the files are in place. Before that, readme.txt and docs would be missing too and would be
// written as programs, like the last case here.
TEST_F(InstallTest, ShortcutsToDocumentsAndFoldersOpenThem) {
    SetSetupKey("setup1", "LnkCount", "4");
    const char* links[][3] = {
        // LinkName, FileName, Arg
        {"%Programs%\\Demo App.lnk", "%Dest%\\bin\\demo.sh", "--config \"%Dest%\\demo.ini\""},
        {"%Programs%\\Readme.lnk", "%Dest%\\readme.txt", "ignored"},
        {"%Programs%\\Docs.lnk", "%Dest%\\docs", ""},
        {"%Programs%\\Missing.lnk", "%Dest%\\bin\\later.sh", "-x"},
    };
    for (int n = 0; n < 4; ++n) {
        const std::string section = "Lnk" + std::to_string(n + 1);
        SetSetupKey(section, "LinkName", links[n][0]);
        SetSetupKey(section, "FileName", links[n][1]);
        SetSetupKey(section, "Arg", links[n][2]);
        SetSetupKey(section, "WorkFolder", "%Dest%");
        SetSetupKey(section, "Icon", "");
    }
    Install();
    const std::string menu = home() + "/.local/share/applications/";
    const std::string kDir = "Path=<root>/sys/opt/DemoApp\n";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Demo App", "Exec=<root>/sys/opt/DemoApp/bin/demo.sh --config <root>/sys/opt/DemoApp/demo.ini\n"},
        {"Readme", "Exec=xdg-open <root>/sys/opt/DemoApp/readme.txt\n"},
        {"Docs", "Exec=xdg-open <root>/sys/opt/DemoApp/docs\n"},
        // A target that is not there (yet) is taken for a program.
        {"Missing", "Exec=<root>/sys/opt/DemoApp/bin/later.sh -x\n"},
    };
    // system returns 0 only if the shell found the tool. The texts are compared in either case;
    // the tool adds an independent judgement of the same files.
    const bool validator = std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
    for (const auto& [name, exec] : expected) {
        SCOPED_TRACE(name);
        const std::string file = menu + name + ".desktop";
        EXPECT_EQ(Rooted(ReadBytes(file)), "[Desktop Entry]\nType=Application\nName=" + name + "\n" + exec + kDir);
        if (validator) {
            // The single quotes are for the shell, as "Demo App.desktop" contains a space.
            EXPECT_EQ(std::system(("desktop-file-validate '" + file + "' >&2").c_str()), 0);
        }
    }
    // The skip comes last, when the comparisons have been made. It reports that the validator's
    // part did not run, and does not hide a failure from above.
    if (!validator) GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
}

// With each of these counts at the largest signed 32-bit number the result must equal that of the
// correct counts: the sections present are used and the missing ones produce neither an action nor
// a failure.
TEST_F(InstallTest, HostileCountsStopAtTheSectionsThatExist) {
    for (const char* key : {"OthCount", "IniCount", "LnkCount", "ExeCount"}) SetSetupKey("setup1", key, "2147483647");
    Install();
    ExpectGoldenResult();
    EXPECT_EQ(progress_.calls.back(), "finish");
}

TEST(AddressTest, AnAddressBeginsWithASchemeAndAColon) {
    const std::pair<const char*, bool> cases[] = {
        {"mailto:support@example.invalid", true},
        {"tel:+491234", true},
        {"https://example.invalid/a", true},
        {"ftp://example.invalid", true},
        {"web+demo.x-1:thing", true},
        {"C:\\Apps\\demo.exe", false},  // a drive: one letter is no scheme
        {"c:/apps", false},
        {"/opt/demo/run.sh", false},
        {"1abc:x", false},  // a scheme begins with a letter
        {"my app:x", false},
        {":x", false},
        {"mailto", false},
        {"", false},
    };
    // A scheme has at least two characters, starts with a letter and goes on with letters, digits,
    // "+", "." or "-" up to the colon. The two-character minimum is what keeps drive letters among
    // the paths.
    for (const auto& [target, address] : cases) EXPECT_EQ(IsAddress(target), address) << target;
}

// Addresses without "//" must be recognised both as shortcut targets and as programs. The shortcut
// on the desktop tests something else: its failure has to be named while the two in the menu are
// made as usual.
TEST_F(InstallTest, AddressShortcutsOpenThroughTheDesktopAndOneNotMadeIsNamed) {
    SetSetupKey("setup1", "LnkCount", "3");
    SetSetupKey("setup1", "ExeCount", "1");
    const char* links[][2] = {
        {"%Programs%\\Mail.lnk", "mailto:support@example.invalid"},
        {"%Programs%\\Call.lnk", "tel:+491234"},
        {"%Desktop%\\Site.lnk", "https://example.invalid/docs"},
    };
    for (int n = 0; n < 3; ++n) {
        const std::string section = "Lnk" + std::to_string(n + 1);
        SetSetupKey(section, "LinkName", links[n][0]);
        SetSetupKey(section, "FileName", links[n][1]);
        SetSetupKey(section, "Arg", "");
        SetSetupKey(section, "Icon", "");
        SetSetupKey(section, "WorkFolder", "");
    }
    SetSetupKey("Exe1", "File", "mailto:support@example.invalid");
    SetSetupKey("Exe1", "Shell", "1");
    SetSetupKey("Exe1", "RunType", "normal");
    // The desktop folder cannot be written to.
    const std::string desktop = home() + "/Desktop";
    fs::create_directories(desktop);
    // Only this folder refuses writes, so exactly one shortcut fails. The record must then leave
    // it out, which the last check of the test covers.
    files_.DenyWritesIn(desktop);
    Install();
    files_.Heal();
    const std::string menu = home() + "/.local/share/applications/";
    EXPECT_EQ(ReadBytes(menu + "Mail.desktop"), "[Desktop Entry]\nType=Application\nName=Mail\n"
                                                 "Exec=xdg-open mailto:support@example.invalid\n");
    EXPECT_EQ(ReadBytes(menu + "Call.desktop"),
              "[Desktop Entry]\nType=Application\nName=Call\nExec=xdg-open tel:+491234\n");
    EXPECT_FALSE(fs::exists(desktop + "/Site.desktop"));
    EXPECT_EQ(progress_.failed, std::vector<std::string>{desktop + "/Site.desktop"});
    // A document opened through the shell is handed over as it stands.
    EXPECT_EQ(Calls().back(), "open mailto:support@example.invalid | in  | show 1");
    ExpectRecordCoversWhatIsInstalled();
}

// Quotes are put round an argument with a space, a quotation mark or a dollar sign, and round an
// empty one, which would otherwise vanish. A percent sign is doubled instead, as a single one
// introduces a field code, and needs no quotes.
TEST(DesktopEntryTest, ExecLinesQuoteWhatTheRulesAskFor) {
    EXPECT_EQ(orvalis::DesktopExecLine({"/opt/app/run", "--x"}), "/opt/app/run --x");
    EXPECT_EQ(orvalis::DesktopExecLine({"/opt/My App/run", "a\"b", "$HOME", "50%", ""}),
              "\"/opt/My App/run\" \"a\\\"b\" \"\\$HOME\" 50%% \"\"");
    orvalis::DesktopEntry entry;
    entry.name = " Demo";
    entry.command = {"/opt/My App/run", "C:\\x"};
    // The backslash is escaped twice: quoting the argument turns C:\x into C:\\x, and writing it
    // as a value of the entry turns that into C:\\\\x, which the C++ literal spells with eight.
    // The leading space of the name becomes \s, as a plain one would be dropped on reading.
    EXPECT_EQ(orvalis::DesktopEntryText(entry),
              "[Desktop Entry]\nType=Application\nName=\\sDemo\n"
              "Exec=\"/opt/My App/run\" \"C:\\\\\\\\x\"\n");
}


}  // namespace
}  // namespace tarvos::test
