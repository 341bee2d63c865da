#pragma once

#include "console_fixture.h"
#include "modal_answer.h"
#include "server/engine/default_password.h"
#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/server_controller.h"
#include "tests/support/loopback.h"
#include "tests/support/memory_tree.h"
#include "tests/support/object_builders.h"
#include "tests/support/port_lists.h"

#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvalis::test {

// The refusals of a port that is not free: in use or reserved; past the
// highest free port.
inline QString PortTakenText(int port) {
    return QString("Внутренний порт %1 уже используется, или имеет специальное назначение").arg(port);
}
inline QString PortOutsideText(int port) {
    return QString("Порт %1 не входит в список свободных TCP/IP портов").arg(port);
}

// What the dialogs work on, as the program has it: the engine's
// program-wide objects (port lists, object registry, a stopped server
// controller), a project file object with a fast password record and a
// file name in a temporary folder, an in-memory project tree, scripted
// message boxes and a main thread on the test's event loop.
class DialogEngine {
public:
    DialogEngine() {
        SetDefaultPassword(FactoryDefaultPassword);
        QDir(folder.path()).mkdir(QStringLiteral("keys"));
        CreateEngineObjects();
        TProjectFileOptions options;
        options.SealKeyFolder = folder.filePath("keys").toStdString();
        options.PasswordIterations = 1000;
        options.TrafficTimer = false;
        project = std::make_unique<TORVProjectFile>(options);
        project->SetTreeView(&tree);
        project->SetFileName(folder.filePath("test.orv").toStdString());
    }

    ~DialogEngine() {
        tree.Clear();
        project.reset();
        FreeEngineObjects();
    }

    DialogEngine(const DialogEngine&) = delete;
    DialogEngine& operator=(const DialogEngine&) = delete;

    // Starts the server with an external and an unknown-object port that
    // nothing listens on; true once it runs.
    bool StartServer() {
        const int external = test::FindFreePort();
        int unknown = test::FindFreePort();
        while (unknown == external) unknown = test::FindFreePort();
        {
            std::lock_guard<std::mutex> guard(PortListLock());
            ExternalPorts->Add(external);
            UnknownObjectsPortList->Add(unknown);
        }
        ServerController->Start();
        return QTest::qWaitFor([] { return ServerController->State() == ssRunning; }, 20000);
    }

    bool StopServer() {
        ServerController->Stop();
        return QTest::qWaitFor([] { return ServerController->State() == ssStopped; }, 20000);
    }

    QTemporaryDir folder;
    MainThreadScope main;
    ScriptedBoxesScope boxes;
    test::TMemoryTree tree;
    std::unique_ptr<TORVProjectFile> project;
};

// Runs Execute, which shows Dialog modally, and WhileOpen as soon as it is
// open. A dialog that WhileOpen leaves open is rejected and counts as a
// failure of the test. Returns what Execute returned.
inline int RunModal(QDialog& dialog, const std::function<int()>& execute,
                    const std::function<void()>& whileOpen) {
    const auto outcome = AnswerWhenOpen(&dialog, whileOpen);
    const int result = execute();
    // Checks that cannot run must fail, not pass unseen.
    if (!outcome->due) QTest::qFail("the dialog did not open", __FILE__, __LINE__);
    if (outcome->due && !outcome->answered)
        QTest::qFail("the dialog was not shown when its checks were to run", __FILE__, __LINE__);
    if (outcome->leftOpen) QTest::qFail("the dialog was left open", __FILE__, __LINE__);
    return result;
}

// Whether a shown dialog is wide enough for its whole title, drawn bold as
// window managers do, beside at least 100 px of title-bar buttons.
inline bool TitleFits(const QDialog& dialog) {
    QFont bold = dialog.font();
    bold.setBold(true);
    return dialog.width() >= QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 100;
}

// Runs Shows, which shows Dialog modally (a nested dialog opened by a
// button of another one), and Answer as soon as it is open. A dialog that
// never opens, or that Answer leaves open, fails the test.
inline void WhenOpen(QDialog* dialog, std::function<void()> answer, const std::function<void()>& shows) {
    const auto outcome = AnswerWhenOpen(dialog, std::move(answer));
    shows();
    if (!outcome->answered) QTest::qFail("the dialog did not open", __FILE__, __LINE__);
    if (outcome->leftOpen) QTest::qFail("the dialog was left open", __FILE__, __LINE__);
}

}  // namespace orvalis::test
