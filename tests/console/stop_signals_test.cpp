// The program ends on SIGTERM, SIGINT and SIGHUP as its own exit ends it: a
// real program in a folder of its own, a real signal, real peers.
#include "program_fixture.h"

#include "server/console/stop_signals.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/socket.h>

#include "tests/support/communicator_simulator.h"
#include "tests/support/loopback.h"

using namespace orvalis;
using namespace orvalis::test;

class StopSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aSignalEndsTheProgramAsItsOwnExit_data();
    void aSignalEndsTheProgramAsItsOwnExit();
    void aSignalDuringTheOperatorsExitEndsNothingTwice_data();
    void aSignalDuringTheOperatorsExitEndsNothingTwice();

private:
    RuntimeFolder runtime_;
};

void StopSignalsTest::initTestCase() {
    QVERIFY(runtime_.Install());
}

void StopSignalsTest::aSignalEndsTheProgramAsItsOwnExit_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");  // 0: none
    QTest::newRow("SIGTERM") << SIGTERM << 0;
    QTest::newRow("SIGINT") << SIGINT << 0;
    QTest::newRow("SIGHUP") << SIGHUP << 0;
    QTest::newRow("SIGTERM, then SIGINT while ending") << SIGTERM << SIGINT;
}

void StopSignalsTest::aSignalEndsTheProgramAsItsOwnExit() {
    QFETCH(int, first);
    QFETCH(int, second);
    ProgramFolder folder;
    const std::vector<int> ports = FindFreePorts(2);
    const int external = ports[0];
    const int internal = ports[1];
    const QByteArray project = QByteArray("[Version]\r\nValue=1.0.0.1\r\n"
                                          "[OBJECT(0)]\r\nPath=\\\\Plant\r\nName=Pump\r\nId=0000000001\r\nPort=") +
                               QByteArray::number(internal) +
                               "\r\nPhoneBook=,\r\n[Server]\r\nWriteWithZ=0\r\nTrafficEnabled=1\r\n"
                               "[ExternalPorts]\r\nValue=" +
                               QByteArray::number(external) + "\r\n";
    QVERIFY(WriteProjectThatRuns(folder, project));
    const QString settings = folder.File("orvalis.ini");

    QProcess process;
    QVERIFY(StartProgram(process, folder, runtime_));

    // The server runs once a communicator is identified and relayed.
    QVERIFY(WaitListening(external, Millis(30000)));
    auto sim = std::make_unique<CommunicatorSimulator>(external);
    QVERIFY(sim->Identify(1));
    LoopbackClient client(internal);
    QVERIFY(WaitFor([&] { return client.Send("ping") && sim->socket().ReadExactly(4, Millis(500)) == "ping"; }));

    ::kill(static_cast<pid_t>(process.processId()), first);
    if (second != 0) {
        QTest::qWait(20);
        ::kill(static_cast<pid_t>(process.processId()), second);
    }
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The server was stopped: both connections ended in order, not reset.
    std::size_t received = 0;
    int error = 0;
    QVERIFY(ReadSlowlyToTheEnd(client, received, error));
    QVERIFY(ReadSlowlyToTheEnd(sim->socket(), received, error));
    // The window's close wrote its settings (with the server still running).
    QFile written(settings);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("[Form]"), text.constData());
    QVERIFY2(text.contains("Run=1"), text.constData());
    // The day's statistics are on disk.
    QFile statistics(folder.File("Traffics.dat"));
    QVERIFY(statistics.open(QIODevice::ReadOnly));
    QVERIFY(!statistics.readAll().isEmpty());
}

void StopSignalsTest::aSignalDuringTheOperatorsExitEndsNothingTwice_data() {
    QTest::addColumn<bool>("signalFirst");
    // The signal noted before the exit's close and handled after it, and
    // one that comes once the window has closed.
    QTest::newRow("signal, then exit") << true;
    QTest::newRow("exit, then signal") << false;
}

void StopSignalsTest::aSignalDuringTheOperatorsExitEndsNothingTwice() {
    QFETCH(bool, signalFirst);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    int closed = 0;
    QObject::connect(&form, &TSDIAppForm::Closed, [&closed] { ++closed; });
    // The signals' actions of the test process come back afterwards: the
    // stop leaves them ignored, and the programs other cases start would
    // inherit that.
    struct sigaction saved[3];
    const int stopSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(stopSignals[i], nullptr, &saved[i]);
    auto restore = qScopeGuard([&] {
        for (int i = 0; i < 3; ++i) ::sigaction(stopSignals[i], &saved[i], nullptr);
    });
    StopSignals stop([window = QPointer<TSDIAppForm>(&form)] {
        if (window) StopOnSignal(*window);
    });
    const QString settings = console.folder.File("orvalis.ini");

    if (signalFirst) ::raise(SIGTERM);
    Part<QAction>(form, "ExitAction")->trigger();
    QCOMPARE(closed, 1);
    QVERIFY(QFile::exists(settings));
    // Written once: the window that has closed writes no settings again.
    QVERIFY(QFile::remove(settings));
    if (!signalFirst) ::raise(SIGTERM);
    QTest::qWait(200);
    QVERIFY(!QFile::exists(settings));
}

QTEST_MAIN(StopSignalsTest)
#include "stop_signals_test.moc"
