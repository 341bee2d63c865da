// The installation over files of the user's own, and the faults a run of
// it can meet.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "install_test.h"

namespace tarvos::test {

// The installation over files of the user's own. Its runs are many and
// each syncs files tens of times: the machine is in memory.
class UserFilesTest : public InstallTest {
protected:
    UserFilesTest() : InstallTest(true) { SetSetupKey("setup1", "IniCount", "0"); }  // INI values are no files of the record

    // The user's own, named like what the setup installs, and one of
    // another name; and those a test adds.
    std::map<std::string, std::string> UserFiles() const {
        std::map<std::string, std::string> files = {
            {dest() + "/readme.txt", "user readme"},
            {dest() + "/docs/guide.txt", "user guide"},
            {dest() + "/docs/notes.txt", "user notes"},  // an extra file's place
            {dest() + "/mine.txt", "mine"},
            {home() + "/.local/share/DemoApp/plugin.ocx", "user component"},
            {home() + "/.local/share/applications/Demo App.desktop", "user entry"},
        };
        files.insert(moreUserFiles_.begin(), moreUserFiles_.end());
        return files;
    }

    // The tree crowded: new files before, between and after two of the
    // user's in one folder, two large ones among them.
    void CrowdTheTree() {
        const std::string tree = installerFolder() + "/Files/";
        for (int n = 0; n < 10; ++n) WriteBytes(tree + "a00" + std::to_string(n) + ".bin", "new a" + std::to_string(n));
        for (const char* big : {"big1.bin", "big2.bin"}) WriteBytes(tree + big, std::string(150 * 1024, big[3]));
        for (int n = 0; n < 5; ++n) WriteBytes(tree + "n" + std::to_string(n) + ".txt", "new n" + std::to_string(n));
        WriteBytes(tree + "m.txt", "new m");
        WriteBytes(tree + "zz.txt", "new zz");
        WriteBytes(tree + "zzz.txt", "new zzz");
        moreUserFiles_ = {{dest() + "/m.txt", "user m"}, {dest() + "/zz.txt", "user zz"}};
    }
    std::map<std::string, std::string> moreUserFiles_;

    // `count` more registry values, past the batch's count: every other one
    // stands in the store already (the user's, put there by Prepare), the
    // others not.
    void AddManyValues(int count) {
        std::string text;
        for (int n = 1; n <= count; ++n) {
            text += "[Reg" + std::to_string(3 + n) + "]\r\nRoot=HKEY_CURRENT_USER\r\nKey=Software\\Demo\\Many\r\n" +
                    "Value=V" + std::to_string(n) + "\r\nType=0\r\nData=%Dest%\\v" + std::to_string(n) + "\r\n";
        }
        const std::string setup = installerFolder() + "/setup.ei1";
        WriteBytes(setup, ReadBytes(setup) + "\r\n" + text);
        SetSetupKey("setup1", "RegCount", std::to_string(3 + count));
        manyValues_ = count;
    }
    int manyValues_ = 0;
    static bool UsersValue(int n) { return n % 2 == 1; }
    // What values V1 to V<count> of the many hold now (nullopt: nothing),
    // from index 1; the store read once.
    std::vector<std::optional<std::string>> ManyValues() {
        std::vector<std::optional<std::string>> out(static_cast<size_t>(manyValues_) + 1);
        registry_.Hold();
        for (int n = 1; n <= manyValues_; ++n) {
            const auto value = registry_.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\Many",
                                                  "V" + std::to_string(n));
            if (value) out[static_cast<size_t>(n)] = value->text;
        }
        registry_.Release();
        return out;
    }
    std::set<std::string> ListedValues() const {
        std::set<std::string> out;
        if (!fs::exists(record())) return out;
        orvalis::IniFile ini(record());
        const int regs = ini.ReadInteger("uninstall", "RegCount", 0);
        for (int n = 1; n <= regs; ++n) {
            const std::string section = "Reg" + std::to_string(n);
            out.insert(ini.ReadString(section, "Key", "") + "\\" + ini.ReadString(section, "Value", ""));
        }
        return out;
    }
    static std::string ManyName(int n) { return "Software\\Demo\\Many\\V" + std::to_string(n); }

    // One place of each kind a run writes once the setup has INI values: a
    // file of the tree, an extra file, the INI file, a shortcut, the record,
    // the uninstaller, a component.
    std::vector<std::string> PlacesEveryRunWrites() const {
        return {dest() + "/readme.txt",
                dest() + "/docs/notes.txt",
                dest() + "/demo.ini",
                home() + "/.local/share/applications/Demo App.desktop",
                record(),
                dest() + "/Uninstall.exe",
                home() + "/.local/share/DemoApp/plugin.ocx"};
    }
    std::vector<std::string> UserFolders() const {
        return {dest(), dest() + "/docs", home() + "/.local/share/DemoApp", home() + "/.local/share/applications"};
    }

    void Prepare(const char* overwrite) {
        SetSetupKey("setup1", "Overwrite", overwrite);
        ClearMachine();
        for (const auto& [path, contents] : UserFiles()) WriteBytes(path, contents);
        orvalis::RegistryStore::Value value;
        value.text = "user path";
        ASSERT_TRUE(registry_.SetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Path", value));
        if (manyValues_ == 0) return;
        registry_.Hold();
        for (int n = 1; n <= manyValues_; ++n) {
            if (!UsersValue(n)) continue;
            value.text = "user v" + std::to_string(n);
            registry_.SetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\Many", "V" + std::to_string(n), value);
        }
        ASSERT_EQ(registry_.Commit(), std::vector<orvalis::RegistryStore::Root>{});
        registry_.Release();
    }

    // Runs the installation on `files`; returns the file a fault hit while
    // in hand (see StepFaults), empty when none did. A run that a fault may
    // end or hold up goes to a child process; any other stays in this one,
    // since a fork costs a sanitized process most of a run's time.
    std::string InstallWith(Fault fault, const std::function<std::unique_ptr<orvalis::FileSystem>()>& files,
                            const std::string& note) {
        if (fault == Fault::Kill) return InstallInChild(files, note);
        fs::remove(note);
        std::unique_ptr<orvalis::FileSystem> runFiles = files();
        std::unique_ptr<TSetup> setup = LoadSetup("ru");
        RecordingLauncher launcher;  // what the run opens and says stays its own, as a child's would
        RecordingProgress progress;
        TInstaller installer(*setup, *runFiles, launcher, registry_);
        installer.Install(HostPath(setup->Dest), progress);
        return fs::exists(note) ? WrittenFor(ReadBytes(note)) : std::string();
    }
    std::string InstallInChild(const std::function<std::unique_ptr<orvalis::FileSystem>()>& files,
                               const std::string& note) {
        fs::remove(note);
        const pid_t child = ::fork();
        if (child < 0) ADD_FAILURE() << "fork";
        if (child == 0) {
            ::alarm(60);
            std::unique_ptr<orvalis::FileSystem> childFiles = files();
            std::unique_ptr<TSetup> setup = LoadSetup("ru");
            TInstaller installer(*setup, *childFiles, launcher_, registry_);
            installer.Install(HostPath(setup->Dest), progress_);
            ::_exit(0);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child) ADD_FAILURE() << "waitpid";
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            << "the child ended otherwise: " << status;
        return fs::exists(note) ? WrittenFor(ReadBytes(note)) : std::string();
    }

    // What the record on disk names must be the run's: made or replaced,
    // never what is about to be replaced. Following it then takes away what
    // the run made or replaced and nothing else.
    void ExpectTheRecordTakesAwayOnlyTheRunsOwn() {
        // No record (its first save failed) lists nothing, and so nothing
        // may have been made.
        const std::vector<std::string> files = Listed("files");
        std::set<std::string> untouched;
        for (const auto& [path, contents] : UserFiles()) {
            if (ReadBytes(path) != contents) continue;
            untouched.insert(path);
            EXPECT_EQ(std::find(files.begin(), files.end(), path), files.end())
                << path << " is the user's, untouched, and listed";
        }
        for (const std::string& component : Listed("Ocx")) {
            EXPECT_EQ(ReadBytes(component), "OCX\n") << component << " is listed as registered, not replaced";
        }
        const auto value = registry_.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Path");
        if (value && value->text == "user path" && fs::exists(record())) {
            orvalis::IniFile ini(record());
            const int regs = ini.ReadInteger("uninstall", "RegCount", 0);
            for (int n = 1; n <= regs; ++n) {
                const std::string section = "Reg" + std::to_string(n);
                EXPECT_FALSE(ini.ReadString(section, "Key", "") == "Software\\Demo\\App" &&
                             ini.ReadString(section, "Value", "") == "Path")
                    << "the user's registry value is listed in " << section;
            }
        }

        // Of the many values: one made where nothing stood is listed first;
        // the user's untouched is never listed. One the run replaced may be
        // unnamed yet: the last batch's.
        const std::set<std::string> values = ListedValues();
        const std::vector<std::optional<std::string>> many = ManyValues();
        for (int n = 1; n <= manyValues_; ++n) {
            const std::optional<std::string>& now = many[static_cast<size_t>(n)];
            const bool listed = values.count(ManyName(n)) != 0;
            if (UsersValue(n) && now == "user v" + std::to_string(n)) {
                EXPECT_FALSE(listed) << ManyName(n) << " is the user's, untouched, and listed";
            } else if (!UsersValue(n) && now) {
                EXPECT_TRUE(listed) << ManyName(n) << " is made and not listed";
            }
            if (now && now != "user v" + std::to_string(n)) {
                EXPECT_EQ(*now, dest() + "\\v" + std::to_string(n)) << ManyName(n) << " is whole";
            }
        }

        UninstallByTheRecord();
        std::set<std::string> allowed;  // what the record may leave
        for (const auto& [path, contents] : UserFiles()) allowed.insert(path);
        for (const std::string& path : untouched) {
            EXPECT_EQ(fs::exists(path) ? ReadBytes(path) : "<removed>", UserFiles().at(path)) << path;
        }
        std::vector<std::string> left;
        for (const std::string& folder : {dest(), home() + "/.local/share"}) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                const std::string path = entry.path().string();
                // A write's temporary is the next run's to sweep.
                if (path.find(".tmp-") != std::string::npos) continue;
                const std::vector<std::string> folders = UserFolders();
                if (entry.is_directory() ? std::find(folders.begin(), folders.end(), path) == folders.end()
                                         : allowed.count(path) == 0) {
                    left.push_back(path);
                }
            }
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "made by the run and left by its record";
    }
};

// Registry values past a batch's count (256): written in two batches, a run
// may end between them.
constexpr int kManyValues = 300;

// A fault at each step of one kind in turn, each case a run of its own.
struct FaultCase {
    const char* overwrite;
    Fault fault;
    Step step;
    bool crowded;  // the tree crowded around the user's files
    bool values = false;  // registry values past a batch, the user's and not
};

inline std::string FaultCaseText(const FaultCase& c) {
    static const char* const faults[] = {"Killed", "FailedOnce", "FailingFromThenOn"};
    static const char* const steps[] = {"Write", "Sync", "Rename"};
    return std::string(faults[static_cast<int>(c.fault)]) + "At" + steps[static_cast<int>(c.step)] + "_Overwrite" +
           c.overwrite + (c.crowded ? "_Crowded" : "") + (c.values ? "_ManyValues" : "");
}
inline std::string FaultCaseName(const ::testing::TestParamInfo<FaultCase>& info) { return FaultCaseText(info.param); }
inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << FaultCaseText(c); }

// Every case of the given faults: both trees, both Overwrite values, each
// kind of step.
inline std::vector<FaultCase> FaultCases(std::initializer_list<Fault> faults) {
    std::vector<FaultCase> cases;
    for (const bool crowded : {false, true}) {
        for (const char* overwrite : {"1", "0"}) {
            for (const Fault fault : faults) {
                for (const Step step : {Step::Write, Step::Sync, Step::Rename}) {
                    cases.push_back({overwrite, fault, step, crowded});
                }
            }
        }
    }
    for (const char* overwrite : {"1", "0"}) {
        for (const Fault fault : faults) {
            for (const Step step : {Step::Write, Step::Sync, Step::Rename}) {
                cases.push_back({overwrite, fault, step, false, true});
            }
        }
    }
    return cases;
}

class UserFilesFaultTest : public UserFilesTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // A run with the case's fault at its first step of the case's kind, then
    // at its second, and so on until a run takes fewer; the record each
    // leaves is followed.
    void ExpectAFaultAtAnyStepLeavesTheUsersOwn() {
        const FaultCase& c = GetParam();
        if (c.crowded) CrowdTheTree();
        if (c.values) AddManyValues(kManyValues);
        const std::string note = root_ / "in-hand";
        int faults = 0;
        for (int at = 1; at < 1000; ++at) {
            SCOPED_TRACE("at step " + std::to_string(at));
            Prepare(c.overwrite);
            const std::string hit = InstallWith(
                c.fault, [&] { return std::make_unique<StepFaultFiles>(c.step, at, c.fault, note); }, note);
            if (hit.empty()) break;  // the whole run took fewer steps
            ++faults;
            ExpectTheRecordTakesAwayOnlyTheRunsOwn();
            if (HasFailure()) return;
        }
        EXPECT_GE(faults, 5);
    }
};

}  // namespace tarvos::test
