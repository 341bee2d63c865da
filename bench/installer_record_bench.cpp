// An installation of 10,000 files in 100 folders with the uninstall record,
// beside the same installation without it, in the same run on the same disk:
// the time each takes (median of alternating runs) and the bytes the process
// wrote (write() calls, /proc/self/io), whose difference is the record's.
// Then, with Overwrite=1, a reinstallation beside the first installation
// of the same tree, for few large folders (10 x 1,000 files) and many small
// ones (2,000 x 5): over the first one's files and record (each file listed
// already, written over at once), and over the same files without the
// record (each the user's, so written beside its place and put there a
// batch at a time); with the saves of the record each made. Last, an
// installation over an earlier record whose counts say 2,147,483,647
// beside one over the same record with its true counts.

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

// The installer's file system, counting the saves of the uninstall record.
class CountingSaves : public orvalis::PosixFileSystem {
public:
    int saves = 0;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        if (orvalis::FileNameOf(path).rfind(".Uninstall.ini.tmp-", 0) == 0) ++saves;
        return PosixFileSystem::WriteAll(fd, path, data, size);
    }
};

struct Run {
    int saves = 0;  // of the record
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
    orvalis::NoFollowFiles<CountingSaves> files;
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
    run.saves = files.saves;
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

    // A reinstallation beside the first installation, for each shape of tree.
    struct Shape {
        const char* name;
        int folders;
        int files;
    };
    for (const Shape& shape : {Shape{"10 folders x 1,000 files", 10, 1000},
                               Shape{"2,000 folders x 5 files", 2000, 5}}) {
        const std::string source = "tree-" + std::to_string(shape.folders);
        for (int f = 0; f < shape.folders; ++f) {
            const fs::path folder = root / source / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int n = 0; n < shape.files; ++n) {
                WriteBytes((folder / ("file" + std::to_string(n) + ".txt")).string(), "data\n");
            }
        }
        const std::string dest = (root / "again").string();
        std::vector<double> fresh;
        std::vector<double> over;
        std::vector<double> bare;
        Run first;
        Run again;
        Run withoutRecord;
        for (int i = 0; i < kRuns; ++i) {
            first = Install(root, dest, true, source.c_str(), true, true);
            fresh.push_back(first.seconds);
            again = Install(root, dest, true, source.c_str(), true, true);
            over.push_back(again.seconds);
            fs::remove(fs::path(dest) / "Uninstall.ini");
            withoutRecord = Install(root, dest, true, source.c_str(), true, false);
            bare.push_back(withoutRecord.seconds);
        }
        std::printf("%s with the record and Overwrite=1, median of %d runs\n", shape.name, kRuns);
        std::printf("  first installation:           %8.3f s, %10ju bytes written, %5d saves\n", Median(fresh),
                    static_cast<std::uintmax_t>(first.bytes), first.saves);
        std::printf("  again over it and its record: %8.3f s, %10ju bytes written, %5d saves  (%.2f x the time)\n",
                    Median(over), static_cast<std::uintmax_t>(again.bytes), again.saves, Median(over) / Median(fresh));
        std::printf("  again over it, no record:     %8.3f s, %10ju bytes written, %5d saves  (%.2f x the time)\n",
                    Median(bare), static_cast<std::uintmax_t>(withoutRecord.bytes), withoutRecord.saves,
                    Median(bare) / Median(fresh));
    }
    fs::create_directories(root / "empty");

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
