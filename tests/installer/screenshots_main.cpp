// Walks the installer's windows through the sample setup in a temporary
// machine and saves a picture of each: screenshots <output folder>.
// Run under a display (tools/screenshots-tarvos.sh starts Xvfb).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "installer/wizard_windows.h"
#include "platform/files.h"
#include "platform/process_launcher.h"
#include "platform/registry_store.h"
#include "platform/special_folders.h"
#include "tests/support/quiet_system.h"

namespace {

namespace fs = std::filesystem;
using orvalis::test::NoRestart;
using orvalis::test::QuietLauncher;

// Answers at once, so that the walk never waits for a user: errors pass unseen, every question is
// a yes and no folder is picked. The one real question box is opened through TQtDialogs instead.
class NoDialogs : public tarvos::TWizardDialogs {
public:
    void ShowError(QWidget*, const QString&, const QString&) override {}
    bool AskYesNo(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<QString> PickFolder(QWidget*) override { return std::nullopt; }
};

QString output;
int saved = 0;

// Handles waiting events first, so that the window is laid out before it is grabbed. Only a
// picture that was really saved is counted, and main takes its exit code from that count.
void Save(QWidget* window, const char* name) {
    QCoreApplication::processEvents();
    const QString file = output + "/" + QString::fromLatin1(name) + ".png";
    if (window->grab().save(file)) {
        std::printf("%s\n", file.toLocal8Bit().constData());
        ++saved;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Windows come and go during the walk; closing the last visible one must not ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);

    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the six X
    // characters.
    char pattern[] = "/tmp/tarvos-shots-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    fs::copy(TARVOS_SAMPLE_DIR, root + "/installer", fs::copy_options::recursive);
    fs::create_directories(root + "/sys/opt");

    // Home, system and temporary folders all lie under root, so what the setup puts there is
    // removed with it at the end.
    orvalis::SpecialFolders folders({root + "/home", root + "/sys", root + "/tmp"});
    orvalis::RegistryStore registry(folders.UserStateFolder(), folders.SystemStateFolder());
    QuietLauncher launcher;
    NoRestart restart;
    NoDialogs dialogs;
    tarvos::TTarvos tarvos({root + "/installer/", &orvalis::FileSystem::Default(), &folders, &registry,
                            &launcher, &restart, &dialogs});
    tarvos.Start();
    Save(&tarvos.Form2(), "1-language");
    auto* combo = tarvos.Form2().findChild<QComboBox*>(QStringLiteral("LanguageCombo"));
    combo->setCurrentIndex(combo->findText(QStringLiteral("ru")));
    tarvos.Form2().LangOKClick();
    tarvos::TWizard& wizard = tarvos.Form1();
    Save(&wizard, "2-welcome");
    wizard.NextPage();
    Save(&wizard, "3-licence");
    wizard.NextPage();
    Save(&wizard, "4-destination");

    // The real question box over the wizard, answered No.
    QTimer::singleShot(300, [] {
        // Runs inside the box's own event loop. The timer has to be started first because AskYesNo
        // below returns only when the box is closed.
        if (QWidget* box = QApplication::activeModalWidget()) {
            Save(box, "5-close-question");
            box->close();
        }
    });
    tarvos::TQtDialogs().AskYesNo(&wizard, wizard.windowTitle(),
                                  QString::fromStdString(wizard.Setup().Text(tarvos::ltCancelQuestion))
                                      .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    auto* bar = wizard.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    bool progressSaved = false;
    // Connected before the NextPage below, during which the bar moves.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (value == 3 && !progressSaved) {
            // Set before Save, which handles events and could bring this handler in again.
            progressSaved = true;
            Save(&wizard, "6-progress");
        }
    });
    wizard.NextPage();
    Save(&wizard, "7-finish");

    std::error_code ec;
    fs::remove_all(root, ec);
    // One for each numbered picture. Failing to remove the folder does not change the result.
    return saved == 7 ? 0 : 1;
}
