// An installation of 10,000 files in 100 folders with the uninstall record,
// beside the same installation without it, in the same run on the same disk.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "installer/install_engine.h"
#include "installer/setup.h"
#include "platform/files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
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

class NoLauncher : public orvalis::ProcessLauncher {
public:
    bool Open(const std::string&, const std::string&, int) override { return true; }
    bool Start(const std::vector<std::string>&, const std::string&, int, bool) override { return true; }
};

// Installs the tree into dest; returns the seconds it took.
double Install(const fs::path& root, const std::string& dest, bool record) {
    WriteBytes((root / "installer/setup.ei1").string(), "[setup1]\r\nAppName=Bench\r\nSourceFolder=" +
                                                            (root / "src").string() + "\r\nCreateUninst=" +
                                                            (record ? "1" : "0") + "\r\n");
    orvalis::SpecialFolders folders({(root / "home").string(), (root / "sys").string(), (root / "tmp").string()});
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder());
    NoLauncher launcher;
    NoProgress progress;
    tarvos::TSetup setup(folders);
    setup.InstallerFolder = (root / "installer").string() + "/";
    setup.LoadSetup();
    tarvos::TInstaller installer(setup, orvalis::FileSystem::Default(), launcher, registry);
    const auto start = Clock::now();
    installer.Install(dest, progress);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const orvalis::test::TempFolder temp;
    const fs::path root = temp.path();
    for (const char* dir : {"installer", "home", "sys", "tmp"}) fs::create_directories(root / dir);
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = root / "src" / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < kFilesPerFolder; ++n)
            WriteBytes((folder / ("file" + std::to_string(n) + ".txt")).string(), "data\n");
    }
    const int files = kFolders * kFilesPerFolder;

    const double without = Install(root, (root / "plain").string(), false);
    const double with = Install(root, (root / "recorded").string(), true);
    const auto recordSize = fs::file_size(root / "recorded/Uninstall.ini");

    std::printf("installation of %d files in %d folders\n", files, kFolders);
    std::printf("  without the uninstall record: %8.3f s\n", without);
    std::printf("  with the uninstall record:    %8.3f s  (%.2f x, record %ju bytes)\n", with,
                with / without, static_cast<std::uintmax_t>(recordSize));
    return 0;
}
