// The wizard's licence page with a licence of many megabytes: the processor
// time of its first showing (the text read, parsed and laid out), as the
// baseline, beside that of showing it again after the welcome page and
// after the destination page.

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "installer/wizard_services.h"
#include "installer/wizard_windows.h"
#include "platform/no_follow_files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"
#include "tests/support/cpu_time.h"
#include "tests/support/quiet_system.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using orvalis::test::NoRestart;
using orvalis::test::QuietLauncher;
using orvalis::test::WriteBytes;

// Runs step and what it leaves for the event loop (layout, painting).
template <class Step>
double Timed(Step step) {
    const auto start = orvalis::test::ProcessCpuTime();
    step();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return (orvalis::test::ProcessCpuTime() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const orvalis::test::TempFolder temp;
    const fs::path root = temp.path();
    for (const char* dir : {"installer", "home", "sys", "tmp"}) fs::create_directories(root / dir);
    WriteBytes((root / "installer/setup.ei1").string(), "[setup1]\r\nAppName=Bench\r\n");
    // About 18 MB of paragraphs with some bold and italic words.
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1251 ";
    while (rtf.size() < 18u * 1024 * 1024) {
        rtf += "\\b Article\\b0  of the licence, with \\i words\\i0  that go on and on to fill a line.\\par ";
    }
    rtf += "}";
    WriteBytes((root / "installer/setup.rtf").string(), rtf);

    orvalis::NoFollowFileSystem files;
    orvalis::SpecialFolders folders({(root / "home").string(), (root / "sys").string(), (root / "tmp").string()},
                                    files);
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder(), files);
    QuietLauncher launcher;
    NoRestart restart;
    tarvos::TQtDialogs dialogs;
    const tarvos::TWizardServices services{(root / "installer").string() + "/", &files, &folders, &registry,
                                           &launcher, &restart, &dialogs};
    QWidget appWindow;
    tarvos::TWizard wizard(services, &appWindow);
    wizard.show();
    QCoreApplication::processEvents();

    const double first = Timed([&] { wizard.NextPage(); });
    const double fromWelcome = Timed([&] {
        wizard.PrevPage();
        wizard.NextPage();
    });
    const double fromDestination = Timed([&] {
        wizard.NextPage();
        wizard.PrevPage();
    });
    std::printf("licence page with %zu bytes of rich text, processor time\n", rtf.size());
    std::printf("  first showing (baseline):        %8.3f s\n", first);
    std::printf("  again, back from the welcome:    %8.3f s  (%.3f x)\n", fromWelcome, fromWelcome / first);
    std::printf("  again, back from the destination: %7.3f s  (%.3f x)\n", fromDestination, fromDestination / first);
    wizard.SetSetupFinished(true);
    return 0;
}
