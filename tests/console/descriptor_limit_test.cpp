// A program held at its descriptor limit for more than a minute goes on: it
// stops accepting while only its own reserve is left, serves again once
// descriptors come back, and still ends as its own exit does. A real program
// under a low hard limit, real communicators. Slow by design: the toolkit's
// pooled threads end after 30 idle seconds and are made again on demand.
#include "program_fixture.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <dirent.h>
#include <memory>
#include <sys/resource.h>

#include "platform/tcp_listener.h"
#include "tests/support/communicator_simulator.h"
#include "tests/support/loopback.h"

using namespace orvalis;
using namespace orvalis::test;

namespace {

constexpr int kLimit = 256;
constexpr int kObjects = 400;  // more communicators than the limit lets in
constexpr auto kHold = std::chrono::seconds(65);

std::size_t DescriptorsOf(qint64 pid) {
    std::size_t count = 0;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

class DescriptorLimitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void atTheLimitForMoreThanAMinuteTheProgramServesOnAndEnds();

private:
    RuntimeFolder runtime_;
};

void DescriptorLimitTest::initTestCase() {
    QVERIFY(runtime_.Install());
    // This side holds every communicator.
    TcpListener::RaiseDescriptorLimit();
}

void DescriptorLimitTest::atTheLimitForMoreThanAMinuteTheProgramServesOnAndEnds() {
    ProgramFolder folder;
    const int external = FindFreePort();
    QByteArray project = "[Version]\r\nValue=1.0.0.1\r\n";
    for (int i = 0; i < kObjects; ++i) {
        project += "[OBJECT(" + QByteArray::number(i) + ")]\r\nPath=\\\\Plant\r\nName=O" + QByteArray::number(i) +
                   "\r\nId=" + QByteArray::number(i + 1).rightJustified(10, '0') + "\r\nPort=0\r\nPhoneBook=,\r\n";
    }
    project += "[Server]\r\nWriteWithZ=0\r\nTrafficEnabled=1\r\n[ExternalPorts]\r\nValue=" +
               QByteArray::number(external) + "\r\n";
    QVERIFY(WriteProjectThatRuns(folder, project));

    QProcess process;
    process.setChildProcessModifier([] {
        const rlimit low{kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    QVERIFY(StartProgram(process, folder, runtime_));

    // Communicators connect one after another until one is no longer served:
    // then only the reserve is left, which no communicator takes.
    std::vector<std::unique_ptr<CommunicatorSimulator>> served;
    std::unique_ptr<CommunicatorSimulator> waiting;
    std::uint32_t next_id = 1;
    // Not asked is not served only once the program holds all but its reserve
    // (an eighth of the limit): one merely slow gets a minute.
    auto notServed = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            if (waiting->ExpectIdentRequest(Millis(3000))) return false;
            if (DescriptorsOf(process.processId()) >= kLimit - kLimit / 8) return true;
            if (std::chrono::steady_clock::now() >= until) return true;
        }
    };
    auto fill = [&] {
        for (;;) {
            waiting = std::make_unique<CommunicatorSimulator>(external);
            if (notServed()) return true;
            if (next_id > kObjects || !waiting->AnswerIdentifier(next_id++)) return false;
            served.push_back(std::move(waiting));
        }
    };
    QVERIFY(WaitListening(external, Millis(30000)));
    QVERIFY(fill());
    QVERIFY2(served.size() > 100 && served.size() < static_cast<std::size_t>(kLimit),
             QByteArray::number(static_cast<qulonglong>(served.size())).constData());
    const std::size_t held = DescriptorsOf(process.processId());
    QVERIFY2(held > kLimit - 80 && held < kLimit, QByteArray::number(static_cast<qulonglong>(held)).constData());

    const auto until = std::chrono::steady_clock::now() + kHold;
    while (std::chrono::steady_clock::now() < until) {
        QTest::qWait(1000);
        QCOMPARE(process.state(), QProcess::Running);
    }
    QVERIFY(!waiting->ExpectIdentRequest(Millis(10)));

    // The program's own work still finds descriptors: traffic counted at the
    // limit reaches the statistics file.
    QFile statistics(folder.File("Traffics.dat"));
    auto statisticsText = [&] {
        QByteArray text;
        if (statistics.open(QIODevice::ReadOnly)) text = statistics.readAll();
        statistics.close();
        return text;
    };
    const QByteArray before = statisticsText();
    QVERIFY(served.front()->Send(std::string(1000, 'x')));
    QVERIFY(WaitFor([&] { return statisticsText() != before; }));

    // Descriptors come back: the waiting communicator is served, and so is a
    // new one.
    std::vector<std::uint32_t> freed;
    for (int i = 0; i < 5; ++i) {
        served.pop_back();
        freed.push_back(static_cast<std::uint32_t>(served.size() + 1));
    }
    QVERIFY(waiting->ExpectIdentRequest(Millis(10000)));
    QVERIFY(waiting->AnswerIdentifier(freed[0]));
    served.push_back(std::move(waiting));
    CommunicatorSimulator fresh(external);
    QVERIFY(fresh.ExpectIdentRequest(Millis(10000)));
    QVERIFY(fresh.AnswerIdentifier(freed[1]));

    // At the limit once more, the program still ends as its own exit does,
    // its settings written.
    QVERIFY(fill());
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QFile settingsFile(folder.File("orvalis.ini"));
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    QVERIFY(settingsFile.readAll().contains("[Form]"));
}

QTEST_MAIN(DescriptorLimitTest)
#include "descriptor_limit_test.moc"
