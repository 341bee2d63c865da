// Tarvos: installs the application that the setup description beside it names.
#include <QApplication>

#include "installer/wizard_services.h"
#include "installer/wizard_windows.h"
#include "platform/files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program ends when a close of the wizard is accepted, not when its
    // windows happen to be hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    orvalis::SpecialFolders folders(orvalis::SpecialFolders::CurrentUserRoots());
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder());
    orvalis::PosixProcessLauncher launcher;
    orvalis::SystemctlRestart restart(launcher);
    tarvos::TQtDialogs dialogs;

    tarvos::TTarvos tarvos({tarvos::OwnProgramFolder(), &orvalis::FileSystem::Default(), &folders,
                            &registry, &launcher, &restart, &dialogs});
    tarvos.Start();
    return app.exec();
}
