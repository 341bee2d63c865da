// Tarvos: installs the application that the setup description beside it names.
#include <QApplication>

#include "installer/wizard_services.h"
#include "installer/wizard_windows.h"
#include "platform/no_follow_files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program ends when a close of the wizard is accepted, not when its
    // windows happen to be hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    // The installer may run as root: nothing it writes or reads may follow a
    // link that somebody else planted.
    orvalis::NoFollowFileSystem files;
    orvalis::SpecialFolders folders(orvalis::SpecialFolders::CurrentUserRoots(), files);
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder(), files);
    orvalis::PosixProcessLauncher launcher;
    orvalis::SystemctlRestart restart(launcher);
    tarvos::TQtDialogs dialogs;

    tarvos::TTarvos tarvos({tarvos::OwnProgramFolder(), &files, &folders,
                            &registry, &launcher, &restart, &dialogs});
    tarvos.Start();
    return app.exec();
}
