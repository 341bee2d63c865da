#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/install_engine.h"
#include "installer/path_text.h"
#include "installer/setup.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "platform/no_follow_files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"
#include "platform/testing/faulty_file_system.h"
#include "tests/support/temp_folder.h"

namespace tarvos::test {

namespace fs = std::filesystem;

using orvalis::test::ReadBytes;
using orvalis::test::TempFolder;
using orvalis::test::WriteBytes;

// An INI file written in code page 1251 with CR LF, from UTF-8 lines.
inline void WriteIni(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteBytes(path, orvalis::Utf8ToCp1251(text));
}

// Every file and folder below folder: "name/" for a folder, "name = contents" for a file.
inline std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string rel = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) out.push_back(rel + "/");
        else out.push_back(rel + " = " + ReadBytes(entry.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// While it lives, temporary folders are made in memory (/dev/shm) when that
// is a folder here: a test that writes and syncs files thousands of times
// would otherwise wait on a loaded disk for everybody else's writes, which
// have nothing to do with what it checks. Restore() puts TMPDIR back.
class TempInMemory {
public:
    explicit TempInMemory(bool wanted) {
        if (!wanted || !fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0) return;
        const char* old = std::getenv("TMPDIR");
        if (old) old_ = old;
        hadOld_ = old != nullptr;
        ::setenv("TMPDIR", "/dev/shm", 1);
        set_ = true;
    }
    TempInMemory(const TempInMemory&) = delete;
    TempInMemory& operator=(const TempInMemory&) = delete;
    ~TempInMemory() { Restore(); }
    void Restore() {
        if (!set_) return;
        if (hadOld_) ::setenv("TMPDIR", old_.c_str(), 1);
        else ::unsetenv("TMPDIR");
        set_ = false;
    }

private:
    std::string old_;
    bool hadOld_ = false;
    bool set_ = false;
};

// A launcher that only records what it is asked to do, in order.
class RecordingLauncher : public orvalis::ProcessLauncher {
public:
    bool Open(const std::string& target, const std::string& workFolder, int showMode) override {
        calls.push_back("open " + target + " | in " + workFolder + " | show " + std::to_string(showMode));
        return true;
    }
    bool Start(const std::vector<std::string>& argv, const std::string& workFolder, int showMode,
               bool wait) override {
        if (onStart) onStart(argv);
        std::string line = "start";
        for (const std::string& arg : argv) line += " [" + arg + "]";
        calls.push_back(line + " | in " + workFolder + " | show " + std::to_string(showMode) +
                        (wait ? " | wait" : ""));
        return true;
    }
    std::vector<std::string> calls;
    // Runs while a started program would run (the window is not served).
    std::function<void(const std::vector<std::string>&)> onStart;
};

// Records what the installation shows.
class RecordingProgress : public InstallProgress {
public:
    void Begin() override { calls.push_back("begin"); }
    void SetStatus(const std::string& text) override { calls.push_back("status " + text); }
    void SetRange(int maximum) override { calls.push_back("range " + std::to_string(maximum)); }
    void SetPosition(int position) override { calls.push_back("position " + std::to_string(position)); }
    void Repaint() override {}
    void ProcessMessage() override {
        ++messages;
        if (onMessage) onMessage(messages);
    }
    void Finish(const std::vector<std::string>& failedItems) override {
        calls.push_back("finish");
        failed = failedItems;
    }

    std::vector<std::string> Statuses() const {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            if (call.rfind("status ", 0) == 0) out.push_back(call.substr(7));
        }
        return out;
    }
    std::vector<std::string> calls;
    std::vector<std::string> failed;  // as the finish page was told
    int messages = 0;
    // Runs at each message the window is let handle, with their number so far.
    std::function<void(int)> onMessage;
};

inline const std::vector<std::string> kGoldenTree = {
    "Uninstall.exe = #!/bin/sh\necho uninstaller\n",
    "Uninstall.ini",
    "bin/",
    "bin/demo.sh = #!/bin/sh\nexit 0\n",
    "demo.ini",
    "demo.png = PNG-ish",
    "docs/",
    "docs/guide.txt = Guide\n",
    "docs/more/",
    "docs/more/faq.txt = FAQ\n",
    "docs/notes.txt = Notes\n",
    "readme.txt = Demo readme\n",
};

inline const std::vector<std::string> kGoldenFiles = {
    "1=<root>/sys/opt/DemoApp/bin/demo.sh",
    "2=<root>/sys/opt/DemoApp/demo.png",
    "3=<root>/sys/opt/DemoApp/docs/guide.txt",
    "4=<root>/sys/opt/DemoApp/docs/more/faq.txt",
    "5=<root>/sys/opt/DemoApp/readme.txt",
    "6=<root>/sys/opt/DemoApp/docs/notes.txt",
    "7=<root>/home/.local/share/DemoApp/plugin.ocx",
    "8=<root>/home/.local/share/applications/Demo App.desktop",
    "Count=8",
};

// A machine in a temporary folder: home, system root and temporary folder,
// the installer folder holding a copy of the sample setup, a registry store
// in the table's state folders, and a recording launcher.
class InstallerFixture : public ::testing::Test {
protected:
    // `inMemory`: the machine's folders in memory, see TempInMemory.
    explicit InstallerFixture(bool inMemory = false)
        : inMemory_(inMemory),
          folders_({root_ / "home", root_ / "sys", root_ / "tmp"}, files_),
          registry_(folders_.UserStateFolder(), folders_.SystemStateFolder(), files_) {
        inMemory_.Restore();
        for (const char* dir : {"home", "sys/opt", "tmp", "installer"}) fs::create_directories(root_ / dir);
        fs::copy(TARVOS_SAMPLE_DIR, installerFolder(), fs::copy_options::recursive);
    }

    std::string installerFolder() const { return root_ / "installer"; }

    // Every store a run writes, cleared: the destination, the home folder
    // (the user's registry store among its state) and the machine's
    // registry store. A case of a loop starts here, whatever an earlier
    // one left.
    void ClearMachine() {
        fs::remove_all(dest());
        fs::remove_all(home());
        fs::remove_all(root_ / "sys/var");
    }
    std::string home() const { return root_ / "home"; }
    std::string opt() const { return root_ / "sys/opt"; }

    // A setup on the installer folder, with the language chosen, loaded.
    std::unique_ptr<TSetup> LoadSetup(const std::string& lang = "ru") {
        auto setup = std::make_unique<TSetup>(folders_);
        setup->InstallerFolder = installerFolder() + "/";
        setup->Lang = lang;
        setup->LoadSetup();
        return setup;
    }

    // Changes one key of the installer folder's setup description.
    void SetSetupKey(const std::string& section, const std::string& key, const std::string& value) {
        orvalis::PrivateProfile(installerFolder() + "/setup.ei1").WriteString(section, key, value);
    }

    // The keys and values of a section of an INI file, "key=value", with the
    // temporary root written as "<root>".
    std::vector<std::string> Section(const std::string& file, const std::string& section) const {
        orvalis::IniFile ini(file);
        std::vector<std::string> out;
        for (const auto& [key, value] : ini.ReadSectionValues(section)) out.push_back(key + "=" + Rooted(value));
        return out;
    }

    std::string Rooted(std::string text) const {
        for (size_t at; (at = text.find(root_.path())) != std::string::npos;) {
            text.replace(at, root_.path().size(), "<root>");
        }
        return text;
    }
    std::vector<std::string> Rooted(const std::vector<std::string>& lines) const {
        std::vector<std::string> out;
        for (const std::string& line : lines) out.push_back(Rooted(line));
        return out;
    }

    // What the sample setup leaves behind when installed into its own
    // destination with the language "ru".
    void ExpectGoldenResult() {
        EXPECT_EQ(DestTree(), kGoldenTree);
        EXPECT_EQ(Tree(home() + "/.local/share/DemoApp"), (std::vector<std::string>{"plugin.ocx = OCX\n"}));
        struct stat st {};
        ASSERT_EQ(::stat((dest() + "/bin/demo.sh").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR) << "a program stays a program";

        EXPECT_EQ(ReadBytes(dest() + "/demo.ini"),
                  "[Main]\r\nHome=" + dest() + "\r\nLanguage=ru\r\n");

        EXPECT_EQ(Rooted(ReadBytes(home() + "/.local/state/tarvos/HKEY_CURRENT_USER.reg")),
                  "[Software]\n\n[Software\\Demo]\n\n[Software\\Demo\\App]\n"
                  "\"Path\"=\"<root>/sys/opt/DemoApp\"\n\"Magic\"=hex:41,42\n");
        EXPECT_EQ(Rooted(ReadBytes(root_ / "sys/var/lib/tarvos/HKEY_LOCAL_MACHINE.reg")),
                  "[Software]\n\n[Software\\Demo]\n\n[Software\\Demo\\App]\n\"Runs\"=dword:00000010\n\n"
                  "[Software\\Microsoft]\n\n[Software\\Microsoft\\Windows]\n\n"
                  "[Software\\Microsoft\\Windows\\CurrentVersion]\n\n"
                  "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\n\n"
                  "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo_App_1_0]\n"
                  "\"DisplayName\"=\"Demo App 1.0\"\n"
                  "\"DisplayIcon\"=\"<root>/sys/opt/DemoApp/Uninstall.exe\"\n"
                  "\"Publisher\"=\"https://example.org/demo\"\n"
                  "\"UninstallString\"=\"<root>/sys/opt/DemoApp/Uninstall.exe\"\n"
                  "\"URLInfoAbout\"=\"https://example.org/demo\"\n");

        const std::string entry = home() + "/.local/share/applications/Demo App.desktop";
        EXPECT_EQ(Rooted(ReadBytes(entry)),
                  "[Desktop Entry]\nType=Application\nName=Demo App\n"
                  "Exec=<root>/sys/opt/DemoApp/bin/demo.sh --config <root>/sys/opt/DemoApp/demo.ini\n"
                  "Path=<root>/sys/opt/DemoApp\nIcon=<root>/sys/opt/DemoApp/demo.png\n");
        EXPECT_FALSE(fs::exists(home() + "/.local/share/applications/Demo App.lnk"));

        EXPECT_EQ(Calls(), (std::vector<std::string>{
                               "start [regsvr32.exe] [/s] | in <cwd> | show 4 | wait",
                               "open <root>/sys/opt/DemoApp/readme.txt | in <root>/sys/opt/DemoApp | show 1",
                               "start [<root>/sys/opt/DemoApp/bin/demo.sh] [--first-run] | in "
                               "<root>/sys/opt/DemoApp/bin | show 0 | wait",
                           }));

        // The record, section by section, the sections in the order of their first write.
        EXPECT_EQ(orvalis::IniFile(record()).ReadSections(),
                  (std::vector<std::string>{"folders", "files", "Ocx", "Reg1", "Reg2", "Reg3", "uninstall", "language"}));
        EXPECT_EQ(Section(record(), "folders"),
                  (std::vector<std::string>{"1=<root>/sys/opt/DemoApp/bin", "2=<root>/sys/opt/DemoApp/docs",
                                            "3=<root>/sys/opt/DemoApp/docs/more", "Count=3"}));
        EXPECT_EQ(Section(record(), "files"), kGoldenFiles);
        EXPECT_EQ(Section(record(), "Ocx"),
                  (std::vector<std::string>{"1=<root>/home/.local/share/DemoApp/plugin.ocx", "Count=1"}));
        EXPECT_EQ(Section(record(), "Reg1"),
                  (std::vector<std::string>{"Root=HKEY_CURRENT_USER", "Key=Software\\Demo\\App", "Value=Path"}));
        EXPECT_EQ(Section(record(), "Reg2"),
                  (std::vector<std::string>{"Root=hkey_local_machine", "Key=Software\\Demo\\App", "Value=Runs"}));
        EXPECT_EQ(Section(record(), "Reg3"),
                  (std::vector<std::string>{"Root=HKCU", "Key=Software\\Demo\\App", "Value=Magic"}));
        EXPECT_EQ(Section(record(), "uninstall"),
                  (std::vector<std::string>{"RegCount=3", "LinkText=Demo home page", "LinkUrl=https://example.org/demo",
                                            "AppName=Demo App 1.0"}));
        EXPECT_EQ(Section(record(), "language"),
                  (std::vector<std::string>{"1=Удаление", "2=Удалить %s?", "3=Удаляются файлы", "4=Удаление завершено",
                                            "5=Да", "6=Нет", "7=Ошибка удаления"}));
        EXPECT_NE(ReadBytes(record()).find(orvalis::Utf8ToCp1251("1=Удаление\r\n")), std::string::npos);
    }

    std::string dest() const { return opt() + "/DemoApp"; }
    std::string record() const { return dest() + "/Uninstall.ini"; }

    // Files below the destination with their contents (INI files by name only).
    std::vector<std::string> DestTree() const {
        std::vector<std::string> out;
        for (std::string line : Tree(dest())) {
            const size_t eq = line.find(".ini = ");
            if (eq != std::string::npos) line = line.substr(0, eq + 4);
            out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        std::error_code ec;
        const std::string cwd = fs::current_path(ec).string();
        for (std::string call : Rooted(launcher_.calls)) {
            const size_t at = call.find("| in " + cwd + " |");
            if (at != std::string::npos) call.replace(at + 5, cwd.size(), "<cwd>");
            out.push_back(call);
        }
        return out;
    }

    TempInMemory inMemory_;  // before root_, which it places
    TempFolder root_;
    // Real files, with failures on demand, reached as the installer does.
    orvalis::NoFollowFiles<orvalis::FaultyFileSystem> files_;
    orvalis::SpecialFolders folders_;
    orvalis::RegistryStore registry_;
    RecordingLauncher launcher_;
    RecordingProgress progress_;
};

// The steps of a write that a fault can hit.
enum class Step { Write, Sync, Rename };
// What a fault does: ends the process there (kill -9, a write half done),
// fails that one step (EIO), or fails it and every later one of its kind.
enum class Fault { Kill, Once, FromThenOn };

// Real files whose n-th write, sync or rename meets a fault; the path in
// hand is noted in a file of its own first.
class StepFaults : public orvalis::FaultyFileSystem {
public:
    StepFaults(Step step, int at, Fault fault, std::string note)
        : step_(step), at_(at), fault_(fault), note_(std::move(note)) {}

    // Whether this step is one to fail.
    bool Due(Step step) {
        if (step != step_) return false;
        ++count_;
        return fault_ == Fault::FromThenOn ? count_ >= at_ : count_ == at_;
    }
    // Notes the path, then fails the step or ends the process.
    int Hit(const std::string& path) {
        WriteBytes(note_, path);
        if (fault_ == Fault::Kill) {
            ::kill(::getpid(), SIGKILL);
            ::_exit(3);
        }
        return EIO;
    }

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        if (Due(Step::Write)) {
            if (fault_ == Fault::Kill) FaultyFileSystem::WriteAll(fd, path, data, size / 2);
            return Hit(path);
        }
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }
    int SyncFile(int fd, const std::string& path) override {
        if (Due(Step::Sync)) return Hit(path);
        return FaultyFileSystem::SyncFile(fd, path);
    }

private:
    Step step_;
    int at_;
    Fault fault_;
    std::string note_;
    int count_ = 0;
};

// The same, reached as the installer reaches its files, renames included.
class StepFaultFiles : public orvalis::NoFollowFiles<StepFaults> {
public:
    using NoFollowFiles::NoFollowFiles;

private:
    int RenameStep(const std::string& /*from*/, const std::string& target) override {
        return Due(Step::Rename) ? Hit(target) : 0;
    }
};

// The file a write was for: a temporary ".name.tmp-<pid>-<n>" stands for
// "name" beside it.
inline std::string WrittenFor(const std::string& path) {
    const std::string name = orvalis::FileNameOf(path);
    const size_t tmp = name.rfind(".tmp-");
    if (name.empty() || name[0] != '.' || tmp == std::string::npos || tmp == 0) return path;
    return orvalis::JoinPath(orvalis::FolderOf(path), name.substr(1, tmp - 1));
}

}  // namespace tarvos::test
