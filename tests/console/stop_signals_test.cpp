// The program ends on SIGTERM, SIGINT and SIGHUP as its own exit ends it: a
// real program in a folder of its own, a real signal, real peers.
#include "program_fixture.h"

#include "server/console/stop_signals.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/communicator_simulator.h"
#include "tests/support/loopback.h"

using namespace orvalis;
using namespace orvalis::test;

namespace {

using Clock = std::chrono::steady_clock;

// A program's start, a session's identification and a stop each take a
// moment on a quiet machine; a loaded one gives the program a small share of
// a CPU and stretches them to tens of seconds. Only a program that is broken
// takes longer.
constexpr Millis kProgramWait{60000};

bool Listening(int port) {
    try {
        LoopbackClient probe(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Waits until the program listens on `port`; false as soon as it has ended
// instead.
bool WaitProgramListening(QProcess& process, int port) {
    const auto deadline = Clock::now() + kProgramWait;
    while (Clock::now() < deadline) {
        if (Listening(port)) return true;
        if (process.state() == QProcess::NotRunning || process.waitForFinished(20)) return false;
    }
    return Listening(port);
}

// One side of a relayed session as a test peer: a thread that sends while
// told to, and (when the peer reads) a thread that reads all along, at most
// `rate` bytes a second when given. A peer that trickles sends a byte every
// 50 ms instead of a stream. Once the server has gone, the rest is read to
// the end of the stream.
class Peer {
public:
    Peer(int fd, bool sends, bool reads, std::size_t rate = 0, bool trickles = false)
        : fd_(fd), sends_(sends), reads_(reads), rate_(rate), trickles_(trickles) {}
    ~Peer() { Finish(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Bytes that came before the stream (the identification request).
    void CountEarlier(std::size_t bytes) { received_ += bytes; }
    void Start() {
        if (sends_) sender_ = std::thread([this] { SendAll(); });
        if (reads_) reader_ = std::thread([this] { ReadToTheEnd(Clock::now() + std::chrono::seconds(60)); });
    }
    std::size_t Sent() const { return sent_.load(); }
    std::size_t Received() const { return received_.load(); }
    // Stops sending, reads what is left to the end of the stream (or a
    // failure), and returns every byte received; false when the stream did
    // not end in time.
    bool Finish() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        if (reader_.joinable()) reader_.join();
        if (!ended_) ReadToTheEnd(Clock::now() + std::chrono::seconds(30));
        return ended_;
    }

private:
    void SendAll() {
        if (trickles_) {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const ssize_t n = ::send(fd_, "t", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent_ += 1;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
            }
            return;
        }
        const std::string chunk = test::PatternBytes(16 * 1024, static_cast<unsigned>(fd_));
        while (!stop_) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return;  // the server has gone
            }
        }
    }
    void ReadToTheEnd(Clock::time_point deadline) {
        std::vector<char> buffer(64 * 1024);
        constexpr auto kStep = std::chrono::milliseconds(50);
        auto next = Clock::now();
        while (Clock::now() < deadline) {
            std::size_t want = buffer.size();
            if (rate_ > 0) {
                // A share of the rate per step.
                std::this_thread::sleep_until(next);
                next = std::max(next + kStep, Clock::now());
                want = std::min(want, rate_ / 20);
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer.data(), want, MSG_DONTWAIT);
            if (n > 0) {
                received_ += static_cast<std::size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ended_ = true;
                return;
            }
        }
    }

    const int fd_;
    const bool sends_, reads_;
    const std::size_t rate_;
    const bool trickles_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::size_t> sent_{0}, received_{0};
    std::thread sender_, reader_;
};

// An object's relayed session: its communicator, identified, and its client
// on the internal port, linked (a first message went through).
struct Session {
    std::unique_ptr<CommunicatorSimulator> communicator;
    std::unique_ptr<LoopbackClient> client;
    std::unique_ptr<Peer> communicatorPeer, clientPeer;
    QString section;
    // What the communicator read before the stream: the identification
    // request and the first message.
    std::size_t earlier = 0;

    // Connects both sides; false when the session did not come up.
    bool Open(int external, int internal, std::uint32_t id) {
        communicator = std::make_unique<CommunicatorSimulator>(external);
        if (!communicator->Identify(id, kProgramWait)) return false;
        client = std::make_unique<LoopbackClient>(internal);
        const auto deadline = Clock::now() + kProgramWait;
        earlier = packet::BuildRequest({packet::IdentRequestFrame()}).size();
        while (Clock::now() < deadline) {
            if (!client->Send("ping")) return false;
            const std::string echoed = communicator->socket().ReadExactly(4, Millis(300));
            earlier += echoed.size();
            if (echoed == "ping") return true;
        }
        return false;
    }
    // Starts the streams: the communicator sends and reads; the client
    // sends and reads only when it is a reading peer, at most `clientRate`
    // bytes a second when given, and trickles when told.
    void Stream(bool clientReads, std::size_t clientRate = 0, bool clientTrickles = false) {
        communicatorPeer = std::make_unique<Peer>(communicator->socket().fd(), true, true);
        communicatorPeer->CountEarlier(earlier);
        clientPeer =
            std::make_unique<Peer>(client->fd(), clientReads, clientReads, clientRate, clientReads && clientTrickles);
        communicatorPeer->Start();
        clientPeer->Start();
    }
};

// The counters of a section of Traffics.dat, summed over its records:
// IntRx, IntTx, ExtRx, ExtTx.
std::array<std::uint64_t, 4> Counters(const QByteArray& file, const QString& section) {
    std::array<std::uint64_t, 4> sums{};
    bool inside = false;
    for (const QByteArray& raw : file.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inside = QString::fromLatin1(line.mid(1, line.size() - 2)).compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inside || !line.startsWith("Value[")) continue;
        const QList<QByteArray> items = line.mid(line.indexOf('=') + 1).split(',');
        if (items.size() != 5) continue;
        for (int i = 0; i < 4; ++i) sums[static_cast<std::size_t>(i)] += items[i + 1].toULongLong();
    }
    return sums;
}

// The statistics file holds, per object and direction, what the peers
// received: IntTx what its client read, ExtTx what its communicator read.
void CompareWithPeers(const QString& path, std::vector<Session>& sessions) {
    for (Session& s : sessions) QVERIFY2(s.clientPeer->Finish() && s.communicatorPeer->Finish(), "a stream did not end");
    QFile statistics(path);
    QVERIFY(statistics.open(QIODevice::ReadOnly));
    const QByteArray text = statistics.readAll();
    for (Session& s : sessions) {
        const std::array<std::uint64_t, 4> counted = Counters(text, s.section);
        const QByteArray what = s.section.toLatin1();
        QVERIFY2(s.clientPeer->Received() + s.communicatorPeer->Received() > 0, what.constData());
        QCOMPARE(counted[1], static_cast<std::uint64_t>(s.clientPeer->Received()));
        QCOMPARE(counted[3], static_cast<std::uint64_t>(s.communicatorPeer->Received()));
    }
}

// A project of `count` objects "Pump 1".. in group Plant, object i with
// identifier i and internal port internal[i - 1], statistics on.
QByteArray ProjectOf(const std::vector<int>& internal, int external) {
    QByteArray project = "[Version]\r\nValue=1.0.0.1\r\n";
    for (std::size_t i = 0; i < internal.size(); ++i) {
        project += "[OBJECT(" + QByteArray::number(static_cast<qulonglong>(i)) + ")]\r\nPath=\\\\Plant\r\nName=Pump " +
                   QByteArray::number(static_cast<qulonglong>(i + 1)) + "\r\nId=" +
                   QByteArray::number(static_cast<qulonglong>(i + 1)).rightJustified(10, '0') +
                   "\r\nPort=" + QByteArray::number(internal[i]) + "\r\nPhoneBook=,\r\n";
    }
    return project + "[Server]\r\nWriteWithZ=0\r\nTrafficEnabled=1\r\n[ExternalPorts]\r\nValue=" +
           QByteArray::number(external) + "\r\n";
}

QString SectionOf(std::size_t object) { return QStringLiteral("\\\\Plant\\Pump %1").arg(object + 1); }

// One streaming pair, and communicators streaming to clients that read
// nothing (the server's stop breaks their writes off).
constexpr std::size_t kNotReading = 6;

}  // namespace

class StopSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aSignalEndsTheProgramAsItsOwnExit_data();
    void aSignalEndsTheProgramAsItsOwnExit();
    void everyReadingPeerGetsEverythingCounted_data();
    void everyReadingPeerGetsEverythingCounted();
    void theOperatorsExitCountsEveryByteThePeersReceived();
    void aSignalDuringTheOperatorsExitEndsNothingTwice_data();
    void aSignalDuringTheOperatorsExitEndsNothingTwice();
    void theStopCountsFromTheSignalsArrival();
    void aSignalBeforeTheStartProjectHasLoadedEndsTheProgramInOrder_data();
    void aSignalBeforeTheStartProjectHasLoadedEndsTheProgramInOrder();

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

// The program ends on the signal as its own exit ends it, while traffic
// runs: its last statistics come after the last relayed byte.
void StopSignalsTest::aSignalEndsTheProgramAsItsOwnExit() {
    QFETCH(int, first);
    QFETCH(int, second);
    ProgramFolder folder;
    const std::vector<int> ports = FindFreePorts(2 + kNotReading);
    const int external = ports[0];
    const std::vector<int> internal(ports.begin() + 1, ports.end());
    QVERIFY(WriteProjectThatRuns(folder, ProjectOf(internal, external)));
    const QString settings = folder.File("orvalis.ini");

    QProcess process;
    QVERIFY(StartProgram(process, folder, runtime_));
    const pid_t pid = static_cast<pid_t>(process.processId());
    QVERIFY(pid > 0);
    auto killer = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) process.kill();
        process.waitForFinished(5000);
    });

    QVERIFY(WaitProgramListening(process, external));
    std::vector<Session> sessions(internal.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        QVERIFY(sessions[i].Open(external, internal[i], static_cast<std::uint32_t>(i + 1)));
        sessions[i].section = SectionOf(i);
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) sessions[i].Stream(i == 0);
    // Traffic runs, and the clients that do not read have stopped taking it.
    QTest::qWait(1000);
    QVERIFY(sessions[0].clientPeer->Received() > 0 && sessions[0].communicatorPeer->Received() > 0);

    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(pid, first), 0);
    if (second != 0) {
        QTest::qWait(20);
        if (process.state() == QProcess::Running) ::kill(pid, second);
    }
    QVERIFY(process.waitForFinished(static_cast<int>(kProgramWait.count())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    CompareWithPeers(folder.File("Traffics.dat"), sessions);
    if (QTest::currentTestFailed()) return;
    // The window's close wrote its settings (with the server still running).
    QFile written(settings);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("[Form]"), text.constData());
    QVERIFY2(text.contains("Run=1"), text.constData());
}

void StopSignalsTest::everyReadingPeerGetsEverythingCounted_data() {
    QTest::addColumn<int>("sessions");
    QTest::addColumn<int>("slow");  // sessions whose client reads slowly and trickles
    QTest::addColumn<int>("streamMs");
    // Nothing but reading peers keeps the stop going: the last statistics
    // must come after the server's stop all by themselves.
    QTest::newRow("reading peers only") << 4 << 0 << 1000;
    // Clients that read 500 KB/s and send a byte every 50 ms: the stop
    // waits while they take the last bytes.
    QTest::newRow("slow readers that keep sending") << 3 << 2 << 2000;
}

// On SIGTERM every peer that reads gets everything the server took for it,
// and the statistics count what each received.
void StopSignalsTest::everyReadingPeerGetsEverythingCounted() {
    QFETCH(int, sessions);
    QFETCH(int, slow);
    QFETCH(int, streamMs);
    ProgramFolder folder;
    const std::vector<int> ports = FindFreePorts(1 + static_cast<std::size_t>(sessions));
    const int external = ports[0];
    const std::vector<int> internal(ports.begin() + 1, ports.end());
    QVERIFY(WriteProjectThatRuns(folder, ProjectOf(internal, external)));

    QProcess process;
    QVERIFY(StartProgram(process, folder, runtime_));
    const pid_t pid = static_cast<pid_t>(process.processId());
    QVERIFY(pid > 0);
    auto killer = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) process.kill();
        process.waitForFinished(5000);
    });

    QVERIFY(WaitProgramListening(process, external));
    std::vector<Session> opened(internal.size());
    for (std::size_t i = 0; i < opened.size(); ++i) {
        QVERIFY(opened[i].Open(external, internal[i], static_cast<std::uint32_t>(i + 1)));
        opened[i].section = SectionOf(i);
    }
    constexpr std::size_t kSlowRate = 500 * 1000;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const bool isSlow = i < static_cast<std::size_t>(slow);
        opened[i].Stream(true, isSlow ? kSlowRate : 0, isSlow);
    }
    QTest::qWait(streamMs);
    for (Session& s : opened) QVERIFY(s.clientPeer->Received() > 0 && s.communicatorPeer->Received() > 0);

    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(process.waitForFinished(static_cast<int>(kProgramWait.count())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    CompareWithPeers(folder.File("Traffics.dat"), opened);
}

// The operator's exit ends the server the same way: the window, the engine
// and the peers in this process.
void StopSignalsTest::theOperatorsExitCountsEveryByteThePeersReceived() {
    Console console;
    const std::vector<int> ports = FindFreePorts(2 + kNotReading);
    const int external = ports[0];
    const std::vector<int> internal(ports.begin() + 1, ports.end());
    const QString project = console.folder.File("plant.orv");
    QVERIFY(WriteWholeFile(project, ProjectOf(internal, external)));
    QVERIFY(WriteWholeFile(console.folder.File("orvalis.ini"),
                           "[Main]\r\nAutoLoad=" + project.toUtf8() + "\r\nRun=1\r\n"));
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssRunning, static_cast<int>(kProgramWait.count()));

    // The sessions come up in a thread of their own: identification needs
    // the window's thread.
    std::vector<Session> sessions(internal.size());
    std::atomic<int> opened{0};  // -1: one failed
    std::thread opener([&] {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            sessions[i].section = SectionOf(i);
            if (!sessions[i].Open(external, internal[i], static_cast<std::uint32_t>(i + 1))) {
                opened = -1;
                return;
            }
            ++opened;
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(opened.load() < 0 || opened.load() == static_cast<int>(sessions.size()), 60000);
    opener.join();
    QCOMPARE(opened.load(), static_cast<int>(sessions.size()));
    for (std::size_t i = 0; i < sessions.size(); ++i) sessions[i].Stream(i == 0);
    QTest::qWait(1000);
    QVERIFY(sessions[0].clientPeer->Received() > 0 && sessions[0].communicatorPeer->Received() > 0);

    int closed = 0;
    QObject::connect(&form, &TSDIAppForm::Closed, [&closed] { ++closed; });
    Part<QAction>(form, "ExitAction")->trigger();
    QCOMPARE(closed, 1);
    CompareWithPeers(console.folder.File("Traffics.dat"), sessions);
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
    StopSignals stop([window = QPointer<TSDIAppForm>(&form)](auto signalled) {
        if (window) StopOnSignal(*window, signalled);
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

// The stop's bound counts from the signal's arrival, not from when the main
// thread, busy with something else, gets to it.
void StopSignalsTest::theStopCountsFromTheSignalsArrival() {
    struct sigaction saved[3];
    const int stopSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(stopSignals[i], nullptr, &saved[i]);
    auto restore = qScopeGuard([&] {
        for (int i = 0; i < 3; ++i) ::sigaction(stopSignals[i], &saved[i], nullptr);
    });
    for (const int signal : stopSignals) {
        std::optional<Clock::time_point> signalled;
        StopSignals stop([&signalled](Clock::time_point when) { signalled = when; });
        const auto before = Clock::now();
        QCOMPARE(::raise(signal), 0);
        const auto after = Clock::now();
        // The main thread is busy before its loop sees the signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QTRY_VERIFY(signalled.has_value());
        QVERIFY(*signalled >= before);
        QVERIFY2(*signalled <= after, "the stop counts from the signal's handling");
    }
}

void StopSignalsTest::aSignalBeforeTheStartProjectHasLoadedEndsTheProgramInOrder_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// A signal while the window starts, before its start project loads: the
// load gives way at once, the program ends as its own exit ends it, and its
// settings are not written, so that the next start opens the same project
// and runs the server again. The settings file is a named pipe: the window
// is starting from the moment it opens the pipe until the test has written
// the settings and closed it; a program that wrote its settings would have
// put a file in the pipe's place.
void StopSignalsTest::aSignalBeforeTheStartProjectHasLoadedEndsTheProgramInOrder() {
    QFETCH(int, signal);
    ProgramFolder folder;
    const std::vector<int> ports = FindFreePorts(2);
    QVERIFY(WriteWholeFile(folder.File("plant.orv"), ProjectOf({ports[0]}, ports[1])));
    const QByteArray settings = QFile::encodeName(folder.File("orvalis.ini"));
    QCOMPARE(::mkfifo(settings.constData(), 0600), 0);
    const QByteArray settingsText = "[Main]\r\nAutoLoad=" + folder.File("plant.orv").toUtf8() + "\r\nRun=1\r\n";
    // A program that has gone closes the pipe under the test's write.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    QCOMPARE(::sigaction(SIGPIPE, &ignore, &saved), 0);
    auto restore = qScopeGuard([&] { ::sigaction(SIGPIPE, &saved, nullptr); });

    QProcess process;
    QVERIFY(StartProgram(process, folder, runtime_));
    const pid_t pid = static_cast<pid_t>(process.processId());
    QVERIFY(pid > 0);
    auto killer = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) process.kill();
        process.waitForFinished(5000);
    });

    // The writing end opens once the program has opened the reading end.
    int pipe = -1;
    const auto deadline = Clock::now() + kProgramWait;
    while (pipe < 0 && Clock::now() < deadline) {
        pipe = ::open(settings.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0) {
            QCOMPARE(errno, ENXIO);
            QVERIFY2(!process.waitForFinished(20), "the program ended before it read its settings");
        }
    }
    QVERIFY(pipe >= 0);
    auto closePipe = qScopeGuard([&] { ::close(pipe); });
    QCOMPARE(::kill(pid, signal), 0);
    QCOMPARE(::fcntl(pipe, F_SETFL, 0), 0);
    const ssize_t written = ::write(pipe, settingsText.constData(), static_cast<std::size_t>(settingsText.size()));
    QVERIFY(written == settingsText.size() || (written < 0 && errno == EPIPE));
    closePipe.dismiss();
    ::close(pipe);

    QVERIFY(process.waitForFinished(static_cast<int>(kProgramWait.count())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    struct stat st {};
    QCOMPARE(::stat(settings.constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

QTEST_MAIN(StopSignalsTest)
#include "stop_signals_test.moc"
