// Registry values of an installation with the uninstall record, each
// figure beside a baseline measured in the same run on the same disk:
//   - a first installation of 500, 1,000 and 2,000 values (no files): the
//     time should grow with their count, 4 x from 500 to 2,000;
//   - a tree of 100 files with 50 values beside the same tree alone;
//   - 10,000 files with 1,000 values that stand in the store already (the
//     user's, in no record) beside the same installation with the values not
//     there yet, and with no values at all.
// With each: the saves of the record, the writes of the store's files and
// the syncs the run made.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/install_engine.h"
#include "installer/setup.h"
#include "platform/no_follow_files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"
#include "tests/support/quiet_system.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using orvalis::test::QuietLauncher;
using orvalis::test::WriteBytes;

class NoProgress : public tarvos::InstallProgress {
public:
    void Begin() override {}
    void SetStatus(const std::string&) override {}
    void SetRange(int) override {}
    void SetPosition(int) override {}
    void Repaint() override {}
    void ProcessMessage() override {}
    void Finish(const std::vector<std::string>&) override {}
};

// The installer's file system, counting the saves of the record, the
// writes of the registry store and every sync.
class Counting : public orvalis::PosixFileSystem {
public:
    int saves = 0;
    int storeWrites = 0;
    int syncs = 0;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        const std::string name = orvalis::FileNameOf(path);
        if (name.rfind(".Uninstall.ini.tmp-", 0) == 0) ++saves;
        if (name.rfind(".HKEY_", 0) == 0) ++storeWrites;
        return PosixFileSystem::WriteAll(fd, path, data, size);
    }
    int SyncFile(int fd, const std::string& path) override {
        ++syncs;
        return PosixFileSystem::SyncFile(fd, path);
    }
};

struct Run {
    double seconds = 0;
    int saves = 0;
    int storeWrites = 0;
    int syncs = 0;
    std::size_t failed = 0;
};

std::string ValueName(int n) { return "Value" + std::to_string(n); }

// The setup: the tree `source` (none when empty) and `values` string values
// under one key of the user's root.
void WriteSetup(const fs::path& root, const std::string& source, int values) {
    std::string text = "[setup1]\r\nAppName=Bench\r\nSourceFolder=" + (source.empty() ? "" : (root / source).string()) +
                       "\r\nCreateUninst=1\r\nOverwrite=1\r\nRegCount=" + std::to_string(values) + "\r\n";
    for (int n = 1; n <= values; ++n) {
        text += "[Reg" + std::to_string(n) + "]\r\nRoot=HKEY_CURRENT_USER\r\nKey=Software\\Bench\\Values\r\nValue=" +
                ValueName(n) + "\r\nType=0\r\nData=%Dest%\\data" + std::to_string(n) + "\r\n";
    }
    WriteBytes((root / "installer/setup.ei1").string(), text);
}

orvalis::SpecialFolders Folders(const fs::path& root) {
    return orvalis::SpecialFolders({(root / "home").string(), (root / "sys").string(), (root / "tmp").string()});
}

// A fresh machine: no destination, and a store holding `there` of the
// setup's values (the user's: no record names them).
void Prepare(const fs::path& root, const std::string& dest, int there) {
    fs::remove_all(dest);
    fs::remove_all(root / "home/.local/state");
    fs::remove_all(root / "sys/var");
    if (there == 0) return;
    orvalis::SpecialFolders folders = Folders(root);
    orvalis::RegistryStore store(folders.UserStateFolder(), folders.SystemStateFolder());
    store.Hold();
    orvalis::RegistryStore::Value value;
    value.text = "the user's";
    for (int n = 1; n <= there; ++n) {
        store.SetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Bench\\Values", ValueName(n), value);
    }
    store.Commit();
}

Run Install(const fs::path& root, const std::string& dest) {
    orvalis::SpecialFolders folders = Folders(root);
    orvalis::NoFollowFiles<Counting> files;
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder(), files);
    QuietLauncher launcher;
    NoProgress progress;
    tarvos::TSetup setup(folders);
    setup.InstallerFolder = (root / "installer").string() + "/";
    setup.LoadSetup();
    tarvos::TInstaller installer(setup, files, launcher, registry);
    const auto start = Clock::now();
    installer.Install(dest, progress);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.saves = files.saves;
    run.storeWrites = files.storeWrites;
    run.syncs = files.syncs;
    run.failed = installer.Failed().size();
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void MakeTree(const fs::path& root, const std::string& source, int folders, int perFolder) {
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / source / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < perFolder; ++n) WriteBytes((folder / ("file" + std::to_string(n) + ".txt")).string(), "data\n");
    }
}

void Print(const char* what, const std::vector<double>& times, const Run& run, double baseline) {
    std::printf("  %-38s %8.3f s  %6d saves  %5d store writes  %6d syncs", what, Median(times), run.saves,
                run.storeWrites, run.syncs);
    if (baseline > 0) std::printf("  (%.2f x)", Median(times) / baseline);
    if (run.failed != 0) std::printf("  %zu FAILED", run.failed);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const orvalis::test::TempFolder temp;
    const fs::path root = temp.path();
    for (const char* dir : {"installer", "home", "sys", "tmp"}) fs::create_directories(root / dir);
    WriteBytes((root / "installer/setup.dat").string(), "uninstaller\n");  // copied as Uninstall.exe
    const std::string dest = (root / "dest").string();
    constexpr int kRuns = 3;
    // "--small": without the 10,000 files, for a machine whose disk syncs slowly.
    const bool large = !(argc > 1 && std::string(argv[1]) == "--small");

    std::printf("first installation of R values under one key, no files, median of %d runs\n", kRuns);
    double first = 0;
    for (const int values : {500, 1000, 2000}) {
        WriteSetup(root, "", values);
        std::vector<double> times;
        Run run;
        for (int i = 0; i < kRuns; ++i) {
            Prepare(root, dest, 0);
            run = Install(root, dest);
            times.push_back(run.seconds);
        }
        if (first == 0) first = Median(times);
        const std::string what = std::to_string(values) + " values";
        Print(what.c_str(), times, run, first);
    }

    std::printf("a tree of 100 files, median of %d alternating runs\n", kRuns);
    MakeTree(root, "small", 10, 10);
    std::vector<double> alone;
    std::vector<double> withValues;
    Run aloneRun;
    Run valuesRun;
    for (int i = 0; i < kRuns; ++i) {
        WriteSetup(root, "small", 0);
        Prepare(root, dest, 0);
        aloneRun = Install(root, dest);
        alone.push_back(aloneRun.seconds);
        WriteSetup(root, "small", 50);
        Prepare(root, dest, 0);
        valuesRun = Install(root, dest);
        withValues.push_back(valuesRun.seconds);
    }
    Print("the files alone", alone, aloneRun, 0);
    Print("with 50 values", withValues, valuesRun, Median(alone));

    if (large) {
        constexpr int kValues = 1000;
        std::printf("10,000 files in 100 folders, median of %d alternating runs\n", kRuns);
        MakeTree(root, "large", 100, 100);
        std::vector<double> none;
        std::vector<double> vacant;
        std::vector<double> there;
        Run noneRun;
        Run vacantRun;
        Run thereRun;
        for (int i = 0; i < kRuns; ++i) {
            WriteSetup(root, "large", 0);
            Prepare(root, dest, 0);
            noneRun = Install(root, dest);
            none.push_back(noneRun.seconds);
            WriteSetup(root, "large", kValues);
            Prepare(root, dest, 0);
            vacantRun = Install(root, dest);
            vacant.push_back(vacantRun.seconds);
            Prepare(root, dest, kValues);
            thereRun = Install(root, dest);
            there.push_back(thereRun.seconds);
        }
        Print("no values", none, noneRun, 0);
        Print("1,000 values not there yet", vacant, vacantRun, Median(none));
        Print("1,000 values there, in no record", there, thereRun, Median(vacant));
    }
    return 0;
}
