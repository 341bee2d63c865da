// An installation of 10,000 files in 100 folders with the uninstall record,
// beside the same installation without it, in the same run on the same disk:
// the time each takes (median of alternating runs) and the bytes the process
// wrote (write() calls, /proc/self/io), whose difference is the record's.
// Then, on a tree of 1,000 files, the installation over the same one with
// Overwrite=1 (every file is there, so each is listed only just before it
// is replaced) beside the first; and an installation over an earlier
// record whose counts say 2,147,483,647 beside one over the same record
// with its true counts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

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

// Bytes this process has handed to write() so far.
std::uint64_t BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

struct Run {
    double seconds = 0;
    std::uint64_t bytes = 0;       // written by the process meanwhile
    std::uintmax_t recordSize = 0;  // of the record it left
};

// Installs the tree `source` into dest, as the installer reaches its
// files; what was there stays for the next run when `keep`.
Run Install(const fs::path& root, const std::string& dest, bool record, const char* source = "src",
            bool overwrite = false, bool keep = false) {
    WriteBytes((root / "installer/setup.ei1").string(), "[setup1]\r\nAppName=Bench\r\nSourceFolder=" +
                                                            (root / source).string() + "\r\nCreateUninst=" +
                                                            (record ? "1" : "0") + "\r\nOverwrite=" +
                                                            (overwrite ? "1" : "0") + "\r\n");
    orvalis::SpecialFolders folders({(root / "home").string(), (root / "sys").string(), (root / "tmp").string()});
    orvalis::NoFollowFileSystem files;
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder(), files);
    QuietLauncher launcher;
    NoProgress progress;
    tarvos::TSetup setup(folders);
    setup.InstallerFolder = (root / "installer").string() + "/";
    setup.LoadSetup();
    tarvos::TInstaller installer(setup, files, launcher, registry);
    const std::uint64_t bytesBefore = BytesWritten();
    const auto start = Clock::now();
    installer.Install(dest, progress);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.bytes = BytesWritten() - bytesBefore;
    std::error_code ec;
    run.recordSize = fs::file_size(fs::path(dest) / "Uninstall.ini", ec);
    if (ec) run.recordSize = 0;
    if (!keep) fs::remove_all(dest);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const orvalis::test::TempFolder temp;
    const fs::path root = temp.path();
    for (const char* dir : {"installer", "home", "sys", "tmp"}) fs::create_directories(root / dir);
    constexpr int kRuns = 3;
    // "--small": only the figures of the 1,000-file tree and the earlier
    // record, for a machine whose disk syncs slowly.
    const bool large = !(argc > 1 && std::string(argv[1]) == "--small");
    for (int f = 0; f < kFolders && large; ++f) {
        const fs::path folder = root / "src" / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < kFilesPerFolder; ++n)
            WriteBytes((folder / ("file" + std::to_string(n) + ".txt")).string(), "data\n");
    }
    const int files = kFolders * kFilesPerFolder;

    std::vector<double> without;
    std::vector<double> with;
    Run plain;
    Run recorded;
    for (int i = 0; i < kRuns && large; ++i) {
        plain = Install(root, (root / "plain").string(), false);
        without.push_back(plain.seconds);
        recorded = Install(root, (root / "recorded").string(), true);
        with.push_back(recorded.seconds);
    }
    const std::uintmax_t recordSize = recorded.recordSize;
    if (large) {
        const double t0 = Median(without);
        const double t1 = Median(with);
        const std::uint64_t recordWrites = recorded.bytes > plain.bytes ? recorded.bytes - plain.bytes : 0;
        std::printf("installation of %d files in %d folders, median of %d alternating runs\n", files, kFolders, kRuns);
        std::printf("  without the uninstall record: %8.3f s, %10ju bytes written\n", t0,
                    static_cast<std::uintmax_t>(plain.bytes));
        std::printf("  with the uninstall record:    %8.3f s, %10ju bytes written  (%.2f x the time)\n", t1,
                    static_cast<std::uintmax_t>(recorded.bytes), t1 / t0);
        std::printf("  the record: %ju bytes; written for it: %ju bytes (%.2f x its size)\n", recordSize,
                    static_cast<std::uintmax_t>(recordWrites),
                    recordSize ? static_cast<double>(recordWrites) / static_cast<double>(recordSize) : 0.0);
    }

    for (int f = 0; f < 10; ++f) {
        const fs::path folder = root / "small" / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < 100; ++n) WriteBytes((folder / ("file" + std::to_string(n) + ".txt")).string(), "data\n");
    }
    fs::create_directories(root / "empty");
    std::vector<double> fresh;
    std::vector<double> over;
    Run first;
    Run again;
    for (int i = 0; i < kRuns; ++i) {
        first = Install(root, (root / "again").string(), true, "small", true, true);
        fresh.push_back(first.seconds);
        again = Install(root, (root / "again").string(), true, "small", true, false);
        over.push_back(again.seconds);
    }
    std::printf("1,000 files in 10 folders with the record and Overwrite=1\n");
    std::printf("  first installation:           %8.3f s, %10ju bytes written\n", Median(fresh),
                static_cast<std::uintmax_t>(first.bytes));
    std::printf("  again over it:                %8.3f s, %10ju bytes written  (%.2f x the time)\n", Median(over),
                static_cast<std::uintmax_t>(again.bytes), Median(over) / Median(fresh));

    // An earlier record whose counts are the largest a count can be.
    auto earlier = [&](const char* count) {
        const std::string dest = (root / "earlier").string();
        std::string text = "[files]\r\n";
        for (int n = 1; n <= 1000; ++n) text += std::to_string(n) + "=" + dest + "/old" + std::to_string(n) + "\r\n";
        text += std::string("Count=") + count + "\r\n[folders]\r\nCount=" + count + "\r\n[Ocx]\r\nCount=" + count +
                "\r\n[uninstall]\r\nRegCount=" + count + "\r\n";
        WriteBytes(dest + "/Uninstall.ini", text);
        return Install(root, dest, true, "empty").seconds;
    };
    std::vector<double> trueCounts;
    std::vector<double> hugeCounts;
    for (int i = 0; i < kRuns; ++i) {
        trueCounts.push_back(earlier("1000"));
        hugeCounts.push_back(earlier("2147483647"));
    }
    std::printf("over an earlier record of 1,000 files, nothing to copy\n");
    std::printf("  its counts true:              %8.4f s\n", Median(trueCounts));
    std::printf("  its counts 2,147,483,647:     %8.4f s  (%.2f x the time)\n", Median(hugeCounts),
                Median(hugeCounts) / Median(trueCounts));
    return 0;
}
