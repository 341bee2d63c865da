#include "server/console/main_block.h"

#include "server/console/main_window.h"
#include "server/console/message_boxes.h"
#include "server/console/program_engine.h"
#include "server/console/qt_main_thread.h"
#include "server/console/stop_signals.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>
#include <QTranslator>

#include <chrono>
#include <cstring>
#include <optional>

namespace orvalis {

int RunConsole(const SingleInstance& guard, const QString& programFile) {
    if (guard.AlreadyRunning()) {
        MessageBoxes::Current().Information(nullptr, QStringLiteral("Программа уже работает"));
        return 0;
    }
    // The window hides to the tray and message boxes come and go while it is
    // hidden: only the window's close ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    auto mainThread = std::make_shared<QtMainThread>();
    mainThread->SetAcceptsCalls(true);
    MainThread::Install(mainThread);
    int code = 0;
    QPointer<TSDIAppForm> window;
    // When a stop came before the window existed.
    std::optional<std::chrono::steady_clock::time_point> stopBeforeWindow;
    // Caught before the window loads its project: a stop while it loads ends
    // the load early, and the program once the window exists. Outlives the
    // window: a signal while the engine ends does nothing.
    auto stopSignals = std::make_unique<StopSignals>([&window, &stopBeforeWindow](auto signalled) {
        if (window) {
            StopOnSignal(*window, signalled);
        } else {
            // A message box of the window's start has a loop of its own.
            stopBeforeWindow = signalled;
            CloseModalWindowsUnattended();
        }
    });
    {
        ProgramEngine engine;
        TSDIAppForm form(programFile, engine);
        window = &form;
        QObject::connect(&form, &TSDIAppForm::Closed, qApp, &QApplication::quit, Qt::QueuedConnection);
        form.show();
        if (stopBeforeWindow) StopOnSignal(form, *stopBeforeWindow);
        code = QApplication::exec();
    }
    MainThread::Install(nullptr);
    mainThread->SetAcceptsCalls(false);
    return code;
}

namespace {

// Texts of Qt's dialogs that Qt's Russian catalogue lacks (Qt 6 moved them
// to a context the catalogue does not have yet).
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        struct Text {
            const char* context;
            const char* source;
            const char* russian;
        };
        static const Text texts[] = {
            // The file dialog's type column.
            {"QAbstractFileIconProvider", "Folder", "Папка"},
            {"QAbstractFileIconProvider", "File Folder", "Папка"},
            {"QAbstractFileIconProvider", "Drive", "Диск"},
            {"QAbstractFileIconProvider", "Shortcut", "Ярлык"},
            {"QAbstractFileIconProvider", "Alias", "Псевдоним"},
            {"QAbstractFileIconProvider", "Unknown", "Неизвестный"},
        };
        if (context == nullptr || sourceText == nullptr) return {};
        for (const Text& text : texts)
            if (std::strcmp(context, text.context) == 0 && std::strcmp(sourceText, text.source) == 0)
                return QString::fromUtf8(text.russian);
        return {};
    }
};

}  // namespace

bool InstallQtTranslations() {
    // Qt's own view of the locale only (dates and names in its dialogs): the
    // C library's locale, and with it every number the program writes, stays.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The standard dialogs speak Russian like the rest of the program.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const bool loaded =
        translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator);
    if (!loaded) {
        delete translator;
        qWarning("Orvalis: Qt's Russian translation (qtbase_ru.qm) was not found in %s; "
                 "Qt's own dialogs stay in English",
                 qPrintable(folder));
    }
    // Asked before Qt's catalogue: installed last.
    QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
    return loaded;
}

int RunMainBlock(int argc, char** argv) {
    SingleInstance guard("Message from Orvalis");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    InstallQtTranslations();
    // The toolkit's pooled threads (painting) each hold an event loop whose
    // wake-up takes a descriptor, and a thread that cannot get one ends the
    // program: made once, they are kept, so none has to be made again while
    // the server may be using every descriptor outside its reserve.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    return RunConsole(guard, QApplication::applicationFilePath());
}

}  // namespace orvalis
