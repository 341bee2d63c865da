#include "server/engine/server_controller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"
#include "server/engine/context_ticker.h"
#include "server/engine/text_helpers.h"
#include "server/engine/traffic_info.h"
#include "tests/support/object_model.h"
#include "tests/support/temp_folder.h"
#include "tests/engine/server_fixture.h"
#include "tests/support/relay_gate.h"

namespace orvalis::test {
namespace {

class ServerStart : public ServerFixture {};

TEST_F(ServerStart, MissingPortsRefuseToStart) {
    host.SetExternalPorts({});
    TTreeNodeData* object = host.AddObject("Объект", "0000000001", internal[0]);
    EXPECT_FALSE(host.Start());
    EXPECT_EQ(host.State(), ssStopped);
    EXPECT_TRUE(host.WaitJournal(kEmptyExternalPortsLine));
    EXPECT_FALSE(ServerController->Server().Active());

    host.SetExternalPorts({external});
    host.RemoveObject(object);
    EXPECT_FALSE(host.Start());
    EXPECT_EQ(host.State(), ssStopped);
    EXPECT_TRUE(host.WaitJournal(kNoListenPortsLine));
    EXPECT_FALSE(ServerController->Server().Active());
    EXPECT_THROW(LoopbackClient{external}, std::runtime_error);

    // A start refused may be tried again.
    host.SetUnknownPorts(unknown_ports);
    EXPECT_TRUE(host.Start());
    LoopbackClient communicator(external);
}

TEST_F(ServerStart, APortTakenByAnotherProgramFailsTheStartUntilItIsFree) {
    host.AddObject("Объект", "0000000001", internal[0]);
    auto holder = std::make_unique<TcpListener>();
    holder->AddBinding(internal[0]);
    holder->SetActive(true);

    EXPECT_FALSE(host.Start());
    EXPECT_TRUE(host.WaitJournal(kStartFailedLine));
    EXPECT_TRUE(ServerController->Server().Bindings().empty());
    EXPECT_THROW(LoopbackClient{external}, std::runtime_error);

    holder.reset();
    EXPECT_TRUE(host.Start());
    LoopbackClient communicator(external);
}

TEST_F(ServerStart, RunningOutOfDescriptorsIsSaidInTheJournal) {
    host.AddObject("Объект", "0000000001", internal[0]);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit bounds descriptor numbers: none below the lowest free one.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit exhausted = saved;
    exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    const bool started = host.Start();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_TRUE(host.WaitJournal("$Не хватает файловых дескрипторов: порт " + std::to_string(internal[0]) +
                                 " не принимает соединения. Увеличьте предел открытых файлов"));
    EXPECT_TRUE(host.WaitJournal(kStartFailedLine));
    EXPECT_TRUE(host.Start());
}

TEST(ServerProgramStart, RaisesTheSoftDescriptorLimitToTheHardOne) {
    // A desktop session starts programs with a soft limit of 1024.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit desktop = saved;
    desktop.rlim_cur = std::max<rlim_t>(64, OpenDescriptorCount() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    rlimit after{};
    {
        EngineHost host;
        ::getrlimit(RLIMIT_NOFILE, &after);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(after.rlim_cur, saved.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : saved.rlim_max);
}

TEST_F(ServerStart, BindsEachPortOnceInOrderAndActivatesEveryObject) {
    TTreeNodeData* first = host.AddObject("С портом", "0000000001", internal[0]);
    TTreeNodeData* portless = host.AddObject("Без порта", "0000000002", 0);
    host.SetUnknownPorts({unknown_ports[0], internal[0]});
    ASSERT_TRUE(host.Start());
    EXPECT_EQ(ServerController->Server().Bindings(), (std::vector<int>{internal[0], external, unknown_ports[0]}));
    EXPECT_EQ(ServerController->Server().DefaultPort(), internal[0]);
    EXPECT_TRUE(first->Active());
    EXPECT_TRUE(portless->Active());

    // A changed port is bound by the next start, the old one no longer.
    ASSERT_TRUE(host.Stop());
    host.Run([&] { first->SetPort(internal[1]); });
    ASSERT_TRUE(host.Start());
    EXPECT_EQ(ServerController->Server().Bindings(), (std::vector<int>{internal[1], external, unknown_ports[0], internal[0]}));
}

TEST_F(ServerStart, StopClosesEveryConnectionAsTheOperatorsAndDeactivatesObjects) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    int communicator = IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    LoopbackClient client(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    int client_number = EngineHost::NumberIn(host.WaitJournalContaining("по внутреннему порту"));

    ASSERT_TRUE(host.Stop());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(communicator, "Насос", false, cxOperatorClosed)));
    EXPECT_TRUE(host.WaitJournal(ClosedLine(client_number, "Насос", true, cxOperatorClosed)));
    EXPECT_TRUE(sim.socket().WaitClosed());
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_FALSE(pump->Active());
    EXPECT_EQ(LinksOf(pump).internal, nullptr);
    EXPECT_EQ(LinksOf(pump).external, nullptr);
    EXPECT_EQ(ContextList->Count(), 0u);
}

TEST_F(ServerStart, RepeatedStartAndStopWithLiveConnectionsLeaksNoThreadOrDescriptor) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    auto round = [&](int n) {
        ASSERT_TRUE(host.Start());
        CommunicatorSimulator sim(external);
        ASSERT_TRUE(sim.Identify(1234567890));
        LoopbackClient client(internal[0]);
        LoopbackClient idle(external);
        ASSERT_TRUE(WaitLinked(pump, false));
        ASSERT_TRUE(WaitLinked(pump, true));
        ASSERT_TRUE(client.Send("ping"));
        ASSERT_EQ(sim.socket().ReadExactly(4), "ping") << "round " << n;
        ASSERT_TRUE(host.Stop());
        EXPECT_TRUE(sim.socket().WaitClosed());
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(idle.WaitClosed());
    };
    round(0);  // process-wide resources that are made once exist from here on
    const std::size_t fds = OpenDescriptorCount();
    const std::size_t threads = SettledThreadCountOfProcess();
    for (int n = 1; n <= 20; ++n) round(n);
    EXPECT_EQ(ContextList->Count(), 0u);
    EXPECT_EQ(ContextTicker->Count(), 0u);
    EXPECT_EQ(OpenDescriptorCount(), fds);
    EXPECT_TRUE(WaitFor([&] { return ThreadCountOfProcess() == threads; }));
}

class Replacement : public ServerFixture {};

TEST_F(Replacement, ASecondCommunicatorReplacesTheFirst) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    LoopbackClient client(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));

    CommunicatorSimulator older(external);
    int older_number = IdentifiedCommunicator(older, 1234567890, "Насос", 1);
    CommunicatorSimulator newer(external);
    int newer_number = IdentifiedCommunicator(newer, 1234567890, "Насос", 2);

    EXPECT_TRUE(older.socket().WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(older_number, "Насос", false, cxClientClosed)));
    // Once the older one has gone the newer is the current link.
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).external != nullptr && LinksOf(pump).pending_external == nullptr; }));
    ASSERT_TRUE(client.Send("to newer"));
    EXPECT_EQ(newer.socket().ReadExactly(8), "to newer");
    ASSERT_TRUE(newer.Send("back"));
    EXPECT_EQ(client.ReadExactly(4), "back");
    EXPECT_EQ(host.CountJournal(IdentifiedLine("Насос", newer_number)), 1u);
    EXPECT_EQ(host.CountJournalContaining("№ " + std::to_string(newer_number) + " "), 1u);
}

TEST_F(Replacement, ASecondClientReplacesTheFirst) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Насос", 1);

    LoopbackClient older(internal[0]);
    std::string line = host.WaitJournalContaining("по внутреннему порту " + std::to_string(internal[0]));
    int older_number = EngineHost::NumberIn(line);
    LoopbackClient newer(internal[0]);
    ASSERT_TRUE(older.WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(older_number, "Насос", true, cxClientClosed)));
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal != nullptr && LinksOf(pump).pending_internal == nullptr; }));
    int newer_number = older_number + 1;
    // Journal lines reach the host through the main thread, after the links.
    EXPECT_TRUE(host.WaitJournal(InternalLine(newer_number, "Насос", internal[0])));
    EXPECT_EQ(host.CountJournal(InternalLine(newer_number, "Насос", internal[0])), 1u);
    ASSERT_TRUE(sim.Send("to newer"));
    EXPECT_EQ(newer.ReadExactly(8), "to newer");
    EXPECT_EQ(host.CountJournalContaining("№ " + std::to_string(newer_number) + " "), 1u);
}

// Holds the connect handler of the first connection accepted after Arm until
// Open, so that one accepted after it is linked first.
class ConnectGate {
public:
    ConnectGate() { SetConnectHook(&Hook); }
    ~ConnectGate() {
        Open();
        SetConnectHook(nullptr);
    }
    ConnectGate(const ConnectGate&) = delete;
    ConnectGate& operator=(const ConnectGate&) = delete;

    void Arm() {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().armed = true;
        Shared().held = false;
        Shared().open = false;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(Shared().mutex);
        return Shared().changed.wait_for(lock, kWait, [] { return Shared().held; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().open = true;
        Shared().changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool held = false;
        bool open = true;
    };
    static State& Shared() {
        static State state;
        return state;
    }
    static void Hook(const TcpConnection&) {
        std::unique_lock<std::mutex> lock(Shared().mutex);
        if (!Shared().armed) return;
        Shared().armed = false;
        Shared().held = true;
        Shared().changed.notify_all();
        Shared().changed.wait(lock, [] { return Shared().open; });
    }
};

// The newer connection wins by the order of the accepts, not by the order in
// which the connection threads reach the registry: a client whose thread
// comes late is closed as replaced, and none of its bytes reaches the
// communicator.
TEST_F(Replacement, AClientAcceptedFirstButLinkedLastNeverDisplacesTheLaterOne) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    ConnectGate gate;
    gate.Arm();
    LoopbackClient older(internal[0]);
    ASSERT_TRUE(gate.WaitHeld());
    ASSERT_TRUE(older.Send(std::string(1000, 'o')));
    LoopbackClient newer(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    const int newer_number = EngineHost::NumberIn(host.WaitJournalContaining("по внутреннему порту"));
    ASSERT_TRUE(newer.Send(std::string(1000, 'n')));
    EXPECT_EQ(sim.socket().ReadExactly(1000), std::string(1000, 'n'));

    gate.Open();
    EXPECT_TRUE(older.WaitClosed());
    // Its context is made after the newer one's, so it has the next number.
    EXPECT_TRUE(host.WaitJournal(ClosedLine(newer_number + 1, "Насос", true, cxClientClosed)));
    // The communicator and the newer client are what is left.
    EXPECT_TRUE(WaitFor([&] { return ServerController->Server().ThreadCount() == 2; }));
    EXPECT_FALSE(newer.PeerClosed());
    ASSERT_TRUE(sim.Send("reply"));
    EXPECT_EQ(newer.ReadExactly(5), "reply");
    ASSERT_TRUE(newer.Send("end"));
    EXPECT_EQ(sim.socket().ReadExactly(3), "end") << "bytes of the older client reached the communicator";
    EXPECT_EQ(host.CountJournalContaining(", по инициативе клиента"), 1u);
}

// The other direction: a communicator accepted first that answers its
// identification after a later one has been linked is closed as replaced.
TEST_F(Replacement, ACommunicatorAcceptedFirstButIdentifiedLastNeverDisplacesTheLaterOne) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    LoopbackClient client(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    CommunicatorSimulator older(external);
    ASSERT_TRUE(older.ExpectIdentRequest());
    const int older_number = WaitOpening(1);
    CommunicatorSimulator newer(external);
    const int newer_number = IdentifiedCommunicator(newer, 1234567890, "Насос", 2);
    ASSERT_TRUE(client.Send("first"));
    EXPECT_EQ(newer.socket().ReadExactly(5), "first");

    ASSERT_TRUE(older.AnswerIdentifier(1234567890));
    EXPECT_TRUE(older.socket().WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(older_number, "Насос", false, cxClientClosed)));
    EXPECT_FALSE(newer.socket().PeerClosed());
    ASSERT_TRUE(client.Send("second"));
    EXPECT_EQ(newer.socket().ReadExactly(6), "second");
    ASSERT_TRUE(newer.Send("back"));
    EXPECT_EQ(client.ReadExactly(4), "back");
    EXPECT_EQ(host.CountJournal(IdentifiedLine("Насос", older_number)), 0u);
    EXPECT_EQ(host.CountJournalContaining("№ " + std::to_string(newer_number) + " "), 1u);
}

// Two clients a few milliseconds apart, again and again: the later is always
// the one linked, and the communicator never gets a byte of the earlier
// after one of the later.
TEST_F(Replacement, OfTwoClientsMillisecondsApartTheLaterIsAlwaysLinked) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        LoopbackClient earlier(internal[0]);
        ASSERT_TRUE(earlier.Send(std::string(100, 'x')));
        // The gap between the two clients is the case, not a wait.
        if (round % 3 != 0) std::this_thread::sleep_for(Millis(round % 3));
        LoopbackClient later(internal[0]);
        ASSERT_TRUE(later.Send(std::string(100, 'y')));
        ASSERT_TRUE(earlier.WaitClosed());
        ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal != nullptr && LinksOf(pump).pending_internal == nullptr; }));
        ASSERT_TRUE(sim.Send("r"));
        ASSERT_EQ(later.ReadExactly(1), "r");
        ASSERT_TRUE(later.Send("e"));
        std::string seen;
        ASSERT_TRUE(WaitFor([&] {
            seen += sim.socket().ReadSome(Millis(100));
            return seen.find('e') != std::string::npos;
        }));
        const std::size_t first_later = seen.find('y');
        ASSERT_NE(first_later, std::string::npos);
        ASSERT_EQ(seen.find('x', first_later), std::string::npos) << "bytes of the earlier client after the later's";
        later.Close();
        ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal == nullptr; }));
    }
}

// A client program that reconnects again and again, closing its old
// connection before or after the new one opens: each new connection is
// linked and the only one the communicator answers; nothing remembered of
// the earlier ones holds a later one back, across a restart of the server
// and for an object made anew on the same port and identifier.
TEST_F(Replacement, AClientReconnectingAgainAndAgainIsLinkedEachTime) {
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    for (int phase = 0; phase < 3; ++phase) {
        SCOPED_TRACE(phase == 0 ? "first start" : phase == 1 ? "after a restart" : "an object made anew");
        if (phase == 2) {
            ASSERT_TRUE(host.Stop());
            host.RemoveObject(pump);
            pump = host.AddObject("Насос", "1234567890", internal[0]);
        } else if (phase == 1) {
            ASSERT_TRUE(host.Stop());
        }
        ASSERT_TRUE(host.Start());
        CommunicatorSimulator sim(external);
        ASSERT_TRUE(sim.Identify(1234567890));
        ASSERT_TRUE(WaitLinked(pump, false));
        std::unique_ptr<LoopbackClient> previous;
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(round);
            const bool closes_first = round % 2 == 0;
            if (closes_first && previous) previous->Close();
            auto current = std::make_unique<LoopbackClient>(internal[0]);
            if (!closes_first && previous) previous->Close();
            const std::string mark = "<" + std::to_string(round) + ">";
            ASSERT_TRUE(current->Send(mark));
            std::string seen;
            ASSERT_TRUE(WaitFor([&] {
                seen += sim.socket().ReadSome(Millis(20));
                return seen.find(mark) != std::string::npos;
            }));
            ASSERT_TRUE(WaitFor([&] {
                std::lock_guard<std::recursive_mutex> guard(RegistryLock());
                TLinkContext* link = pump->Links.Internal;
                return link != nullptr && pump->Links.PendingInternal == nullptr &&
                       static_cast<TContextInfo*>(link)->IdContext()->Connected();
            }));
            ASSERT_TRUE(sim.Send("r"));
            ASSERT_EQ(current->ReadExactly(1), "r");
            previous = std::move(current);
        }
    }
}

TEST_F(Replacement, OfManyClientsAtOnceOnlyTheLastLinkedStaysOpen) {
    // Each newer client pushes the one before it out of the waiting slot:
    // that one is closed too, never left open and relayed beside the link.
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    constexpr int kClients = 100;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<LoopbackClient>(internal[0]));
    std::vector<bool> closed(kClients, false);
    int closed_count = 0;
    WaitFor([&] {
        for (int i = 0; i < kClients; ++i) {
            if (!closed[i] && clients[i]->WaitClosed(Millis(1))) {
                closed[i] = true;
                ++closed_count;
            }
        }
        return closed_count == kClients - 1;
    });
    EXPECT_EQ(closed_count, kClients - 1);
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal != nullptr && LinksOf(pump).pending_internal == nullptr; }));
    // Journal lines reach the host through the main thread, after the closes.
    const std::size_t closing_lines = kClients - 1;
    WaitFor([&] { return host.CountJournalContaining(", по инициативе клиента") >= closing_lines; });
    EXPECT_EQ(host.CountJournalContaining(", по инициативе клиента"), closing_lines);
}

TEST_F(Replacement, AClientStalledInItsWriteIsReplacedAtOnce) {
    // The communicator does not read, so the client's relay write waits; a
    // new client must not wait behind that write, and must hear the
    // communicator's next bytes and nothing of the old session.
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    auto older = std::make_unique<LoopbackClient>(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    const int older_number = EngineHost::NumberIn(host.WaitJournalContaining("по внутреннему порту"));

    std::atomic<std::size_t> flooded{0};
    std::thread flood([&] {
        const std::string chunk(1 << 20, 'z');
        while (older->Send(chunk)) flooded += chunk.size();
    });
    struct EndFlood {
        LoopbackClient& client;
        std::thread& thread;
        ~EndFlood() {
            ::shutdown(client.fd(), SHUT_RDWR);  // ends a send that waits
            thread.join();
        }
    } end_flood{*older, flood};
    ASSERT_TRUE(WaitFor([&] {
        std::size_t before = flooded.load();
        std::this_thread::sleep_for(Millis(300));
        return flooded.load() > 0 && flooded.load() == before;
    }));

    LoopbackClient newer(internal[0]);
    EXPECT_TRUE(host.WaitJournal(ClosedLine(older_number, "Насос", true, cxClientClosed)));
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal != nullptr && LinksOf(pump).pending_internal == nullptr; }));
    ASSERT_TRUE(sim.Send("reply"));
    EXPECT_EQ(newer.ReadExactly(5), "reply");
    EXPECT_TRUE(newer.StaysQuiet(Millis(200)));
}

// A running server with one object whose communicator and client are linked.
class LinkedPair : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        pump = host.AddObject("Насос", "1234567890", internal[0], "135790");
        ASSERT_TRUE(host.Start());
        sim = std::make_unique<CommunicatorSimulator>(external);
        communicator = IdentifiedCommunicator(*sim, 1234567890, "Насос", 1);
        client = std::make_unique<LoopbackClient>(internal[0]);
        ASSERT_TRUE(WaitLinked(pump, true));
        client_number = EngineHost::NumberIn(host.WaitJournalContaining("по внутреннему порту"));
    }

    TTreeNodeData* pump = nullptr;
    std::unique_ptr<CommunicatorSimulator> sim;
    std::unique_ptr<LoopbackClient> client;
    int communicator = 0;
    int client_number = 0;
};

// A replaced connection whose relay has already looked up the other side
// must not write there after its successor has: the other side's stream
// holds no byte of the old session after the first byte of the new one. The
// gate holds the old relay between its look-up and its write; a row for each
// side replaced, on the copying path and on the path through a pipe.
struct StaleCase {
    bool client_replaced;
    bool spliced;
};

class StaleBytes : public LinkedPair, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleBytes, NoByteOfAReplacedConnectionFollowsItsSuccessors) {
    const StaleCase row = GetParam();
    // The older peer sends, the other side receives.
    auto send_older = [&](std::string_view bytes) {
        return row.client_replaced ? client->Send(bytes) : sim->Send(bytes);
    };
    LoopbackClient& receiver = row.client_replaced ? sim->socket() : *client;
    if (row.spliced) {
        // A stream first, so that later bytes move through the pipe.
        const std::string stream(4 << 20, 'p');
        std::thread writer([&] { EXPECT_TRUE(send_older(stream)); });
        EXPECT_EQ(receiver.ReadExactly(stream.size()).size(), stream.size());
        writer.join();
    }
    const TcpConnection* older = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        TLinkContext* link = row.client_replaced ? pump->Links.Internal : pump->Links.External;
        older = static_cast<TContextInfo*>(link)->IdContext().get();
    }
    RelayGate gate;
    gate.Arm(older, row.spliced);
    const std::string stale(row.spliced ? 4 << 20 : 1000, 'o');
    // A stream that paused takes the pipe again only once a read comes in
    // large, which a relay that keeps up with a fast writer may not see for
    // a while: the stream goes on until the relay moves it through the pipe.
    std::atomic<bool> held{false};
    std::thread stale_writer([&] {
        do {
            if (!send_older(stale)) return;
        } while (row.spliced && !held.load());
    });
    struct EndWriter {
        LoopbackClient& peer;
        std::thread& thread;
        ~EndWriter() {
            ::shutdown(peer.fd(), SHUT_RDWR);  // ends a send that waits
            thread.join();
        }
    } end_writer{row.client_replaced ? *client : sim->socket(), stale_writer};
    // What the copying path relays meanwhile is read, so that it never waits
    // for the receiver.
    std::string seen;
    ASSERT_TRUE(WaitFor(
        [&] {
            seen += receiver.ReadSome(Millis(10));
            return gate.WaitHeld(Millis(1));
        },
        Millis(60000)));
    held.store(true);

    // The successor takes the older one's place and speaks first.
    std::unique_ptr<LoopbackClient> newer_client;
    std::unique_ptr<CommunicatorSimulator> newer_sim;
    if (row.client_replaced) {
        newer_client = std::make_unique<LoopbackClient>(internal[0]);
        EXPECT_TRUE(client->WaitClosed());
        ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).pending_internal != nullptr; }));
        ASSERT_TRUE(newer_client->Send(std::string(1000, 'n')));
    } else {
        newer_sim = std::make_unique<CommunicatorSimulator>(external);
        IdentifiedCommunicator(*newer_sim, 1234567890, "Насос", 2);
        EXPECT_TRUE(sim->socket().WaitClosed());
        ASSERT_TRUE(newer_sim->Send(std::string(1000, 'n')));
    }
    ASSERT_TRUE(WaitFor([&] {
        seen += receiver.ReadSome(Millis(100));
        return seen.find('n') != std::string::npos;
    }));
    gate.Open();
    // Two connections are left once the older one's thread has ended.
    EXPECT_TRUE(WaitFor([&] { return ServerController->Server().ThreadCount() == 2; }));
    for (std::string more = receiver.ReadSome(Millis(300)); !more.empty(); more = receiver.ReadSome(Millis(300))) {
        seen += more;
    }
    const std::size_t first_new = seen.find('n');
    EXPECT_EQ(seen.find('o', first_new), std::string::npos) << "bytes of the old session after the new one's";
    EXPECT_EQ(seen.size() - first_new, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Paths, StaleBytes,
                         ::testing::Values(StaleCase{true, false}, StaleCase{true, true}, StaleCase{false, false},
                                           StaleCase{false, true}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) {
                             return std::string(info.param.client_replaced ? "ClientReplaced" : "CommunicatorReplaced") +
                                    (info.param.spliced ? "ThroughAPipe" : "Copied");
                         });

// When the server ends a connection, what it has written and counted reaches
// the peer, then an orderly end of stream, never a reset: here the
// communicator hangs up mid-stream while the client reads slowly and keeps
// sending now and then.
class SessionEnd : public LinkedPair {};

TEST_F(SessionEnd, AClosedSessionDeliversEveryCountedByteThenEndOfStream) {
    const std::uint64_t int_tx = pump->Traffic.IntTx();
    const std::string stream = PatternBytes(8 << 20, 21);
    std::atomic<bool> hung_up{false};
    std::thread writer([&] {
        EXPECT_TRUE(sim->Send(stream));
        sim->socket().Close();
        hung_up.store(true);
    });
    // The client also speaks while it has nothing to read. Its bytes end its
    // session when they meet the communicator's closed connection; where the
    // server has let go of that connection first they go nowhere and the
    // session stays, so the operator's close ends it instead. Either way the
    // server ends it.
    std::atomic<bool> reading{true};
    std::thread speaker([&] {
        std::optional<std::chrono::steady_clock::time_point> since;
        bool operator_closed = false;
        while (reading.load()) {
            ::send(client->fd(), "?", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!hung_up.load() || operator_closed) continue;
            if (!since) since = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(500)) {
                host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
                operator_closed = true;
            }
        }
    });
    std::size_t received = 0;
    int error = 0;
    EXPECT_TRUE(ReadSlowlyToTheEnd(*client, received, error));
    reading.store(false);
    speaker.join();
    writer.join();
    // It gets what was counted, then the end.
    EXPECT_EQ(error, 0) << std::strerror(error);
    EXPECT_GT(received, 0u);
    EXPECT_TRUE(WaitFor([&] { return pump->Traffic.IntTx() - int_tx == received; }))
        << "counted " << pump->Traffic.IntTx() - int_tx << ", received " << received;
}

TEST(ContextJournal, AConnectionWithoutItsSocketShowsNoPort) {
    // States 1 and 2 name the local port only while the connection has its
    // socket.
    EngineHost host;
    const int port = FindFreePort();
    host.SetExternalPorts({port});
    TcpListener listener;
    listener.AddBinding(port);
    listener.SetOnConnect([](TcpConnection& c) {
        c.Close();
        TContextInfo context(c.shared_from_this(),
                             [](TContextInfo& changed) { ServerController->ContextStateChange(changed); });
        context.SetState(cxIdentifying);
        context.SetState(cxOpenChannel);
    });
    listener.SetActive(true);
    LoopbackClient client(port);
    EXPECT_TRUE(host.WaitJournalContaining("по внешнему порту 2147483647. Запускается процедура идентификации.")
                    .size() > 0);
    EXPECT_TRUE(host.WaitJournalContaining("Открываем канал связи № ").find("по внешнему порту 2147483647.") !=
                std::string::npos);
    listener.SetActive(false);
}

class OperatorClose : public LinkedPair {};

TEST_F(OperatorClose, InternalAndExternalServerClosesEndTheConnection) {
    host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(client_number, "Насос", true, cxOperatorClosed)));
    EXPECT_FALSE(sim->socket().PeerClosed());

    host.Run([&] { ServerController->CloseLink(clkExternalServer, pump); });
    EXPECT_TRUE(sim->socket().WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(communicator, "Насос", false, cxOperatorClosed)));
}

TEST_F(OperatorClose, ClientCloseSendsTheCloseChannelPacketAndWaitsForThePeer) {
    pump->SetMonitored(true);
    host.Run([&] { ServerController->CloseLink(clkExternalClient, pump); });
    const std::string expected =
        packet::BuildRequest({packet::OpenChannelFrame("135790"), packet::CloseChannelFrame()});
    ASSERT_EQ(expected.size(), 57u);
    auto packet = sim->ReadPacket();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(*packet, expected);
    const std::string closing = ClosedLine(communicator, "Насос", false, cxOperatorClientClose, true);
    ASSERT_TRUE(host.WaitJournal(closing));
    // The frame-monitor line comes first.
    auto journal = host.Journal();
    auto at = std::find(journal.begin(), journal.end(), closing);
    ASSERT_NE(at, journal.begin());
    EXPECT_EQ(*(at - 1), ">" + BytesToHex(expected));
    EXPECT_FALSE(sim->socket().PeerClosed());

    // The communicator closes: the client's close.
    sim->socket().Close();
    EXPECT_TRUE(host.WaitJournal(ClosedLine(communicator, "Насос", false, cxClientClosed)));
}

TEST_F(OperatorClose, ALinkThatIsNotOpenIsRefused) {
    host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
    ASSERT_TRUE(client->WaitClosed());
    host.Run([&] { ServerController->CloseLink(clkExternalServer, pump); });
    ASSERT_TRUE(sim->socket().WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal == nullptr && LinksOf(pump).external == nullptr; }));

    const std::string request = "$Отклонен запрос оператора на закрытие уже закрытого соединения : \"Насос\" по ";
    struct Case {
        TCloseLinkKind kind;
        std::string line;
    };
    for (const Case& c : {Case{clkInternal, request + "внутреннему порту "},
                          Case{clkExternalServer, request + "внешнему порту (закрыть сервером)"},
                          Case{clkExternalClient, request + "внешнему порту (закрыть клиентом)"}}) {
        host.Run([&] { ServerController->CloseLink(c.kind, pump); });
        EXPECT_TRUE(host.WaitJournal(c.line));
    }
}

// A line names an object cut as the views show its name: a connection of
// an object whose name takes megabytes costs a line of its shown length.
TEST_F(OperatorClose, EveryLineNamesALongNamedObjectCut) {
    std::string name;
    for (int i = 0; i < 1500; ++i) name += "Ж";
    std::string shown;
    for (int i = 0; i < 1024; ++i) shown += "Ж";
    shown += "…";
    host.Run([&] { pump->SetName(name); });
    host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
    ASSERT_TRUE(client->WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(client_number, shown, true, cxOperatorClosed)));
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal == nullptr; }));
    LoopbackClient again(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    const std::string opened =
        host.WaitJournalContaining(" \"" + shown + "\" по внутреннему порту " + std::to_string(internal[0]) + ".");
    EXPECT_EQ(opened.rfind("Открыто соединение № ", 0), 0u) << opened;
    host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
    ASSERT_TRUE(again.WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).internal == nullptr; }));
    host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
    EXPECT_TRUE(host.WaitJournal("$Отклонен запрос оператора на закрытие уже закрытого соединения : \"" + shown +
                                 "\" по внутреннему порту "));
}

TEST_F(OperatorClose, MonitoredRelayWritesFrameLinesBothWays) {
    pump->SetMonitored(true);
    ASSERT_TRUE(client->Send(std::string("\x01\xAB", 2)));
    EXPECT_EQ(sim->socket().ReadExactly(2), std::string("\x01\xAB", 2));
    ASSERT_TRUE(sim->Send(std::string("\xFF", 1)));
    EXPECT_EQ(client->ReadExactly(1), std::string("\xFF", 1));
    EXPECT_TRUE(host.WaitJournal(">01 AB "));
    EXPECT_TRUE(host.WaitJournal("<FF "));
}

TEST_F(OperatorClose, StreamsArriveByteExactAreCountedExactlyAndShowEveryFrameOnceMonitored) {
    const std::uint64_t int_rx = pump->Traffic.IntRx();
    const std::uint64_t ext_tx = pump->Traffic.ExtTx();
    const std::uint64_t ext_rx = pump->Traffic.ExtRx();
    const std::uint64_t int_tx = pump->Traffic.IntTx();
    const std::string up = PatternBytes(16 << 20, 11);
    const std::string down = PatternBytes(16 << 20, 12);
    std::thread up_writer([&] { EXPECT_TRUE(client->Send(up)); });
    std::thread down_writer([&] { EXPECT_TRUE(sim->Send(down)); });
    // 16 MiB each way may take a while under sanitizers on a loaded machine;
    // a relay that stops still ends the test.
    constexpr Millis kStreamWait{60000};
    const std::string up_got = sim->socket().ReadExactly(up.size(), kStreamWait);
    const std::string down_got = client->ReadExactly(down.size(), kStreamWait);
    up_writer.join();
    down_writer.join();
    EXPECT_TRUE(up_got == up);
    EXPECT_TRUE(down_got == down);
    EXPECT_TRUE(WaitFor([&] { return pump->Traffic.ExtTx() == ext_tx + up.size(); }));
    EXPECT_EQ(pump->Traffic.IntRx(), int_rx + up.size());
    EXPECT_TRUE(WaitFor([&] { return pump->Traffic.IntTx() == int_tx + down.size(); }));
    EXPECT_EQ(pump->Traffic.ExtRx(), ext_rx + down.size());
    EXPECT_EQ(host.CountJournalContaining(">"), 0u);

    // Monitored, a stream shows all its bytes in ">" lines, in order.
    pump->SetMonitored(true);
    const std::string watched = PatternBytes(1 << 20, 13);
    std::thread watched_writer([&] { EXPECT_TRUE(client->Send(watched)); });
    EXPECT_TRUE(sim->socket().ReadExactly(watched.size()) == watched);
    watched_writer.join();
    std::string expected;
    for (unsigned char byte : watched) {
        static const char digits[] = "0123456789ABCDEF";
        expected += digits[byte >> 4];
        expected += digits[byte & 15];
        expected += ' ';
    }
    std::string shown;
    ASSERT_TRUE(WaitFor([&] {
        shown.clear();
        for (const std::string& line : host.Journal()) {
            if (!line.empty() && line[0] == '>') shown += line.substr(1);
        }
        return shown.size() >= expected.size();
    }));
    EXPECT_TRUE(shown == expected);
}

TEST_F(OperatorClose, ClientBytesWithoutCommunicatorAreCountedAndDropped) {
    host.Run([&] { ServerController->CloseLink(clkExternalServer, pump); });
    ASSERT_TRUE(sim->socket().WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return LinksOf(pump).external == nullptr; }));
    const std::uint64_t int_rx = pump->Traffic.IntRx();
    const std::uint64_t ext_tx = pump->Traffic.ExtTx();
    ASSERT_TRUE(client->Send("lost"));
    EXPECT_TRUE(WaitFor([&] { return pump->Traffic.IntRx() == int_rx + 4; }));
    EXPECT_EQ(pump->Traffic.ExtTx(), ext_tx);
}

}  // namespace
}  // namespace orvalis::test

namespace orvalis::test {
namespace {

// Whether streams may move through a pipe; without, every byte is copied by
// the execute handler, so the stalled write waits inside a handler.
class StalledPeer : public ServerFixture, public ::testing::WithParamInterface<bool> {};

// A communicator that stops reading holds up its own client's relay only:
// the registry stays free, other objects relay, the operator can close it
// and the server can stop.
TEST_P(StalledPeer, HoldsUpOnlyItsOwnRelay) {
    TTreeNodeData* stalled = host.AddObject("Стоит", "0000000001", internal[0]);
    TTreeNodeData* moving = host.AddObject("Идёт", "0000000002", internal[1]);
    if (!GetParam()) ServerController->Server().SetForwarding(nullptr);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator stalled_sim(external);  // never reads after this
    int stalled_number = IdentifiedCommunicator(stalled_sim, 1, "Стоит", 1);
    LoopbackClient stalled_client(internal[0]);
    ASSERT_TRUE(WaitLinked(stalled, true));

    // The client sends until the socket buffers on the way are full and the
    // relay thread waits in its write to the stalled communicator.
    std::atomic<std::size_t> flooded{0};
    std::thread flood([&] {
        const std::string chunk(1 << 20, 'z');
        while (stalled_client.Send(chunk)) flooded += chunk.size();
    });
    std::size_t seen = 0;
    ASSERT_TRUE(WaitFor([&] {
        std::size_t before = flooded.load();
        std::this_thread::sleep_for(Millis(300));
        seen = flooded.load();
        return seen > 0 && seen == before;
    }));

    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 2, "Идёт", 2);
    LoopbackClient client(internal[1]);
    ASSERT_TRUE(WaitLinked(moving, true));
    ASSERT_TRUE(client.Send("still moving"));
    EXPECT_EQ(sim.socket().ReadExactly(12), "still moving");

    host.Run([&] { ServerController->CloseLink(clkExternalServer, stalled); });
    EXPECT_TRUE(host.WaitJournal(ClosedLine(stalled_number, "Стоит", false, cxOperatorClosed)));
    // The flooding client loses its communicator: its relay write fails and
    // its own connection ends, which ends the flood.
    flood.join();
    EXPECT_TRUE(host.WaitJournal(ClosedLine(stalled_number + 1, "Стоит", true, cxClientClosed)));
    EXPECT_TRUE(host.Stop());
}

// A relayed write that a close breaks off half-way counts what reached the
// other side, on the copying path as on the path through a pipe: the client
// reads every counted byte and no other.
class BrokenOffRelay : public ServerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(BrokenOffRelay, CountsWhatReachedThePeer) {
    if (!GetParam()) ServerController->Server().SetForwarding(nullptr);
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0], "135790");
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    LoopbackClient client(internal[0]);  // reads nothing until the close
    ASSERT_TRUE(WaitLinked(pump, true));
    const std::uint64_t int_tx = pump->Traffic.IntTx();

    // The communicator sends until the relay waits in its write to the client.
    std::atomic<std::size_t> flooded{0};
    std::thread flood([&] {
        const std::string chunk = PatternBytes(1 << 20, 5);
        while (sim.Send(chunk)) flooded += chunk.size();
    });
    ASSERT_TRUE(WaitFor([&] {
        const std::size_t before = flooded.load();
        std::this_thread::sleep_for(Millis(300));
        return before > 0 && flooded.load() == before;
    }));
    host.Run([&] { ServerController->CloseLink(clkInternal, pump); });
    std::size_t received = 0;
    int error = 0;
    EXPECT_TRUE(ReadSlowlyToTheEnd(client, received, error)) << std::strerror(error);
    flood.join();
    EXPECT_GT(received, 0u);
    EXPECT_TRUE(WaitFor([&] { return pump->Traffic.IntTx() - int_tx == received; }))
        << "counted " << pump->Traffic.IntTx() - int_tx << ", received " << received;
    EXPECT_TRUE(host.Stop());
}

// Sends from a socket until stopped or the connection fails, counting every
// byte the socket took.
class Flood {
public:
    explicit Flood(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~Flood() { Stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    std::size_t Sent() const { return sent_.load(); }
    // Until the socket has taken nothing for a while: every buffer on the
    // way is full.
    bool WaitStalled() {
        return WaitFor([&] {
            const std::size_t before = sent_.load();
            std::this_thread::sleep_for(Millis(300));
            return before > 0 && sent_.load() == before;
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        const std::string chunk = PatternBytes(1 << 20, 7);
        while (!stop_) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
        }
    }

    const int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// A client that still reads, slowly, when the stop's bound cuts it off is
// counted in IntTx exactly what it read: no more (bytes it never got), no
// less (bytes that reached its machine just before the cut).
TEST(StopCutOff, AClientStillReadingWhenTheStopCutsItOffIsCountedWhatItRead) {
    std::vector<int> ports = FindFreePorts(2);
    EngineHost host;
    host.SetExternalPorts({ports[0]});
    // The stop's bound made short, so that the cut comes while the client
    // has megabytes left to read.
    ServerController->Server().SetLingerBound(std::chrono::seconds(2));
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", ports[1]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(ports[0]);
    ASSERT_TRUE(sim.Identify(1234567890));
    LoopbackClient client(ports[1]);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        return pump->Links.Internal != nullptr && pump->Links.External != nullptr;
    }));
    const std::uint64_t int_tx = pump->Traffic.IntTx();
    Flood flood(sim.socket().fd());
    ASSERT_TRUE(flood.WaitStalled());
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<char> buffer(8 * 1024);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Millis(20));
            const ssize_t n = ::recv(client.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                received += static_cast<std::size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return;
            }
        }
    });
    EXPECT_TRUE(host.Stop(Millis(60000)));
    flood.Stop();
    reader.join();
    EXPECT_GT(received.load(), 0u);
    EXPECT_TRUE(WaitFor([&] { return pump->Traffic.IntTx() - int_tx == received.load(); }))
        << "counted " << pump->Traffic.IntTx() - int_tx << ", the client read " << received.load();
}

// How a relayed write that waits for a target that reads nothing is broken
// off.
enum class BreakOff { TargetResets, OperatorClosesTarget, ServerStops, SourceReplaced };

struct BreakCase {
    const char* name;
    bool from_client;  // the client is the source, the communicator the target
    BreakOff how;
    bool through_pipe;
};

class BrokenOffRest : public ServerFixture, public ::testing::WithParamInterface<BreakCase> {};

// Every byte the server read from the source counts in the source side's
// received bytes: the rest of the broken write and what the source still
// sent until its connection ended. The target side's sent bytes are what
// reached the target's machine, not what its reset threw away.
TEST_P(BrokenOffRest, EveryByteReadFromTheSourceIsCountedAsReceived) {
    const BreakCase& c = GetParam();
    if (!c.through_pipe) ServerController->Server().SetForwarding(nullptr);
    TTreeNodeData* pump = host.AddObject("Насос", "1234567890", internal[0], "135790");
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    LoopbackClient client(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    LoopbackClient& source = c.from_client ? client : sim.socket();
    LoopbackClient& target = c.from_client ? sim.socket() : client;
    const auto rx = [&] { return c.from_client ? pump->Traffic.IntRx() : pump->Traffic.ExtRx(); };
    const auto tx = [&] { return c.from_client ? pump->Traffic.ExtTx() : pump->Traffic.IntTx(); };
    const std::uint64_t rx_before = rx();
    const std::uint64_t tx_before = tx();

    // The source sends until the relay waits in its write to the target,
    // then ends its stream: the server can read every byte of it.
    Flood flood(source.fd());
    ASSERT_TRUE(flood.WaitStalled());
    flood.Stop();
    ASSERT_EQ(::shutdown(source.fd(), SHUT_WR), 0);
    const std::size_t sent = flood.Sent();
    // The target has read nothing: what reached its machine waits there,
    // and once its buffer is full nothing more comes.
    int handed = -1;
    ASSERT_TRUE(WaitFor([&] {
        int before = -1;
        if (::ioctl(target.fd(), FIONREAD, &before) != 0) return false;
        std::this_thread::sleep_for(Millis(300));
        return ::ioctl(target.fd(), FIONREAD, &handed) == 0 && handed > 0 && handed == before;
    }));

    std::unique_ptr<LoopbackClient> successor;
    switch (c.how) {
        case BreakOff::TargetResets:
            target.Reset();
            break;
        case BreakOff::OperatorClosesTarget:
            host.Run([&] { ServerController->CloseLink(c.from_client ? clkExternalServer : clkInternal, pump); });
            break;
        case BreakOff::ServerStops:
            ASSERT_TRUE(host.Stop(Millis(40000)));
            break;
        case BreakOff::SourceReplaced:
            successor = std::make_unique<LoopbackClient>(internal[0]);
            break;
    }
    EXPECT_TRUE(source.WaitClosed(Millis(40000)));
    EXPECT_TRUE(WaitFor([&] { return rx() - rx_before == sent; }))
        << "counted " << rx() - rx_before << " of " << sent << " received";

    if (c.how == BreakOff::TargetResets) {
        // Once the target's connection has ended.
        EXPECT_TRUE(WaitFor([&] { return tx() - tx_before <= static_cast<std::uint64_t>(handed); }))
            << "counted " << tx() - tx_before << ", " << handed << " reached the target";
        EXPECT_GT(tx() - tx_before, 0u);
    } else if (c.how != BreakOff::SourceReplaced) {
        // Cut off or not, the target reads what reached it, and that is
        // what is counted.
        std::string received;
        EXPECT_TRUE(target.WaitClosed(Millis(40000), &received));
        EXPECT_TRUE(WaitFor([&] { return tx() - tx_before == received.size(); }))
            << "counted " << tx() - tx_before << ", the target read " << received.size();
    }
    if (c.how != BreakOff::ServerStops) {
        EXPECT_TRUE(host.Stop(Millis(40000)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenOffRest,
    ::testing::Values(BreakCase{"ClientToResettingCommunicator", true, BreakOff::TargetResets, true},
                      BreakCase{"CommunicatorToResettingClient", false, BreakOff::TargetResets, true},
                      BreakCase{"CommunicatorToResettingClientCopied", false, BreakOff::TargetResets, false},
                      BreakCase{"ClientToCommunicatorClosedByOperator", true, BreakOff::OperatorClosesTarget, true},
                      BreakCase{"CommunicatorToClientClosedByOperatorCopied", false, BreakOff::OperatorClosesTarget,
                                false},
                      BreakCase{"ClientToStalledCommunicatorAtStop", true, BreakOff::ServerStops, true},
                      BreakCase{"CommunicatorToStalledClientAtStop", false, BreakOff::ServerStops, true},
                      BreakCase{"CommunicatorToStalledClientAtStopCopied", false, BreakOff::ServerStops, false},
                      BreakCase{"ReplacedClientToCommunicator", true, BreakOff::SourceReplaced, true},
                      BreakCase{"ReplacedClientToCommunicatorCopied", true, BreakOff::SourceReplaced, false}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Paths, BrokenOffRelay, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughAPipe" : "Copied");
                         });

class TakenBack : public ServerFixture {};

// The object is renamed while a client that reads nothing holds bytes the
// server counted as sent to it; the client then resets. The bytes the reset
// threw away leave the section that counted them (the old name's), and the
// section of the new name, which held counts of its own, keeps them whole,
// as do the counters, which now show it.
TEST_F(TakenBack, BytesThrownAwayAfterARenameLeaveTheSectionThatCountedThem) {
    TempFolder folder;
    const std::string file = folder / "Traffics.dat";
    const std::string today = DateToStr(Today());
    WriteBytes(file, "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=" + today + ",0,1000,0,0\r\n");
    TTreeNodeData* pump = host.AddObject("Pump", "1234567890", internal[0], "135790");
    host.Run([&] {
        host.Project().file_name = folder / "plant.orv";
        host.Project().traffic_enabled = true;
        pump->SetPath("\\\\Area");
        pump->GroupNode()->Data()->Add(pump);
    });
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    IdentifiedCommunicator(sim, 1234567890, "Pump", 1);
    LoopbackClient client(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));

    // The communicator sends until the relay waits in its write to the
    // client, which reads nothing: what reached the client's machine waits
    // there, and once its buffer is full nothing more comes.
    Flood flood(sim.socket().fd());
    ASSERT_TRUE(flood.WaitStalled());
    flood.Stop();
    int handed = -1;
    // Stalled: neither what waits at the client nor what the relay has
    // counted moves (a relay starved on a loaded machine only seems still).
    ASSERT_TRUE(WaitFor([&] {
        int before = -1;
        if (::ioctl(client.fd(), FIONREAD, &before) != 0) return false;
        const std::uint64_t sent = pump->Traffic.IntTx();
        std::this_thread::sleep_for(Millis(300));
        return ::ioctl(client.fd(), FIONREAD, &handed) == 0 && handed > 0 && handed == before &&
               pump->Traffic.IntTx() == sent;
    }));
    host.Run([] { TrafficTimerTick(); });
    const auto int_tx = [&](const std::string& name) {
        const std::string bytes = ReadBytes(file);
        const std::size_t at = bytes.find("[\\\\Area\\" + name + "]\r\nCount=1\r\nValue[0]=" + today + ",");
        if (at == std::string::npos) return std::uint64_t{0};
        const std::size_t from = bytes.find(',', bytes.find(',', at) + 1) + 1;
        return static_cast<std::uint64_t>(std::stoull(bytes.substr(from)));
    };
    const std::uint64_t counted = int_tx("Pump");
    ASSERT_GT(counted, static_cast<std::uint64_t>(handed)) << "nothing waits in the server's buffers";

    host.Run([&] { pump->SetName("Valve"); });
    ASSERT_EQ(pump->Traffic.IntTx(), 1000u);
    client.Reset();
    // Once the client's connection has ended and the tick after has
    // written what was taken back.
    EXPECT_TRUE(WaitFor([&] {
        host.Run([] { TrafficTimerTick(); });
        return int_tx("Pump") <= static_cast<std::uint64_t>(handed);
    })) << "the section that counted them has " << int_tx("Pump") << ", " << handed << " reached the client";
    EXPECT_GT(int_tx("Pump"), 0u);
    EXPECT_EQ(int_tx("Valve"), 1000u);
    EXPECT_EQ(pump->Traffic.IntTx(), 1000u);
    EXPECT_TRUE(host.Stop(Millis(40000)));
}

INSTANTIATE_TEST_SUITE_P(Paths, StalledPeer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughAPipe" : "Copied");
                         });

}  // namespace
}  // namespace orvalis::test
