#include "server/console/main_block.h"

#include "server/console/main_window.h"
#include "server/console/message_boxes.h"
#include "server/console/program_engine.h"
#include "server/console/qt_main_thread.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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
    {
        ProgramEngine engine;
        TSDIAppForm form(programFile, engine);
        QObject::connect(&form, &TSDIAppForm::Closed, qApp, &QApplication::quit, Qt::QueuedConnection);
        form.show();
        code = QApplication::exec();
    }
    MainThread::Install(nullptr);
    mainThread->SetAcceptsCalls(false);
    return code;
}

bool InstallQtTranslations() {
    // The standard dialogs speak Russian like the rest of the program.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    qWarning("Orvalis: Qt's Russian translation (qtbase_ru.qm) was not found in %s; "
             "Qt's own dialogs stay in English",
             qPrintable(folder));
    return false;
}

int RunMainBlock(int argc, char** argv) {
    SingleInstance guard("Message from Orvalis");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    InstallQtTranslations();
    return RunConsole(guard, QApplication::applicationFilePath());
}

}  // namespace orvalis
