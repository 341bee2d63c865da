/*
 * Starts the real program as a child process, then plays the second copy inside the test process
 * with a guard of the same name. Killing the child at the end shows that the name becomes free
 * again.
 */
#include "program_fixture.h"
#include "server/console/main_block.h"
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdlib>

using namespace orvalis;
using namespace orvalis::test;

class SingleCopyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondCopyShowsItsMessageAndEnds();

private:
    RuntimeFolder runtime_;
};

void SingleCopyTest::initTestCase() {
    // If this fails, Qt Test skips the test functions.
    QVERIFY(runtime_.Install());
}

void SingleCopyTest::secondCopyShowsItsMessageAndEnds() {
    ProgramFolder first;
    QProcess process;
    QVERIFY(StartProgram(process, first, runtime_));
    // The window's creation makes the history folder: by then the guard is held.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(first.File("_history")).exists(), 30000);

    {
        // The inner block destroys this guard before the last check, so only the child could still
        // hold the name.
        SingleInstance guard("Message from Orvalis");
        QVERIFY(guard.AlreadyRunning());
        ScriptedBoxesScope boxes;
        ProgramFolder second;
        QCOMPARE(RunConsole(guard, second.File("orvalis")), 0);
        QCOMPARE(boxes->shown.size(), std::size_t(1));
        QCOMPARE(boxes->shown.front().kind, QString("information"));
        QCOMPARE(boxes->shown.front().text, QString("Программа уже работает"));
        // The second copy made no window and wrote nothing.
        QVERIFY(!QFile::exists(second.File("orvalis.ini")));
    }
    // Keeps the event loop running, so an exit of the first copy would reach process.state().
    QTest::qWait(200);
    QCOMPARE(process.state(), QProcess::Running);

    // The lock goes with the process.
    process.kill();
    // kill() does not wait for the process to end.
    QVERIFY(process.waitForFinished(20000));
    SingleInstance after("Message from Orvalis");
    QVERIFY(!after.AlreadyRunning());
}

QTEST_MAIN(SingleCopyTest)
#include "single_copy_test.moc"
