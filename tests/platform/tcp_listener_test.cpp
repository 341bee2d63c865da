#include "platform/tcp_listener.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/error.h"
#include "tests/support/loopback.h"

namespace orvalis {
namespace {

using test::kWait;
using test::LoopbackClient;
using test::Millis;
using test::WaitFor;

// A listener whose handlers echo every byte back and record what happened.
class EchoServer {
public:
    explicit EchoServer(std::vector<int> ports) : ports(std::move(ports)) {
        listener.SetOnConnect([this](TcpConnection& c) {
            std::lock_guard<std::mutex> lock(mutex);
            connect_ports.push_back(c.LocalPort());
            if (fail_connect) throw Error("отказ");
        });
        listener.SetOnExecute([this](TcpConnection& c) {
            std::string_view bytes = c.InputView();
            executed_bytes += bytes.size();
            c.Write(bytes);
            c.ClearInput();
        });
        listener.SetOnDisconnect([this](TcpConnection& c) {
            EXPECT_FALSE(c.Connected());
            ++disconnects;
        });
        for (int p : this->ports) listener.AddBinding(p);
    }

    std::vector<int> ports;
    TcpListener listener;
    std::mutex mutex;
    std::vector<int> connect_ports;
    std::atomic<bool> fail_connect{false};
    std::atomic<std::size_t> executed_bytes{0};
    std::atomic<int> disconnects{0};
};

TEST(TcpListener, EchoesOneMebibyteEachWayByteExactOnEveryBinding) {
    EchoServer server(test::FindFreePorts(2));
    server.listener.SetActive(true);
    ASSERT_TRUE(server.listener.Active());

    for (int port : server.ports) {
        LoopbackClient client(port);
        const std::string data = test::PatternBytes(1 << 20, static_cast<unsigned>(port));
        // Write from another thread: echo needs both directions moving at once.
        std::thread writer([&] { EXPECT_TRUE(client.Send(data)); });
        std::string back = client.ReadExactly(data.size());
        writer.join();
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        EXPECT_EQ(server.connect_ports, server.ports);
    }
    EXPECT_TRUE(WaitFor([&] { return server.disconnects == 2; }));
    EXPECT_EQ(server.listener.ConnectionCount(), 0u);
}

// A listener that relays the bytes of its first connection to its second:
// a stream's bytes go through the forwarding while `forward` allows, the
// others through the execute handler.
class RelayServer : public TcpForwarding {
public:
    explicit RelayServer(int port) {
        listener.SetOnConnect([this](TcpConnection& c) {
            std::lock_guard<std::mutex> lock(mutex);
            (source ? sink : source) = c.shared_from_this();
        });
        listener.SetOnExecute([this](TcpConnection& c) {
            TcpConnectionPtr to = Sink();
            if (to && &c != to.get()) {
                executed += c.InputView().size();
                to->Write(c.InputView(), c);
            }
            c.ClearInput();
        });
        listener.SetOnDisconnect([this](TcpConnection& c) {
            if (&c == Source().get()) source_ended = true;
        });
        listener.SetForwarding(this);
        listener.AddBinding(port);
        listener.SetActive(true);
    }
    ~RelayServer() override {
        listener.SetActive(false);
        std::lock_guard<std::mutex> lock(mutex);
        source.reset();
        sink.reset();
    }

    TcpConnectionPtr ForwardTarget(TcpConnection& c) override {
        TcpConnectionPtr to = Sink();
        if (!to || &c == to.get()) return nullptr;
        // Every other offer is declined, so both paths carry the stream.
        if (alternate && ++offers % 2 == 0) return nullptr;
        return to;
    }
    void Forwarded(TcpConnection&, std::size_t bytes) override { forwarded += bytes; }

    TcpConnectionPtr Source() {
        std::lock_guard<std::mutex> lock(mutex);
        return source;
    }
    TcpConnectionPtr Sink() {
        std::lock_guard<std::mutex> lock(mutex);
        return sink;
    }

    TcpListener listener;
    bool alternate = false;
    std::atomic<int> offers{0};
    std::atomic<std::size_t> forwarded{0};
    std::atomic<std::size_t> executed{0};
    std::atomic<bool> source_ended{false};

private:
    std::mutex mutex;
    TcpConnectionPtr source;
    TcpConnectionPtr sink;
};

// A relay server with its source peer (`from`) and sink peer (`to`) connected.
struct RelayedPair {
    RelayedPair() : port(test::FindFreePorts(1)[0]), server(port), from(port) {
        connected = WaitFor([&] { return server.Source() != nullptr; });
        to = std::make_unique<LoopbackClient>(port);
        connected = connected && WaitFor([&] { return server.Sink() != nullptr; });
    }

    int port;
    RelayServer server;
    LoopbackClient from;
    std::unique_ptr<LoopbackClient> to;
    bool connected = false;
};

TEST(TcpListener, AForwardedStreamArrivesByteExactInOrderWhicheverPathEachPartTakes) {
    for (bool alternate : {false, true}) {
        SCOPED_TRACE(alternate ? "forwarding and handler in turn" : "forwarding");
        RelayedPair pair;
        ASSERT_TRUE(pair.connected);
        RelayServer& server = pair.server;
        server.alternate = alternate;
        LoopbackClient& from = pair.from;
        LoopbackClient& to = *pair.to;

        const std::string data = test::PatternBytes(32 << 20, alternate ? 5u : 3u);
        std::thread writer([&] { EXPECT_TRUE(from.Send(data)); });
        const std::string got = to.ReadExactly(data.size());
        writer.join();
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        // Every byte is counted once, by the path it took.
        EXPECT_GT(server.forwarded.load(), 0u);
        EXPECT_EQ(server.forwarded + server.executed, data.size());
        if (alternate) {
            EXPECT_GT(server.executed.load(), 0u);
        }
    }
}

TEST(TcpListener, AForwardToAPeerThatDoesNotReadEndsAtOnceWhenItsSourceCloses) {
    const int port = test::FindFreePorts(1)[0];
    RelayServer server(port);
    LoopbackClient from(port);
    ASSERT_TRUE(WaitFor([&] { return server.Source() != nullptr; }));
    LoopbackClient to(port);  // never reads
    ASSERT_TRUE(WaitFor([&] { return server.Sink() != nullptr; }));

    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        const std::string chunk(1 << 20, 'f');
        while (from.Send(chunk)) sent += chunk.size();
    });
    ASSERT_TRUE(WaitFor([&] {
        const std::size_t before = sent.load();
        std::this_thread::sleep_for(Millis(300));
        return sent.load() > 0 && sent.load() == before;
    }));
    EXPECT_GT(server.forwarded.load(), 0u);
    server.Source()->Close();
    EXPECT_TRUE(WaitFor([&] { return server.source_ended.load(); }));
    // The sink stays connected: only the source ended.
    EXPECT_TRUE(server.Sink()->Connected());
    ::shutdown(from.fd(), SHUT_RDWR);
    flood.join();
}

TEST(TcpListener, AStreamGoesOnPastAnUrgentByteAsThePlainPathDoes) {
    // A plain read steps over the urgent byte (it is not sent inline) and
    // goes on; so must a stream that moves through the pipe, where splice()
    // stops at the urgent mark as if the stream had ended.
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "plain");
        RelayedPair pair;
        ASSERT_TRUE(pair.connected);
        RelayServer& server = pair.server;
        LoopbackClient& from = pair.from;
        LoopbackClient& to = *pair.to;

        const std::string data = test::PatternBytes(streaming ? 4 << 20 : 100, 9);
        const std::string tail(100, 'T');
        std::thread writer([&] {
            EXPECT_TRUE(from.Send(data));
            EXPECT_EQ(::send(from.fd(), "U", 1, MSG_OOB), 1);
            EXPECT_TRUE(from.Send(tail));
        });
        const std::string got = to.ReadExactly(data.size() + tail.size());
        writer.join();
        EXPECT_TRUE(got == data + tail) << got.size() << " bytes";
        EXPECT_FALSE(server.source_ended.load());
        if (streaming) {
            EXPECT_GT(server.forwarded.load(), 0u);
        }
    }
}

TEST(TcpListener, AConnectionGivesItsPipeBackWhenItsStreamEnds) {
    // Once a stream ends (on a small read, or with a pause after a large
    // one), each connection holds its socket alone again.
    for (std::size_t size : {std::size_t(4 << 20) + 10, std::size_t(4 << 20)}) {
        SCOPED_TRACE(size);
        RelayedPair pair;
        ASSERT_TRUE(pair.connected);
        RelayServer& server = pair.server;
        LoopbackClient& from = pair.from;
        LoopbackClient& to = *pair.to;
        ASSERT_TRUE(from.Send("x") && to.ReadExactly(1) == "x");
        const std::size_t idle = test::OpenDescriptorCount();

        const std::string data = test::PatternBytes(size, 4);
        std::thread writer([&] { EXPECT_TRUE(from.Send(data)); });
        EXPECT_EQ(to.ReadExactly(data.size()).size(), data.size());
        writer.join();
        EXPECT_GT(server.forwarded.load(), 0u);
        EXPECT_TRUE(WaitFor([&] { return test::OpenDescriptorCount() == idle; }))
            << test::OpenDescriptorCount() << " descriptors, " << idle << " before the stream";
        // The next stream takes a pipe again and arrives whole.
        std::thread again([&] { EXPECT_TRUE(from.Send(data)); });
        EXPECT_TRUE(to.ReadExactly(data.size()) == data);
        again.join();
    }
}

TEST(TcpListener, PeerCloseRunsDisconnectOnceAndLeavesTheLiveList) {
    EchoServer server(test::FindFreePorts(1));
    server.listener.SetActive(true);
    LoopbackClient client(server.ports[0]);
    ASSERT_TRUE(WaitFor([&] { return server.listener.ConnectionCount() == 1; }));
    TcpConnectionPtr held;
    server.listener.ForEachConnection([&](const TcpConnectionPtr& c) { held = c; });
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->Connected());
    client.Close();
    EXPECT_TRUE(WaitFor([&] { return server.disconnects == 1; }));
    EXPECT_EQ(server.listener.ConnectionCount(), 0u);
    EXPECT_FALSE(held->Connected());
    // A write to a connection that has ended fails with an error, not a signal.
    EXPECT_THROW(held->Write("late"), Error);
    held->Post("late");  // never throws
}

TEST(TcpListener, WriteToAResetPeerFailsWithoutEndingTheProcess) {
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    listener.SetActive(true);
    LoopbackClient client(port);
    ASSERT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 1; }));
    TcpConnectionPtr held;
    listener.ForEachConnection([&](const TcpConnectionPtr& c) { held = c; });
    client.Reset();
    // Keep writing until the reset is seen; without MSG_NOSIGNAL / SIG_IGN the
    // process would die of SIGPIPE here.
    bool failed = WaitFor([&] {
        try {
            held->Write(std::string(4096, 'x'));
            return false;
        } catch (const Error&) {
            return true;
        }
    });
    EXPECT_TRUE(failed);
    EXPECT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 0; }));
}

TEST(TcpListener, CloseNeverWaitsBehindAStalledWrite) {
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    listener.SetActive(true);
    LoopbackClient client(port);  // never reads
    ASSERT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 1; }));
    TcpConnectionPtr held;
    listener.ForEachConnection([&](const TcpConnectionPtr& c) { held = c; });

    std::atomic<bool> write_failed{false};
    std::atomic<int> writer_id{0};
    std::thread writer([&] {
        writer_id = test::CurrentThreadId();
        try {
            held->Write(std::string(64 << 20, 'y'));  // far more than the socket buffers hold
        } catch (const Error&) {
            write_failed = true;
        }
    });
    // The write has filled the buffers and waits for room.
    ASSERT_TRUE(WaitFor([&] { return writer_id != 0 && test::ThreadSleepsInPoll(writer_id); }));
    auto closed = std::async(std::launch::async, [&] { held->Close(); });
    EXPECT_EQ(closed.wait_for(kWait), std::future_status::ready);
    writer.join();
    EXPECT_TRUE(write_failed);
    EXPECT_FALSE(held->Connected());
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 0; }));
}

TEST(TcpListener, PostNeverWaitsAndKeepsItsBytesAfterAWriteInProgress) {
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    listener.SetActive(true);
    LoopbackClient client(port);
    ASSERT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 1; }));
    TcpConnectionPtr held;
    listener.ForEachConnection([&](const TcpConnectionPtr& c) { held = c; });

    const std::string bulk = test::PatternBytes(16 << 20, 7);
    std::atomic<int> writer_id{0};
    std::thread writer([&] {
        writer_id = test::CurrentThreadId();
        held->Write(bulk);
    });
    // The write has filled the buffers and waits for room.
    ASSERT_TRUE(WaitFor([&] { return writer_id != 0 && test::ThreadSleepsInPoll(writer_id); }));
    auto posted = std::async(std::launch::async, [&] { held->Post("TAIL"); });
    EXPECT_EQ(posted.wait_for(kWait), std::future_status::ready);

    std::string got = client.ReadExactly(bulk.size() + 4);
    writer.join();
    ASSERT_EQ(got.size(), bulk.size() + 4);
    EXPECT_TRUE(got.compare(0, bulk.size(), bulk) == 0);
    EXPECT_EQ(got.substr(bulk.size()), "TAIL");

    // With nothing in progress a post goes out at once.
    held->Post("NOW");
    EXPECT_EQ(client.ReadExactly(3), "NOW");
}

// However the server ends a connection (a close from another thread, its own
// handler failing, the listener stopping), what it wrote reaches a peer that
// reads slowly and keeps sending, followed by the end of the stream, never by
// a reset.
TEST(TcpListener, AnEndedConnectionDeliversWhatWasWrittenThenTheEndOfStream) {
    enum class Ending { kCloseFromAnotherThread, kHandlerFails, kListenerStops };
    for (Ending ending : {Ending::kCloseFromAnotherThread, Ending::kHandlerFails, Ending::kListenerStops}) {
        SCOPED_TRACE(static_cast<int>(ending));
        const std::string data = test::PatternBytes(4 << 20, 7);
        TcpListener listener;
        const int port = test::FindFreePort();
        listener.AddBinding(port);
        std::promise<TcpConnectionPtr> accepted;
        listener.SetOnConnect([&](TcpConnection& c) { accepted.set_value(c.shared_from_this()); });
        std::atomic<bool> answered{false};
        listener.SetOnExecute([&](TcpConnection& c) {
            c.ClearInput();
            if (ending != Ending::kHandlerFails || answered.exchange(true)) return;
            c.Write(data);
            throw Error("конец");
        });
        listener.SetActive(true);
        LoopbackClient peer(port);
        TcpConnectionPtr connection = accepted.get_future().get();
        std::thread server_side([&] {
            if (ending == Ending::kHandlerFails) return;
            connection->Write(data);
            if (ending == Ending::kCloseFromAnotherThread) {
                connection->Close();
            } else {
                listener.SetActive(false);
            }
        });
        if (ending == Ending::kHandlerFails) {
            ASSERT_TRUE(peer.Send("go"));
        }
        std::size_t received = 0;
        int error = 0;
        EXPECT_TRUE(test::ReadSlowlyToTheEnd(peer, received, error)) << std::strerror(error);
        EXPECT_EQ(received, data.size());
        server_side.join();
        listener.SetActive(false);
    }
}

// A close whose peer still takes the last bytes lingers past the linger
// time while it does, and the peer gets every byte, then the end of the
// stream; a peer that takes nothing for the linger time is cut off, and the
// bytes it never took are reported as undelivered.
TEST(TcpListener, AClosingConnectionWaitsForAPeerThatTakesBytesAndTellsWhatOneCutOffMissed) {
    for (const bool peer_reads : {true, false}) {
        SCOPED_TRACE(peer_reads ? "a slow reader" : "a peer that reads nothing");
        TcpListener listener;
        const int port = test::FindFreePort();
        listener.AddBinding(port);
        std::promise<TcpConnectionPtr> accepted;
        listener.SetOnConnect([&](TcpConnection& c) { accepted.set_value(c.shared_from_this()); });
        std::promise<std::pair<std::size_t, std::size_t>> closed;
        listener.SetOnDisconnect([&](TcpConnection& c) {
            c.SetOnClosed([&](std::size_t dropped, std::size_t undelivered) {
                closed.set_value({dropped, undelivered});
            });
        });
        listener.SetActive(true);
        LoopbackClient peer(port);
        TcpConnectionPtr connection = accepted.get_future().get();

        // Written until every buffer on the way is full, then closed.
        const std::string data = test::PatternBytes(32 << 20, 3);
        std::size_t sent = 0;
        std::thread writer([&] {
            try {
                connection->Write(data, sent);
            } catch (const Error&) {
                // The close breaks it off.
            }
        });
        int queued = 0;
        ASSERT_TRUE(WaitFor([&] {
            int before = 0;
            ::ioctl(peer.fd(), FIONREAD, &before);
            std::this_thread::sleep_for(Millis(300));
            ::ioctl(peer.fd(), FIONREAD, &queued);
            return queued > 0 && queued == before;
        }));
        const auto closing = std::chrono::steady_clock::now();
        connection->Close();
        writer.join();
        ASSERT_GT(sent, static_cast<std::size_t>(queued));

        std::size_t received = 0;
        bool ended = false;  // the end of the stream, not a reset
        if (!peer_reads) std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto deadline = closing + std::chrono::seconds(20);
        std::vector<char> buffer(50 * 1000);
        while (std::chrono::steady_clock::now() < deadline) {
            // 1 MB/s once it reads at all.
            std::this_thread::sleep_for(Millis(50));
            const ssize_t n = ::recv(peer.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                received += static_cast<std::size_t>(n);
            } else if (n == 0) {
                ended = true;
                break;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
        }
        auto report = closed.get_future();
        ASSERT_EQ(report.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto [dropped, undelivered] = report.get();
        EXPECT_EQ(dropped, 0u);
        if (peer_reads) {
            EXPECT_TRUE(ended);
            EXPECT_EQ(received, sent);
            EXPECT_EQ(undelivered, 0u);
            // Far more than the linger time: the peer took bytes all along.
            EXPECT_GT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(3));
        } else {
            EXPECT_FALSE(ended);
            EXPECT_EQ(received, static_cast<std::size_t>(queued));
            EXPECT_EQ(undelivered, sent - received);
        }
        listener.SetActive(false);
    }
}

// A peer that keeps taking bytes slowly holds a close up to the linger bound
// only, outside a stop as at one; it is then cut off while it still reads,
// and the close counts as undelivered exactly the bytes it never read: a
// byte that reached its machine before the cut is one it reads.
// The peer's socket, for the hook below.
std::atomic<int> cut_off_peer{-1};

// Holds the close between its count and the reset until the peer, which
// goes on reading, has read everything that reached it (or 10 s have
// passed): the windows its reads open must let nothing more out.
void WaitWhileThePeerReads(TcpListener::CutOffStage stage) {
    if (stage != TcpListener::CutOffStage::kCounted) return;
    WaitFor(
        [] {
            int unread = 0;
            return ::ioctl(cut_off_peer.load(), FIONREAD, &unread) == 0 && unread == 0;
        },
        Millis(10000));
}

// A listener whose one connection writes 64 MiB to a loopback peer that
// takes nothing, and the report of the connection's close.
struct StalledPeer {
    explicit StalledPeer(int seed) : data(test::PatternBytes(64 << 20, seed)) {}
    ~StalledPeer() {
        if (writer.joinable()) writer.join();
    }
    // Connects and starts writing; true once every buffer on the way is full.
    bool Fill() {
        const int port = test::FindFreePort();
        listener.AddBinding(port);
        listener.SetOnConnect([this](TcpConnection& c) { accepted.set_value(c.shared_from_this()); });
        listener.SetOnDisconnect([this](TcpConnection& c) {
            c.SetOnClosed([this](std::size_t dropped, std::size_t undelivered) {
                closed.set_value({dropped, undelivered});
            });
        });
        listener.SetActive(true);
        peer.emplace(port);
        cut_off_peer = peer->fd();
        connection = accepted.get_future().get();
        writer = std::thread([this] {
            try {
                connection->Write(data, sent);
            } catch (const Error&) {
                // The close breaks it off.
            }
        });
        return WaitFor([&] {
            int before = 0;
            int queued = 0;
            ::ioctl(peer->fd(), FIONREAD, &before);
            std::this_thread::sleep_for(Millis(300));
            ::ioctl(peer->fd(), FIONREAD, &queued);
            return queued > 0 && queued == before;
        });
    }

    TcpListener listener;
    std::promise<TcpConnectionPtr> accepted;
    std::promise<std::pair<std::size_t, std::size_t>> closed;  // dropped, undelivered
    std::optional<LoopbackClient> peer;
    TcpConnectionPtr connection;
    const std::string data;
    std::size_t sent = 0;
    std::thread writer;
};

TEST(TcpListener, APeerThatKeepsReadingSlowlyIsCutOffAtTheLingerBoundAndCountedWhatItRead) {
    // kStopWithAnEnd: the owner gives the stop an end (a stop signal's
    // bound) long before the linger bound.
    enum class Ending { kClose, kListenerStops, kStopWithAnEnd };
    struct Case {
        Ending ending;
        bool held;  // the close is held up between its count and the reset
    };
    for (const Case& c : {Case{Ending::kClose, false}, Case{Ending::kListenerStops, false},
                          Case{Ending::kClose, true}, Case{Ending::kListenerStops, true},
                          Case{Ending::kStopWithAnEnd, false}}) {
        const Ending ending = c.ending;
        SCOPED_TRACE(std::string(ending == Ending::kClose           ? "a close"
                                 : ending == Ending::kListenerStops ? "a stop"
                                                                    : "a stop with an end") +
                     (c.held ? ", held up" : ""));
        TcpListener::SetCutOffHook(c.held ? &WaitWhileThePeerReads : nullptr);
        struct Unhook {
            ~Unhook() { TcpListener::SetCutOffHook(nullptr); }
        } unhook;
        StalledPeer stalled(9);
        TcpListener& listener = stalled.listener;
        EXPECT_EQ(listener.LingerBound(), std::chrono::milliseconds(30000));
        listener.SetLingerBound(ending == Ending::kStopWithAnEnd ? std::chrono::seconds(600) : std::chrono::seconds(2));
        // Every buffer on the way full, then the peer reads slowly, about
        // 400 KB/s (so its window opens again and again), until it is cut
        // off or has read everything.
        ASSERT_TRUE(stalled.Fill());
        LoopbackClient& peer = *stalled.peer;
        TcpConnectionPtr& connection = stalled.connection;
        const std::size_t& sent = stalled.sent;
        std::atomic<std::size_t> received{0};
        std::atomic<bool> ended{false};  // the end of the stream, not a reset
        std::thread reader([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::vector<char> buffer(8 * 1024);
            while (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(Millis(20));
                const ssize_t n = ::recv(peer.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    received += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    ended = true;
                    return;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
            }
        });
        if (ending == Ending::kStopWithAnEnd) listener.SetStopBy(std::chrono::steady_clock::now() + std::chrono::seconds(3));
        std::thread ender([&] {
            if (ending == Ending::kClose) {
                connection->Close();
            } else {
                listener.SetActive(false);
            }
        });
        auto report = stalled.closed.get_future();
        ASSERT_EQ(report.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [dropped, undelivered] = report.get();
        ender.join();
        stalled.writer.join();
        reader.join();
        EXPECT_EQ(dropped, 0u);
        EXPECT_FALSE(ended) << "the close waited until the peer had read everything";
        EXPECT_LT(received.load(), sent);
        EXPECT_EQ(undelivered, sent - received.load()) << "sent " << sent << ", read " << received.load();
        listener.SetActive(false);
    }
}

// A peer that has taken nothing for the linger time is cut off. When it
// reads again at full speed just then, while the close settles its count or
// while the close is held up between its count and the reset, the window it
// opens may let bytes out: the count still holds exactly what it never read.
std::atomic<std::size_t> read_while_held{0};

// Reads at full speed for a second, as a peer that comes back does.
void ThePeerReadsEverything(TcpListener::CutOffStage stage) {
    if (stage != TcpListener::CutOffStage::kCounted) return;
    std::vector<char> buffer(256 * 1024);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::recv(cut_off_peer.load(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            read_while_held += static_cast<std::size_t>(n);
        } else {
            std::this_thread::sleep_for(Millis(1));
        }
    }
}

// Lets the peer read again once the close has given up on it, and holds the
// settling of the count back until the peer has begun to read: the count
// settles while the peer reads.
std::atomic<bool> given_up{false};
void ThePeerReadsOnceGivenUp(TcpListener::CutOffStage stage) {
    if (stage != TcpListener::CutOffStage::kGivingUp) return;
    int waiting = 0;
    ::ioctl(cut_off_peer.load(), FIONREAD, &waiting);
    given_up = true;
    WaitFor(
        [waiting] {
            int unread = 0;
            return ::ioctl(cut_off_peer.load(), FIONREAD, &unread) == 0 && (unread < waiting || unread == 0);
        },
        Millis(10000));
}

TEST(TcpListener, AStalledPeerThatReadsAgainAsItIsCutOffIsCountedWhatItRead) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held up between the count and the reset" : "reading again while the count settles");
        read_while_held = 0;
        given_up = false;
        TcpListener::SetCutOffHook(held ? &ThePeerReadsEverything : &ThePeerReadsOnceGivenUp);
        struct Unhook {
            ~Unhook() { TcpListener::SetCutOffHook(nullptr); }
        } unhook;
        StalledPeer stalled(5);
        // Every buffer on the way full, then closed; the peer takes nothing.
        ASSERT_TRUE(stalled.Fill());
        LoopbackClient& peer = *stalled.peer;
        const std::size_t& sent = stalled.sent;
        stalled.connection->Close();
        stalled.writer.join();
        std::vector<char> buffer(256 * 1024);
        std::size_t received = 0;
        auto readWhatIsThere = [&] {
            for (;;) {
                const ssize_t n = ::recv(peer.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    received += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);  // the end or the reset
                }
            }
        };
        if (!held) {
            // Once the close has given up on it (past the linger time),
            // while the close settles its count: a read before would be a
            // peer that takes bytes again, and never cut off.
            ASSERT_TRUE(WaitFor([] { return given_up.load(); }, std::chrono::seconds(60)));
            ASSERT_TRUE(WaitFor(readWhatIsThere, std::chrono::seconds(60)));
        }
        auto report = stalled.closed.get_future();
        ASSERT_EQ(report.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [dropped, undelivered] = report.get();
        if (held) {
            received = read_while_held.load();
            ASSERT_TRUE(WaitFor(readWhatIsThere, std::chrono::seconds(60)));
        }
        EXPECT_EQ(dropped, 0u);
        EXPECT_LT(received, sent);
        EXPECT_EQ(undelivered, sent - received) << "sent " << sent << ", read " << received;
        stalled.listener.SetActive(false);
    }
}

TEST(TcpListener, ConnectFailureEndsOnlyThatConnection) {
    EchoServer server(test::FindFreePorts(1));
    server.listener.SetActive(true);
    server.fail_connect = true;
    LoopbackClient refused(server.ports[0]);
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return server.disconnects == 1; }));

    server.fail_connect = false;
    LoopbackClient fine(server.ports[0]);
    ASSERT_TRUE(fine.Send("ping"));
    EXPECT_EQ(fine.ReadExactly(4), "ping");
}

TEST(TcpListener, ExecuteFailureEndsTheConnection) {
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    std::atomic<int> disconnects{0};
    listener.SetOnExecute([](TcpConnection&) { throw Error("сбой"); });
    listener.SetOnDisconnect([&](TcpConnection&) { ++disconnects; });
    listener.SetActive(true);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send("x"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return disconnects == 1; }));
}

TEST(TcpListener, ATakenPortFailsActivationAndBindsNothing) {
    int taken = test::FindFreePort();
    int free_port = test::FindFreePort();
    TcpListener holder;
    holder.AddBinding(taken);
    holder.SetActive(true);

    TcpListener listener;
    listener.AddBinding(free_port);
    listener.AddBinding(taken);
    EXPECT_THROW(listener.SetActive(true), Error);
    EXPECT_FALSE(listener.Active());
    // The port bound before the failure was let go again.
    TcpListener other;
    other.AddBinding(free_port);
    EXPECT_NO_THROW(other.SetActive(true));
}

TEST(TcpListener, DeactivationClosesEveryConnectionAndWaitsForItsThread) {
    EchoServer server(test::FindFreePorts(2));
    server.listener.SetActive(true);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(server.ports[i % 2]));
    }
    ASSERT_TRUE(WaitFor([&] { return server.listener.ConnectionCount() == 6; }));
    server.listener.SetActive(false);
    // Every handler has run by the time SetActive returns.
    EXPECT_EQ(server.disconnects, 6);
    EXPECT_EQ(server.listener.ThreadCount(), 0u);
    for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
    EXPECT_THROW(LoopbackClient{server.ports[0]}, std::runtime_error);
}

TEST(TcpListener, RepeatedStartAndStopWithLiveConnectionsLeaksNothing) {
    EchoServer server(test::FindFreePorts(2));
    // One round first, so lazily created process resources exist before counting.
    server.listener.SetActive(true);
    server.listener.SetActive(false);
    const std::size_t fds_before = test::OpenDescriptorCount();
    const std::size_t threads_before = test::SettledThreadCountOfProcess();

    for (int round = 0; round < 20; ++round) {
        server.listener.SetActive(true);
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<LoopbackClient>(server.ports[i % 2]));
        ASSERT_TRUE(clients[0]->Send("hi"));
        ASSERT_EQ(clients[0]->ReadExactly(2), "hi");
        ASSERT_TRUE(WaitFor([&] { return server.listener.ConnectionCount() == 4; }));
        server.listener.SetActive(false);
        for (auto& c : clients) ASSERT_TRUE(c->WaitClosed());
    }
    EXPECT_EQ(server.disconnects, 80);
    EXPECT_EQ(test::OpenDescriptorCount(), fds_before);
    EXPECT_TRUE(WaitFor([&] { return test::ThreadCountOfProcess() == threads_before; }));
}

TEST(TcpListener, ABurstOfConnectionsIsServedConcurrently) {
    // Each connection has its own thread: a handler that holds one connection
    // does not hold up another. The first connect handler waits until every
    // other connection's has run.
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    listener.SetListenBacklog(256);
    std::atomic<int> connected{0};
    std::atomic<bool> first_saw_all{false};
    listener.SetOnConnect([&](TcpConnection&) {
        if (++connected == 1) first_saw_all = WaitFor([&] { return connected == 100; });
    });
    listener.SetOnExecute([](TcpConnection& c) {
        std::string bytes = c.TakeInput();
        c.Write(bytes);
    });
    listener.SetActive(true);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(WaitFor([&] { return connected == 100; }));
    EXPECT_TRUE(WaitFor([&] { return first_saw_all.load(); }));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(clients[i]->Send(std::to_string(i)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(clients[i]->ReadExactly(std::to_string(i).size()), std::to_string(i));
    EXPECT_EQ(listener.ThreadCount(), 100u);
}

TEST(TcpListener, AConnectCloseFloodKeepsDescriptorsBoundByTheLiveConnections) {
    // Short connections from several threads at once: a connection that has
    // ended must give its descriptors back when its thread ends, not when
    // the acceptor finds time to join it.
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    listener.SetListenBacklog(1024);
    listener.SetActive(true);
    const std::size_t fds_before = test::OpenDescriptorCount();

    constexpr int kFlooders = 4;
    constexpr int kConnectionsEach = 600;
    std::atomic<bool> flooding{true};
    std::atomic<long> worst_excess{0};
    std::thread sampler([&] {
        while (flooding) {
            // A connection holds its descriptor until its own closing has
            // ended (its linger and the wait for the peer's acknowledgement
            // come after it leaves the live list), and its thread ends right
            // after: connections whose thread has not ended are its owners.
            const long live = static_cast<long>(listener.ThreadCount());
            const long fds = static_cast<long>(test::OpenDescriptorCount());
            const long live_after = static_cast<long>(listener.ThreadCount());
            // Each flooder holds at most one client socket, the count itself one.
            const long excess = fds - static_cast<long>(fds_before) - std::max(live, live_after) - kFlooders - 1;
            if (excess > worst_excess) worst_excess = excess;
            std::this_thread::sleep_for(Millis(1));
        }
    });
    std::vector<std::thread> flooders;
    for (int f = 0; f < kFlooders; ++f) {
        flooders.emplace_back([&] {
            for (int i = 0; i < kConnectionsEach; ++i) {
                try {
                    LoopbackClient client(port);
                } catch (const std::runtime_error&) {
                }
            }
        });
    }
    for (auto& t : flooders) t.join();
    flooding = false;
    sampler.join();
    // A few connections may be between their accept and their count, or
    // between the close of their descriptor and the end of their thread; a
    // leak grows with the flood instead.
    EXPECT_LE(worst_excess.load(), 32);
    // Connections still in the backlog when the flood ends are accepted and
    // served after it, each on a thread of its own: slow to start under a
    // sanitizer on a loaded machine, so the drain gets a minute.
    EXPECT_TRUE(WaitFor([&] { return listener.ThreadCount() == 0; }, std::chrono::minutes(1)));
    EXPECT_TRUE(WaitFor([&] { return test::OpenDescriptorCount() <= fds_before; }, std::chrono::minutes(1)));
}

TEST(TcpListener, DeactivationWaitsForConnectionThreadsOnlyUpToItsLimit) {
    TcpListener listener;
    EXPECT_EQ(listener.TerminateWaitTime(), 5000);
    int port = test::FindFreePort();
    listener.AddBinding(port);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> in_handler{false};
    listener.SetOnConnect([&](TcpConnection&) {
        in_handler = true;
        released.wait();  // a handler that does not end with its connection
    });
    listener.SetTerminateWaitTime(100);
    listener.SetActive(true);
    LoopbackClient client(port);
    ASSERT_TRUE(WaitFor([&] { return in_handler.load(); }));
    listener.SetActive(false);  // returns although the handler still runs
    EXPECT_FALSE(listener.Active());
    EXPECT_EQ(listener.ThreadCount(), 1u);
    release.set_value();
    EXPECT_TRUE(WaitFor([&] { return listener.ThreadCount() == 0; }));
}

// Sockets created before the limit is lowered, connected after it.
std::vector<int> UnconnectedSockets(int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fds;
}

void ConnectTo(int fd, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

// A stop that cuts off many peers at once, of every kind: ones that read
// slowly, ones that never open their window, ones that reset first. Their
// closes wait side by side, so the stop ends near its bound however many
// there are; and every peer that reads on is counted as undelivered exactly
// the bytes it never read.
TEST(TcpListener, AStopCuttingOffManyStalledPeersAtOnceEndsNearItsBoundAndCountsEachExactly) {
    enum class Peer { kSlowReader, kZeroWindow, kResetsFirst };
    constexpr int kPeers = 150;
    TcpListener listener;
    listener.SetLingerBound(std::chrono::seconds(2));
    const int port = test::FindFreePort();
    listener.AddBinding(port);
    std::mutex mutex;
    std::map<std::uint64_t, TcpConnectionPtr> by_order;  // accepted in the order of the connects
    std::map<const TcpConnection*, std::size_t> undelivered_of;
    std::atomic<int> closes{0};
    listener.SetOnConnect([&](TcpConnection& c) {
        std::lock_guard<std::mutex> lock(mutex);
        by_order[c.AcceptOrder()] = c.shared_from_this();
    });
    listener.SetOnDisconnect([&](TcpConnection& c) {
        c.SetOnClosed([&, key = &c](std::size_t, std::size_t undelivered) {
            std::lock_guard<std::mutex> lock(mutex);
            undelivered_of[key] = undelivered;
            ++closes;
        });
    });
    listener.SetActive(true);
    struct PeerSocket {
        int fd = -1;
        Peer kind;
        TcpConnectionPtr connection;
        std::atomic<std::size_t> sent{0};
        std::size_t received = 0;
        bool failed = false;
    };
    std::vector<std::unique_ptr<PeerSocket>> peers;
    for (int i = 0; i < kPeers; ++i) {
        auto peer = std::make_unique<PeerSocket>();
        peer->kind = static_cast<Peer>(i % 3);
        peer->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 32 * 1024;
        ::setsockopt(peer->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ConnectTo(peer->fd, port);
        peers.push_back(std::move(peer));
        // One at a time: the listen backlog is short.
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return by_order.size() == peers.size();
        }));
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return by_order.size() == static_cast<std::size_t>(kPeers);
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto connection = by_order.begin();
        for (auto& peer : peers) peer->connection = (connection++)->second;
    }
    const std::string data = test::PatternBytes(4 << 20, 5);
    std::vector<std::thread> writers;
    for (auto& peer : peers) {
        writers.emplace_back([&data, p = peer.get()] {
            std::size_t sent = 0;
            try {
                p->connection->Write(data, sent);
            } catch (const Error&) {
                // The stop breaks it off.
            }
            p->sent = sent;
        });
    }
    // Every peer's buffer full before the stop.
    for (auto& peer : peers) {
        ASSERT_TRUE(WaitFor([&] {
            int queued = 0;
            ::ioctl(peer->fd, FIONREAD, &queued);
            return queued > 0;
        }));
    }
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::vector<char> buffer(4 * 1024);
        while (reading.load()) {
            std::this_thread::sleep_for(Millis(20));
            for (auto& peer : peers) {
                if (peer->kind != Peer::kSlowReader || peer->failed) continue;
                const ssize_t n = ::recv(peer->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    peer->received += static_cast<std::size_t>(n);
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    peer->failed = true;
                }
            }
        }
    });
    for (auto& peer : peers) {
        if (peer->kind != Peer::kResetsFirst) continue;
        linger hard{1, 0};
        ::setsockopt(peer->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(peer->fd);
        peer->fd = -1;
    }
    const auto stopping = std::chrono::steady_clock::now();
    listener.SetActive(false);
    const auto stop_took = std::chrono::steady_clock::now() - stopping;
    for (auto& w : writers) w.join();
    reading = false;
    reader.join();
    // Far past the bound and the acknowledgement time after it, far below
    // closes that wait one after another.
    EXPECT_LT(stop_took, std::chrono::seconds(12));
    ASSERT_TRUE(WaitFor([&] { return closes.load() == kPeers; }, Millis(60000)));
    // What reached each peer that has not reset is read out now, to the
    // reset (the bytes in its buffer stay readable).
    std::vector<char> buffer(64 * 1024);
    for (auto& peer : peers) {
        if (peer->fd < 0) continue;
        for (;;) {
            const ssize_t n = ::recv(peer->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            peer->received += static_cast<std::size_t>(n);
        }
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t undelivered = undelivered_of[peer->connection.get()];
        EXPECT_EQ(undelivered, peer->sent - peer->received)
            << (peer->kind == Peer::kSlowReader ? "a slow reader" : "a zero window") << ": sent " << peer->sent
            << ", read " << peer->received;
        ::close(peer->fd);
    }
}

TEST(TcpListener, LackOfDescriptorsIsReportedOncePerBurst) {
    TcpListener listener;
    int port = test::FindFreePort();
    listener.AddBinding(port);
    std::mutex mutex;
    std::vector<int> reports;
    listener.SetOnDescriptorShortage([&](int p) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(p);
    });
    std::atomic<int> connected{0};
    listener.SetOnConnect([&](TcpConnection&) { ++connected; });
    listener.SetActive(true);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto reported = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    };

    for (int burst = 1; burst <= 2; ++burst) {
        std::vector<int> fds = UnconnectedSockets(5);
        rlimit lowered = saved;
        // The limit bounds descriptor numbers: none below the lowest free one.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        for (int fd : fds) ConnectTo(fd, port);
        const bool seen = WaitFor([&] { return reported() == static_cast<std::size_t>(burst); });
        std::this_thread::sleep_for(Millis(300));  // the acceptor retries meanwhile
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_TRUE(seen);
        EXPECT_EQ(reported(), static_cast<std::size_t>(burst));
        // With descriptors again every waiting connection is taken.
        EXPECT_TRUE(WaitFor([&] { return connected == 5 * burst; }));
        // Their descriptors are given back before the next burst counts.
        for (int fd : fds) ::close(fd);
        EXPECT_TRUE(WaitFor([&] { return listener.ThreadCount() == 0; }));
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(reports, (std::vector<int>{port, port}));
}

// The look for a free descriptor before an accept needs no standard input:
// a server started without one (or whose descriptor 0 a connection held
// and gave back) still takes its connections.
TEST(TcpListener, AcceptsWithDescriptorZeroFree) {
    TcpListener listener;
    const int port = test::FindFreePort();
    listener.AddBinding(port);
    std::atomic<int> connected{0};
    listener.SetOnConnect([&](TcpConnection&) { ++connected; });
    listener.SetActive(true);
    const int saved_input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved_input, 0);
    const int client = UnconnectedSockets(1)[0];
    ::close(0);
    ConnectTo(client, port);
    EXPECT_TRUE(WaitFor([&] { return connected == 1; }));
    ::close(client);
    // The connection may have taken descriptor 0: it is given back first.
    EXPECT_TRUE(WaitFor([&] { return listener.ThreadCount() == 0; }));
    listener.SetActive(false);
    EXPECT_EQ(::dup2(saved_input, 0), 0);
    ::close(saved_input);
}

TEST(TcpListener, RaisesTheSoftDescriptorLimitToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = saved;
    lowered.rlim_cur = std::max<rlim_t>(64, test::OpenDescriptorCount() + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::size_t now = TcpListener::RaiseDescriptorLimit();
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : saved.rlim_max);
    EXPECT_EQ(now, static_cast<std::size_t>(raised.rlim_cur));
}

}  // namespace
}  // namespace orvalis
