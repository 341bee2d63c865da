// Churn soak: for a given time, communicators connect, identify, relay a
// random amount both ways (each stream checked by its digest) and go, while
// hostile peers send garbage, drip an answer a byte at a time, or never
// read. Every period (a minute by default) the churn pauses; the process's
// descriptors and threads must come back to the baseline taken before the
// first period, and no relayed byte may be lost. Prints one row per period
// and a verdict; exits 1 when the verdict is FAIL.
//
//   churn_soak [seconds = 600] [period seconds = 60] [random seed]

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/context_info.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "tests/support/communicator_simulator.h"
#include "tests/support/engine_host.h"
#include "tests/support/loopback.h"

using namespace orvalis;
using namespace orvalis::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kObjects = 16;           // one churning communicator each
constexpr int kHostileThreads = 3;     // one of each kind at a time
constexpr std::int32_t kReadTimeOut = 3000;
constexpr int kSettle = 5;             // seconds of each period without new churn
constexpr std::size_t kMostBytes = 256 * 1024;
constexpr std::uint32_t kFirstId = 2000000;
constexpr std::uint32_t kStrangerId = 999999999;  // in no project

std::uint64_t Digest(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Bytes the allocator hands out now, in every arena and in mapped blocks;
// 0 when the allocator is not the C library's (a sanitizer's, which leaves
// mallinfo2 empty).
std::size_t HeapInUseKiB() {
    const struct mallinfo2 info = ::mallinfo2();
    return (info.uordblks + info.hblkhd) / 1024;
}

// The heap in use as a column: "n/a" where the allocator does not tell.
std::string HeapColumn() {
    const std::size_t heap = HeapInUseKiB();
    return heap == 0 ? std::string("n/a") : std::to_string(heap);
}

// The same in a sentence.
std::string HeapText() {
    const std::string heap = HeapColumn();
    return heap == "n/a" ? heap : heap + " KiB";
}

struct Tally {
    std::atomic<std::uint64_t> sessions{0};
    std::atomic<std::uint64_t> failed_sessions{0};  // not linked, or links not released
    std::atomic<std::uint64_t> checked{0};          // bytes that arrived whole and matched
    std::atomic<std::uint64_t> lost{0};             // bytes missing or wrong
    std::atomic<std::uint64_t> hostile{0};
    std::atomic<std::uint64_t> hostile_dropped{0};  // closed by the server in time

    void Reset() {
        for (auto* n : {&sessions, &failed_sessions, &checked, &lost, &hostile, &hostile_dropped}) n->store(0);
    }
};

bool Linked(TTreeNodeData* object, bool external, bool internal) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    return (object->Links.External != nullptr) == external && (object->Links.Internal != nullptr) == internal;
}

// One communicator's life on `object`: identify, link a client, relay both
// ways, close, and wait until the object holds no link any more (so that
// the next session never meets a leftover pending connection).
void Session(int external_port, int internal_port, TTreeNodeData* object, std::uint32_t id, std::mt19937& random,
             Tally& tally) {
    tally.sessions++;
    std::uniform_int_distribution<std::size_t> size_of(0, kMostBytes);
    const std::size_t up = size_of(random), down = size_of(random);
    const std::string up_bytes = PatternBytes(up, static_cast<unsigned>(random()));
    const std::string down_bytes = PatternBytes(down, static_cast<unsigned>(random()));
    bool ok = true;
    {
        CommunicatorSimulator sim(external_port);
        ok = sim.Identify(id) && WaitFor([&] { return Linked(object, true, false); });
        if (ok) {
            LoopbackClient client(internal_port);
            ok = WaitFor([&] { return Linked(object, true, true); });
            if (ok) {
                std::thread up_writer([&] { client.Send(up_bytes); });
                std::thread down_writer([&] { sim.Send(down_bytes); });
                const std::string got_up = sim.socket().ReadExactly(up);
                const std::string got_down = client.ReadExactly(down);
                up_writer.join();
                down_writer.join();
                for (const auto& [sent, got] : {std::pair{&up_bytes, &got_up}, std::pair{&down_bytes, &got_down}}) {
                    if (got->size() == sent->size() && Digest(*got) == Digest(*sent)) {
                        tally.checked += sent->size();
                    } else {
                        tally.lost += sent->size();
                    }
                }
            }
            // Either side may go first.
            if (random() % 2) client.Close();
        }
    }
    ok = WaitFor([&] { return Linked(object, false, false); }) && ok;
    if (!ok) tally.failed_sessions++;
}

// Waits for the server to close `fd` without reading from it; true when it
// did within `timeout`.
bool ClosedByPeerUnread(int fd, Millis timeout) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// A hostile peer on the external port; the server must drop each one once
// the identification time runs out.
void Hostile(int kind, int external_port, std::mt19937& random, Tally& tally) {
    tally.hostile++;
    const Millis limit(kReadTimeOut + 5000);
    bool dropped = false;
    try {
        if (kind == 0) {
            // Garbage: framed packets with a wrong checksum and random bytes.
            CommunicatorSimulator peer(external_port);
            (void)peer.ReadPacket(Millis(1000));
            std::string junk(1024, '\0');
            for (char& c : junk) c = static_cast<char>(random());
            peer.SendGarbage();
            peer.Send(junk);
            peer.SendGarbage();
            dropped = peer.socket().WaitClosed(limit);
        } else if (kind == 1) {
            // Slow drip: a stranger's identification answer, a byte at a time,
            // slower than the identification time allows.
            CommunicatorSimulator peer(external_port);
            (void)peer.ExpectIdentRequest(Millis(1000));
            const std::string answer = packet::BuildAnswer({packet::IdentAnswer(kStrangerId)});
            const auto start = Clock::now();
            for (char c : answer) {
                if (!peer.Send(std::string(1, c)) || Clock::now() - start > limit) break;
                if (!peer.socket().StaysQuiet(Millis(400))) break;
            }
            dropped = peer.socket().WaitClosed(Millis(1000));
        } else {
            // Never reading: connects and leaves the request unread.
            LoopbackClient peer(external_port);
            dropped = ClosedByPeerUnread(peer.fd(), limit);
        }
    } catch (const std::exception&) {
        dropped = true;  // refused at once
    }
    if (dropped) tally.hostile_dropped++;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const int period = argc > 2 ? std::max(10, std::atoi(argv[2])) : 60;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                                   : static_cast<unsigned>(std::random_device{}());
    // A few hundred descriptors at most: the default limit is enough.
    EngineHost host;
    // Lines are counted, not kept: a list that grows with every session
    // would be the growth the heap column shows.
    host.SetKeepJournal(false);
    const std::vector<int> ports = FindFreePorts(kObjects + 1);  // held for this process
    host.SetExternalPorts({ports[0]});
    std::vector<TTreeNodeData*> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(host.AddObject("Объект " + std::to_string(i), std::to_string(kFirstId + i), ports[i + 1]));
    }
    if (!host.Start()) {
        std::printf("the server did not start\n");
        return 1;
    }
    SetReadTimeOut(kReadTimeOut);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // housekeeping settles
    const std::size_t base_fds = OpenDescriptorCount();
    const std::size_t base_threads = ThreadCountOfProcess();
    const std::size_t base_rss = ResidentKiB();
    const std::string base_heap = HeapText();

    std::printf("churn_soak: %d s in periods of %d s, %d communicators churning, %d hostile peers at a time, "
                "identification limit %d ms, seed %u\n",
                seconds, period, kObjects, kHostileThreads, kReadTimeOut, seed);
    std::printf("baseline (server running, no connection): %zu descriptors, %zu threads, %zu MiB resident, "
                "%s of heap in use\n\n",
                base_fds, base_threads, base_rss / 1024, base_heap.c_str());
    std::printf("%6s %9s %7s %9s %9s %14s %9s %9s %8s %8s %9s %13s %5s\n", "period", "sessions", "failed",
                "hostile", "dropped", "checked", "lost (B)", "desc", "threads", "RSS MiB", "heap KiB", "journal lines",
                "back");

    bool pass = true;
    std::uint64_t total_checked = 0, total_lost = 0, total_sessions = 0, total_failed = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (int n = 1; start + std::chrono::seconds((n - 1) * period) < end; ++n) {
        Tally tally;
        // Churn until the period's end (or the run's), leaving time to settle.
        const auto churn_end =
            std::min(end, start + std::chrono::seconds(n * period)) - std::chrono::seconds(kSettle);
        if (churn_end <= Clock::now()) break;
        std::vector<std::thread> workers;
        for (int i = 0; i < kObjects; ++i) {
            workers.emplace_back([&, i] {
                std::mt19937 random(seed * 7919u + static_cast<unsigned>(n * 131 + i));
                while (Clock::now() < churn_end) {
                    Session(ports[0], ports[i + 1], objects[i], kFirstId + static_cast<std::uint32_t>(i), random,
                            tally);
                }
            });
        }
        for (int k = 0; k < kHostileThreads; ++k) {
            workers.emplace_back([&, k] {
                std::mt19937 random(seed * 104729u + static_cast<unsigned>(n * 17 + k));
                while (Clock::now() < churn_end) Hostile(k, ports[0], random, tally);
            });
        }
        for (std::thread& t : workers) t.join();

        // Settle: every count back to the baseline, waited for a while.
        const bool back = WaitFor(
            [&] { return OpenDescriptorCount() <= base_fds && ThreadCountOfProcess() <= base_threads; },
            Millis(20000));
        const std::size_t fds = OpenDescriptorCount(), threads = ThreadCountOfProcess();
        const std::size_t journal = host.JournalLineCount();
        std::printf("%6d %9llu %7llu %9llu %9llu %10.1f MiB %9llu %4zu/%-4zu %4zu/%-3zu %8zu %9s %13zu %5s\n", n,
                    static_cast<unsigned long long>(tally.sessions.load()),
                    static_cast<unsigned long long>(tally.failed_sessions.load()),
                    static_cast<unsigned long long>(tally.hostile.load()),
                    static_cast<unsigned long long>(tally.hostile_dropped.load()),
                    static_cast<double>(tally.checked.load()) / (1 << 20),
                    static_cast<unsigned long long>(tally.lost.load()), fds, base_fds, threads, base_threads,
                    ResidentKiB() / 1024, HeapColumn().c_str(), journal, back ? "yes" : "NO");
        std::fflush(stdout);
        pass = pass && back && tally.lost == 0 && tally.failed_sessions == 0 &&
               tally.hostile_dropped == tally.hostile;
        total_checked += tally.checked;
        total_lost += tally.lost;
        total_sessions += tally.sessions;
        total_failed += tally.failed_sessions;
    }
    std::printf("\n%llu sessions (%llu failed), %.1f MiB checked, %llu bytes lost; resident %zu MiB against %zu MiB "
                "at the start; heap in use %s against %s\n",
                static_cast<unsigned long long>(total_sessions), static_cast<unsigned long long>(total_failed),
                static_cast<double>(total_checked) / (1 << 20), static_cast<unsigned long long>(total_lost),
                ResidentKiB() / 1024, base_rss / 1024, HeapText().c_str(), base_heap.c_str());
    std::printf("verdict: %s\n", pass ? "PASS (nothing lost, every period back to the baseline)" : "FAIL");
    SetReadTimeOut(DefaultReadTimeOut);
    return pass ? 0 : 1;
}
