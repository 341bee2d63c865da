// The real launcher: programs started from an argument vector, waited for
// when asked, never through a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installer/path_text.h"
#include "installer_fixture.h"

namespace tarvos::test {
namespace {

bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(PosixLauncherTest, WaitsForTheProgramWhenAsked) {
    TempFolder root;
    orvalis::PosixProcessLauncher launcher;
    // The helper sleeps before it writes its marker: only a real wait sees it at once.
    ASSERT_TRUE(launcher.Start({TARVOS_MARKER_HELPER, "marker", "300", "a b", "$HOME;x"}, root.path(), 4, true));
    EXPECT_EQ(ReadBytes(root / "marker"), root.path() + " a b $HOME;x") << "arguments reach it untouched";

    ASSERT_TRUE(launcher.Start({TARVOS_MARKER_HELPER, root / "later", "300"}, "", 0, false));
    EXPECT_TRUE(WaitForFile(root / "later"));
}

TEST(PosixLauncherTest, AProgramThatCannotStartIsReportedToTheCaller) {
    TempFolder root;
    orvalis::PosixProcessLauncher launcher;
    EXPECT_FALSE(launcher.Start({}, "", 0, true));
    EXPECT_FALSE(launcher.Start({"tarvos-no-such-program-anywhere"}, "", 0, true));
    EXPECT_FALSE(launcher.Start({root / "missing"}, "", 0, true));
    EXPECT_FALSE(launcher.Start({TARVOS_MARKER_HELPER, "m"}, root / "no-such-folder", 0, true));
    // No shell: a command line in one word is a program name, not a command.
    EXPECT_FALSE(launcher.Start({"true && touch " + (root / "shell")}, "", 0, true));
    EXPECT_FALSE(fs::exists(root / "shell"));
}

class InstallWithRealLauncherTest : public InstallerFixture {};

TEST_F(InstallWithRealLauncherTest, AProgramWithWaitHasEndedWhenTheInstallationGoesOn) {
    SetSetupKey("setup1", "OthCount", "0");
    SetSetupKey("setup1", "ExeCount", "1");
    SetSetupKey("Exe1", "File", std::string(TARVOS_MARKER_HELPER) + " %Dest%\\marker.txt 300 %Dest%\\arg");
    SetSetupKey("Exe1", "Shell", "0");
    SetSetupKey("Exe1", "RunType", "normal");
    SetSetupKey("Exe1", "Wait", "1");
    auto setup = LoadSetup();
    orvalis::PosixProcessLauncher launcher;
    TInstaller installer(*setup, files_, launcher, registry_);
    const std::string dest = HostPath(setup->Dest);
    installer.Install(dest, progress_);
    // The program ran in its own folder and had ended before Install returned.
    const std::string helperFolder = fs::path(TARVOS_MARKER_HELPER).parent_path().string();
    EXPECT_EQ(ReadBytes(dest + "/marker.txt"), helperFolder + " " + dest + "/arg");
    EXPECT_EQ(installer.CurrentFolder(), helperFolder);
}

}  // namespace
}  // namespace tarvos::test
