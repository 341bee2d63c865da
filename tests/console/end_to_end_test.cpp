/*
 * Runs a console with its server, a simulated communicator and a loopback client, and follows one
 * object from identification to moving traffic through the object table, the status panel, the
 * journal and the frame monitor. The peers live in a second thread that reports through an atomic
 * stage and ends on an atomic stop flag, while the main thread polls the window with the QTRY
 * macros, which turn the event loop. The server must be running before the peers connect, and the
 * object is selected before its frames are looked for.
 */
#include "console_fixture.h"
#include "server/console/log_list.h"
#include "server/console/object_table_model.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "tests/support/communicator_simulator.h"
#include "tests/support/object_builders.h"

#include <QLabel>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace orvalis;
using namespace orvalis::test;

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void identifiedObjectShowsInTheWindow();
};

void EndToEndTest::identifiedObjectShowsInTheWindow() {
    Console console;
    int external = console.ListenOnAFreePort();
    // The two sides need different ports, so the draw is repeated while it gives the external one
    // again.
    int internal = test::FindFreePort();
    while (internal == external) internal = test::FindFreePort();
    TSDIAppForm& form = console.Open();
    TTreeNodeData* object = AddObject("\\\\Станция", "Насос 3", {.id = "1234567890", .port = internal});
    form.SetViewStyle(vfAll);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Part<QAction>(form, "StartServerAction")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssRunning, 20000);

    // The peers run in a thread of their own: the window's thread must stay
    // free to identify, relay events and refresh.
    std::atomic<bool> stop{false};
    std::atomic<int> stage{0};  // 1 identified and client connected, -1 failed
    std::thread peers([&] {
        try {
            test::CommunicatorSimulator communicator(external);
            // The same number the object was given as text in .id; the table later shows it in
            // cells[0].
            if (!communicator.Identify(1234567890u)) {
                stage = -1;
                return;
            }
            test::LoopbackClient client(internal);
            stage = 1;
            // The exchange repeats because a single one could be over before the checks on the
            // counters, the icons and the frame monitor begin.
            while (!stop) {
                client.Send(std::string("\x01\x02", 2));
                communicator.socket().ReadSome(test::Millis(200));
                communicator.Send(std::string("\xAA", 1));
                client.ReadSome(test::Millis(200));
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        } catch (...) {
            // An exception leaving the thread function would end the whole program, so it becomes
            // a failed stage.
            stage = -1;
        }
    });
    // A failing QVERIFY returns from the test at once, and destroying a thread that is still
    // joinable ends the program. The destructor therefore stops and joins on each way out, before
    // the console and the atomics the thread uses are destroyed.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& peers;
        ~Join() {
            stop = true;
            if (peers.joinable()) peers.join();
        }
    } join{stop, peers};

    // Waiting for either outcome lets a failure (-1) end the wait at once; the comparison below
    // then tells it from success.
    QTRY_VERIFY_WITH_TIMEOUT(stage.load() != 0, 20000);
    QCOMPARE(stage.load(), 1);
    // Looked up anew at each poll, as the row may not be there yet (a negative result) or may
    // move.
    auto objectRow = [&] { return form.TableModel()->Find(object); };
    QTRY_VERIFY_WITH_TIMEOUT(objectRow() >= 0 && form.TableModel()->At(objectRow()).image == liBoth, 20000);
    const ObjectTableModel::Row& row = form.TableModel()->At(objectRow());
    QCOMPARE(row.caption, QString("Насос 3"));
    QCOMPARE(row.cells[0], QString("1234567890"));
    QCOMPARE(row.cells[1], QString::number(internal));
    QCOMPARE(row.cells[2], QString::number(external));
    // Traffic moves: the counters grow and the activity icons show.
    QString before = row.cells[5];
    QTRY_VERIFY_WITH_TIMEOUT(form.TableModel()->At(objectRow()).cells[5] != before, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(form.TableModel()->At(objectRow()).cellImages[1] > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(form.TableModel()->At(objectRow()).cellImages[2] > 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(StatusPanel(form, 1)->text(), QString("Активных - 1  "), 20000);
    bool identified = false;
    for (int i = 0; i < form.JournalModel()->Count(); ++i)
        identified |= form.JournalModel()->At(i).text.startsWith("Идентифицирован объект \"Насос 3\" по соединению № ");
    QVERIFY(identified);

    // Select the object and look at the frame monitor.
    Part<QTableView>(form, "ListView1")->selectRow(objectRow());
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(1);
    QVERIFY(object->Monitored());
    QCOMPARE(form.FrameModel()->At(0).text, QString("Выбран объект - \"\\\\Станция\\Насос 3\""));
    // Image and text must match in the same line: the client's two bytes appear as "01 02 " with
    // image 5, the communicator's byte as "AA " with image 6.
    auto frames = [&](int image, const QString& text) {
        for (int i = 0; i < form.FrameModel()->Count(); ++i)
            if (form.FrameModel()->At(i).cellImage == image && form.FrameModel()->At(i).text == text) return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(frames(5, "01 02 "), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(frames(6, "AA "), 20000);
    // Frame lines belong to the monitor alone, so none may turn up in the journal.
    for (int i = 0; i < form.JournalModel()->Count(); ++i)
        QVERIFY(!form.JournalModel()->At(i).text.startsWith("01 02"));
}

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
