// Relay benchmarks: each figure is printed beside a baseline measured in the
// same run on the same machine.
//   1. throughput client -> Orvalis -> communicator and back, both ways at
//      once, and over four pairs at once, against direct loopback pairs;
//      beside a bare splice() loop (the ceiling for a user-space relay on
//      this machine) and socat as a plain forwarder when it is installed,
//      and a digest check that what arrives is what was sent;
//   2. 1-byte ping-pong round trip through Orvalis, against a direct pair
//      (and the bare loop, and socat);
//   3. 1,000 communicators connecting at once: time until all are
//      identified, then a relay on all 1,000 pairs checked byte for byte;
//   4. processor time of the whole process over 10 s while those 1,000
//      linked pairs are idle (getrusage, and the scheduler's exact account
//      by thread name: connection threads and the context ticker should not
//      appear at all; what remains is the supervisor and housekeeping timers
//      and the host's main thread);
//   5. scale: 6,000 objects and 6,000 communicators (in a child process) on
//      a server started with a soft descriptor limit of 1024, as from a
//      desktop session: time until all are identified, resident memory
//      beside the same process before the server started, and idle
//      processor time over 10 s.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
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

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A direct loopback pair: a connected client and the accepted socket.
struct DirectPair {
    std::unique_ptr<LoopbackClient> a;
    std::unique_ptr<LoopbackClient> b;
};

// A listener on a free loopback port; *port gets its number.
int ListenOnLoopback(int* port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 4);
    *port = ntohs(addr.sin_port);
    return listener;
}

// The accepted side of a pair, with Nagle off like the client side; the
// listener is closed.
std::unique_ptr<LoopbackClient> AcceptOne(int listener) {
    int fd = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::close(listener);
    return LoopbackClient::Adopt(fd);
}

DirectPair MakeDirectPair() {
    int port = 0;
    int listener = ListenOnLoopback(&port);
    DirectPair pair;
    pair.a = std::make_unique<LoopbackClient>(port);
    pair.b = AcceptOne(listener);
    return pair;
}

// Streams `total` bytes from one socket to the other; bytes per second.
double Stream(int from, int to, std::size_t total) {
    std::string chunk(256 * 1024, 'x');
    auto start = Clock::now();
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < total) {
            ssize_t n = ::send(from, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    });
    std::vector<char> buf(256 * 1024);
    std::size_t got = 0;
    while (got < total) {
        ssize_t n = ::recv(to, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    double seconds = Seconds(Clock::now() - start);
    writer.join();
    return got == total ? static_cast<double>(total) / seconds : 0.0;
}

// Streams `total` bytes over each pair (from, to) at once; the aggregate
// rate over the whole run in bytes per second (0 when a stream fell short).
double StreamAtOnce(const std::vector<std::pair<int, int>>& pairs, std::size_t total) {
    std::vector<double> rates(pairs.size());
    auto start = Clock::now();
    std::vector<std::thread> streams;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        streams.emplace_back([&, i] { rates[i] = Stream(pairs[i].first, pairs[i].second, total); });
    }
    for (std::thread& t : streams) t.join();
    double seconds = Seconds(Clock::now() - start);
    for (double rate : rates) {
        if (rate == 0.0) return 0.0;
    }
    return static_cast<double>(total) * static_cast<double>(pairs.size()) / seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Median round trip of one byte from `a`, echoed back by a thread on `b`.
double MedianRoundTripMicros(int a, int b, int rounds) {
    std::thread echo([&] {
        char c;
        while (::recv(b, &c, 1, 0) == 1 && c != 'q') ::send(b, &c, 1, MSG_NOSIGNAL);
    });
    std::vector<double> samples;
    samples.reserve(rounds);
    char c = 'p';
    for (int i = 0; i < rounds + 200; ++i) {
        auto start = Clock::now();
        ::send(a, &c, 1, MSG_NOSIGNAL);
        if (::recv(a, &c, 1, 0) != 1) break;
        if (i >= 200) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    c = 'q';  // ends the echo without an answer, so the next run starts clean
    ::send(a, &c, 1, MSG_NOSIGNAL);
    echo.join();
    return Median(std::move(samples));
}

// FNV-1a over a byte range, continued from `hash`.
std::uint64_t Digest(const char* data, std::size_t size, std::uint64_t hash) {
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    return hash;
}

// Sends `total` bytes of a varying pattern from one socket to the other
// (untimed) and compares the digests of what was sent and what arrived.
bool StreamExact(int from, int to, std::size_t total) {
    const std::string pattern = PatternBytes(256 * 1024 + 7, 13);
    std::uint64_t sent_digest = 14695981039346656037ull;
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < total) {
            const std::size_t at = sent % pattern.size();
            const std::size_t size = std::min(pattern.size() - at, total - sent);
            ssize_t n = ::send(from, pattern.data() + at, size, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent_digest = Digest(pattern.data() + at, static_cast<std::size_t>(n), sent_digest);
            sent += static_cast<std::size_t>(n);
        }
    });
    std::vector<char> buf(256 * 1024);
    std::uint64_t got_digest = 14695981039346656037ull;
    std::size_t got = 0;
    while (got < total) {
        ssize_t n = ::recv(to, buf.data(), std::min(buf.size(), total - got), 0);
        if (n <= 0) break;
        got_digest = Digest(buf.data(), static_cast<std::size_t>(n), got_digest);
        got += static_cast<std::size_t>(n);
    }
    writer.join();
    return got == total && got_digest == sent_digest;
}

// socat as a plain forwarder (256 KiB buffer) from a free port to a
// listener of ours: the pair is the client and the accepted socket. Empty
// when socat is not installed.
struct SocatPair {
    pid_t pid = -1;
    DirectPair pair;
    ~SocatPair() {
        pair = {};
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::unique_ptr<SocatPair> MakeSocatPair() {
    const char* socat = "/usr/bin/socat";
    struct stat st {};
    if (::stat(socat, &st) != 0) return nullptr;
    int back = 0;
    int listener = ListenOnLoopback(&back);
    const int front = FindFreePort();
    const std::string listen_arg = "TCP4-LISTEN:" + std::to_string(front) + ",bind=127.0.0.1,reuseaddr,nodelay";
    const std::string connect_arg = "TCP4:127.0.0.1:" + std::to_string(back) + ",nodelay";
    auto result = std::make_unique<SocatPair>();
    result->pid = ::fork();
    if (result->pid == 0) {
        ::execl(socat, socat, "-b", "262144", listen_arg.c_str(), connect_arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // socat listens a moment after it starts.
    for (int i = 0; i < 200 && !result->pair.a; ++i) {
        try {
            result->pair.a = std::make_unique<LoopbackClient>(front);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!result->pair.a) {
        ::close(listener);
        return nullptr;
    }
    result->pair.b = AcceptOne(listener);
    return result;
}

// Two loopback pairs joined by bare blocking splice() loops, a pipe per
// direction and nothing else: no counting, no lookups, no bound on a peer
// that does not read. No relay that runs TCP on both sides in user space can
// do better on this machine, so it shows where the relay's own cost ends and
// the kernel's begins.
class SpliceLoop {
public:
    SpliceLoop() : near_(MakeDirectPair()), far_(MakeDirectPair()) {
        pumps_.emplace_back(Pump, near_.b->fd(), far_.a->fd());
        pumps_.emplace_back(Pump, far_.a->fd(), near_.b->fd());
    }
    ~SpliceLoop() {
        ::shutdown(near_.b->fd(), SHUT_RDWR);
        ::shutdown(far_.a->fd(), SHUT_RDWR);
        for (std::thread& t : pumps_) t.join();
    }
    SpliceLoop(const SpliceLoop&) = delete;
    SpliceLoop& operator=(const SpliceLoop&) = delete;

    int client() const { return near_.a->fd(); }
    int server() const { return far_.b->fd(); }

private:
    static void Pump(int from, int to) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
        for (bool open = true; open;) {
            ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE);
            open = n > 0;
            while (open && n > 0) {
                ssize_t w = ::splice(pipe[0], nullptr, to, nullptr, static_cast<std::size_t>(n), SPLICE_F_MOVE);
                open = w > 0;
                n -= w;
            }
        }
        ::close(pipe[0]);
        ::close(pipe[1]);
    }

    DirectPair near_;
    DirectPair far_;
    std::vector<std::thread> pumps_;
};

// Processor time of every thread, by thread name, from the scheduler's
// nanosecond account (/proc/self/task/*/schedstat); getrusage counts whole
// clock ticks, which is coarse for threads that wake briefly.
std::map<std::string, double> CpuByThreadName() {
    std::map<std::string, double> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::ifstream comm(task + "/comm");
        std::getline(comm, name);
        std::ifstream schedstat(task + "/schedstat");
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        out[name] += nanoseconds / 1e9;
    }
    ::closedir(dir);
    return out;
}

double Total(const std::map<std::string, double>& by_name) {
    double sum = 0;
    for (const auto& [name, seconds] : by_name) sum += seconds;
    return sum;
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto sec = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

TLinkContext* ExternalOf(TTreeNodeData* object) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    return object->Links.External;
}

TLinkContext* InternalOf(TTreeNodeData* object) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    return object->Links.Internal;
}

// Whether every object has a link on the side asked for.
bool AllLinked(const std::vector<TTreeNodeData*>& objects, bool external) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    for (TTreeNodeData* o : objects) {
        if ((external ? o->Links.External : o->Links.Internal) == nullptr) return false;
    }
    return true;
}

// Processor time of the process over 10 s of idleness (after a second to
// settle), printed as a share of one core with the scheduler's account by
// thread name.
void ReportIdle(const char* what, int count) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto threads_before = CpuByThreadName();
    double cpu_before = ProcessCpuSeconds();
    auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double cpu = ProcessCpuSeconds() - cpu_before;
    auto threads_after = CpuByThreadName();
    double wall = Seconds(Clock::now() - idle_start);
    std::printf("  idle, %d %s (%zu threads in the process), %.1f s: %.4f s of processor time = %.3f %% "
                "of one core (target < 1 %%)\n",
                count, what, ThreadCountOfProcess(), wall, cpu, 100.0 * cpu / wall);
    double scheduled = Total(threads_after) - Total(threads_before);
    std::printf("    scheduler's account: %.4f s = %.3f %% of one core; by thread name:", scheduled,
                100.0 * scheduled / wall);
    for (const auto& [name, seconds] : threads_after) {
        double used = seconds - threads_before[name];
        if (used > 0.0005) std::printf(" %s %.4f s;", name.c_str(), used);
    }
    std::printf("\n");
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t SoftDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<std::size_t>(limit.rlim_cur);
}

double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The communicators of the scale case, in a process of their own so that
// the server's descriptors and memory are its own: told the external port
// and the first identifier, connects them all, answers every request, says
// how many it answered and holds the connections until its pipe closes.
[[noreturn]] void RunCommunicators(int commands, int results, int count) {
    int port = 0;
    std::uint32_t first = 0;
    if (!ReadAll(commands, &port, sizeof port) || !ReadAll(commands, &first, sizeof first)) ::_exit(1);
    std::vector<std::unique_ptr<CommunicatorSimulator>> sims;
    for (int i = 0; i < count; ++i) {
        try {
            sims.push_back(std::make_unique<CommunicatorSimulator>(port));
        } catch (const std::exception&) {
        }
    }
    int answered = 0;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        answered += sims[i]->Identify(first + static_cast<std::uint32_t>(i), Millis(30000));
    }
    [[maybe_unused]] ssize_t n = ::write(results, &answered, sizeof answered);
    char byte;
    while (::read(commands, &byte, 1) > 0) {
    }
    ::_exit(0);
}

}  // namespace

// Arguments: "pair" runs only the one-pair figures, "pairs" only the 1,000
// pairs, "scale" only the 6,000; no argument runs all.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    RaiseDescriptorLimit();
    std::printf("relay_bench: figures through Orvalis beside a direct loopback pair measured in the same run\n\n");

    // ---------------------------------------------------------- one pair
    if (only.empty() || only == "pair") {
        EngineHost host;
        std::vector<int> ports = FindFreePorts(2);
        host.SetExternalPorts({ports[0]});
        TTreeNodeData* object = host.AddObject("Стенд", "0000000001", ports[1]);
        // Further pairs for the figures of several pairs at once.
        std::vector<int> extra_ports = FindFreePorts(4);
        std::vector<TTreeNodeData*> extra;
        for (int i = 0; i < 4; ++i) {
            extra.push_back(host.AddObject("Стенд " + std::to_string(i + 2), "000000000" + std::to_string(i + 2),
                                           extra_ports[i]));
        }
        if (!host.Start()) {
            std::printf("the server did not start\n");
            return 1;
        }
        CommunicatorSimulator sim(ports[0]);
        sim.Identify(1);
        WaitFor([&] { return ExternalOf(object) != nullptr; });
        LoopbackClient client(ports[1]);
        WaitFor([&] { return InternalOf(object) != nullptr; });

        // Direct and relayed runs alternate, so that a load that comes and
        // goes on the machine weighs on both alike; medians are reported.
        const std::size_t total = 256u << 20;
        const int runs = 7;
        DirectPair direct = MakeDirectPair();
        SpliceLoop loop;
        std::unique_ptr<SocatPair> socat = MakeSocatPair();
        std::vector<double> direct_rates, up_rates, down_rates, loop_rates, socat_rates;
        for (int i = 0; i < runs; ++i) {
            direct_rates.push_back(Stream(direct.a->fd(), direct.b->fd(), total));
            up_rates.push_back(Stream(client.fd(), sim.socket().fd(), total));
            down_rates.push_back(Stream(sim.socket().fd(), client.fd(), total));
            loop_rates.push_back(Stream(loop.client(), loop.server(), total));
            if (socat) socat_rates.push_back(Stream(socat->pair.a->fd(), socat->pair.b->fd(), total));
        }
        double direct_rate = Median(direct_rates);
        double up = Median(up_rates);
        double down = Median(down_rates);
        double loop_rate = Median(loop_rates);
        std::printf("throughput (256 MiB, median of %d alternating runs)\n", runs);
        std::printf("  direct pair                 %8.0f MiB/s\n", direct_rate / (1 << 20));
        std::printf("  client -> communicator      %8.0f MiB/s  = %5.1f %% of direct (target >= 80 %%)\n",
                    up / (1 << 20), 100.0 * up / direct_rate);
        std::printf("  communicator -> client      %8.0f MiB/s  = %5.1f %% of direct (target >= 80 %%)\n",
                    down / (1 << 20), 100.0 * down / direct_rate);
        std::printf("  bare splice() loop          %8.0f MiB/s  = %5.1f %% of direct\n", loop_rate / (1 << 20),
                    100.0 * loop_rate / direct_rate);
        if (socat) {
            const double rate = Median(socat_rates);
            std::printf("  socat, 256 KiB buffer       %8.0f MiB/s  = %5.1f %% of direct\n", rate / (1 << 20),
                        100.0 * rate / direct_rate);
        } else {
            std::printf("  socat                       not installed, skipped\n");
        }
        const bool exact_up = StreamExact(client.fd(), sim.socket().fd(), 64u << 20);
        const bool exact_down = StreamExact(sim.socket().fd(), client.fd(), 64u << 20);
        std::printf("  64 MiB each way through Orvalis, digest of what arrived equals what was sent: %s\n",
                    exact_up && exact_down ? "yes" : "NO");

        // Both ways at once, and several pairs at once (aggregate).
        const int kPairs = 4;
        std::vector<DirectPair> directs;
        std::vector<std::unique_ptr<CommunicatorSimulator>> sims;
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        std::vector<std::unique_ptr<SpliceLoop>> loops;
        std::vector<std::pair<int, int>> direct_both{{direct.a->fd(), direct.b->fd()}, {direct.b->fd(), direct.a->fd()}};
        std::vector<std::pair<int, int>> relay_both{{client.fd(), sim.socket().fd()}, {sim.socket().fd(), client.fd()}};
        std::vector<std::pair<int, int>> loop_both{{loop.client(), loop.server()}, {loop.server(), loop.client()}};
        std::vector<std::pair<int, int>> direct_many, relay_many, loop_many;
        for (int i = 0; i < kPairs; ++i) {
            directs.push_back(MakeDirectPair());
            direct_many.push_back({directs.back().a->fd(), directs.back().b->fd()});
            sims.push_back(std::make_unique<CommunicatorSimulator>(ports[0]));
            sims.back()->Identify(static_cast<std::uint32_t>(2 + i));
            WaitFor([&] { return ExternalOf(extra[i]) != nullptr; });
            clients.push_back(std::make_unique<LoopbackClient>(extra_ports[i]));
            WaitFor([&] { return InternalOf(extra[i]) != nullptr; });
            relay_many.push_back({clients.back()->fd(), sims.back()->socket().fd()});
            loops.push_back(std::make_unique<SpliceLoop>());
            loop_many.push_back({loops.back()->client(), loops.back()->server()});
        }
        const std::size_t share = total / 4;
        std::vector<double> direct_both_rates, relay_both_rates, loop_both_rates;
        std::vector<double> direct_many_rates, relay_many_rates, loop_many_rates;
        for (int i = 0; i < runs; ++i) {
            direct_both_rates.push_back(StreamAtOnce(direct_both, share));
            relay_both_rates.push_back(StreamAtOnce(relay_both, share));
            loop_both_rates.push_back(StreamAtOnce(loop_both, share));
            direct_many_rates.push_back(StreamAtOnce(direct_many, share));
            relay_many_rates.push_back(StreamAtOnce(relay_many, share));
            loop_many_rates.push_back(StreamAtOnce(loop_many, share));
        }
        const double direct_both_rate = Median(direct_both_rates);
        const double relay_both_rate = Median(relay_both_rates);
        const double direct_many_rate = Median(direct_many_rates);
        const double relay_many_rate = Median(relay_many_rates);
        const double loop_both_rate = Median(loop_both_rates);
        const double loop_many_rate = Median(loop_many_rates);
        std::printf("  both ways at once, direct   %8.0f MiB/s (sum of both)\n", direct_both_rate / (1 << 20));
        std::printf("  both ways at once, relay    %8.0f MiB/s  = %5.1f %% of direct (target >= 80 %%)\n",
                    relay_both_rate / (1 << 20),
                    100.0 * relay_both_rate / direct_both_rate);
        std::printf("  both ways at once, loop     %8.0f MiB/s  = %5.1f %% of direct\n", loop_both_rate / (1 << 20),
                    100.0 * loop_both_rate / direct_both_rate);
        std::printf("  %d pairs at once, direct     %8.0f MiB/s (aggregate, one way)\n", kPairs,
                    direct_many_rate / (1 << 20));
        std::printf("  %d pairs at once, relay      %8.0f MiB/s  = %5.1f %% of direct (target >= 80 %%)\n", kPairs,
                    relay_many_rate / (1 << 20), 100.0 * relay_many_rate / direct_many_rate);
        std::printf("  %d pairs at once, loop       %8.0f MiB/s  = %5.1f %% of direct\n\n", kPairs,
                    loop_many_rate / (1 << 20), 100.0 * loop_many_rate / direct_many_rate);

        const int rounds = 5000;
        std::vector<double> direct_rtts, relay_rtts, loop_rtts, socat_rtts;
        for (int i = 0; i < runs; ++i) {
            direct_rtts.push_back(MedianRoundTripMicros(direct.a->fd(), direct.b->fd(), rounds));
            relay_rtts.push_back(MedianRoundTripMicros(client.fd(), sim.socket().fd(), rounds));
            loop_rtts.push_back(MedianRoundTripMicros(loop.client(), loop.server(), rounds));
            if (socat) socat_rtts.push_back(MedianRoundTripMicros(socat->pair.a->fd(), socat->pair.b->fd(), rounds));
        }
        double direct_rtt = Median(direct_rtts);
        double relay_rtt = Median(relay_rtts);
        std::printf("1-byte ping-pong, median over %d alternating runs of %d round trips\n", runs, rounds);
        std::printf("  direct pair                 %8.1f us\n", direct_rtt);
        std::printf("  client -> communicator -> client %5.1f us  added %5.1f us (target <= 30 us)\n", relay_rtt,
                    relay_rtt - direct_rtt);
        const double loop_rtt = Median(loop_rtts);
        std::printf("  through the bare splice() loop %5.1f us  added %5.1f us\n", loop_rtt, loop_rtt - direct_rtt);
        if (socat) {
            const double socat_rtt = Median(socat_rtts);
            std::printf("  through socat               %8.1f us  added %5.1f us\n", socat_rtt, socat_rtt - direct_rtt);
        }
        std::printf("\n");
    }

    // ---------------------------------------------------------- 1,000 pairs
    if (only.empty() || only == "pairs") {
        const int count = 1000;
        EngineHost host;
        std::vector<int> ports;
        std::vector<TTreeNodeData*> objects;
        // Another program may take one of the ports meanwhile: pick again.
        for (int attempt = 0; attempt < 5 && host.State() != ssRunning; ++attempt) {
            for (TTreeNodeData* o : objects) host.RemoveObject(o);
            objects.clear();
            ports = FindFreePorts(count + 1);
            host.SetExternalPorts({ports[0]});
            for (int i = 0; i < count; ++i) {
                objects.push_back(
                    host.AddObject("Объект " + std::to_string(i), std::to_string(1000000 + i), ports[i + 1]));
            }
            host.Start();
        }
        if (host.State() != ssRunning) {
            std::printf("the server did not start\n");
            return 1;
        }
        const int external = ports[0];
        SetReadTimeOut(60000);

        auto start = Clock::now();
        std::vector<std::unique_ptr<CommunicatorSimulator>> sims;
        for (int i = 0; i < count; ++i) sims.push_back(std::make_unique<CommunicatorSimulator>(external));
        double connected_seconds = Seconds(Clock::now() - start);
        int answered = 0;
        for (int i = 0; i < count; ++i) answered += sims[i]->Identify(static_cast<std::uint32_t>(1000000 + i));
        double answered_seconds = Seconds(Clock::now() - start);
        bool all = WaitFor([&] { return AllLinked(objects, true); }, Millis(30000));
        double identify_seconds = Seconds(Clock::now() - start);
        std::printf("%d communicators connecting at once\n", count);
        std::printf("  all identified: %s in %.3f s (target within 2 s); %d requests answered\n", all ? "yes" : "NO",
                    identify_seconds, answered);
        std::printf("    (all connected after %.3f s, every request read and answered after %.3f s)\n",
                    connected_seconds, answered_seconds);

        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<LoopbackClient>(ports[i + 1]));
        WaitFor([&] { return AllLinked(objects, false); }, Millis(30000));
        const std::size_t size = 16 * 1024;
        int exact = 0;
        auto relay_start = Clock::now();
        std::thread up_writer([&] {
            for (int i = 0; i < count; ++i) clients[i]->Send(PatternBytes(size, static_cast<unsigned>(i)));
        });
        std::thread down_writer([&] {
            for (int i = 0; i < count; ++i) sims[i]->Send(PatternBytes(size, static_cast<unsigned>(i + count)));
        });
        for (int i = 0; i < count; ++i) {
            exact += sims[i]->socket().ReadExactly(size) == PatternBytes(size, static_cast<unsigned>(i));
        }
        for (int i = 0; i < count; ++i) {
            exact += clients[i]->ReadExactly(size) == PatternBytes(size, static_cast<unsigned>(i + count));
        }
        up_writer.join();
        down_writer.join();
        std::printf("  relay on every pair, 16 KiB each way: %d of %d streams byte-exact in %.3f s\n", exact,
                    2 * count, Seconds(Clock::now() - relay_start));

        // Idle: every pair linked, nothing moving.
        ReportIdle("linked pairs", count);
        SetReadTimeOut(DefaultReadTimeOut);
    }

    // ---------------------------------------------------------- 6,000 at scale
    if (only.empty() || only == "scale") {
        const int count = 6000;
        int commands[2], results[2];
        if (::pipe(commands) != 0 || ::pipe(results) != 0) return 1;
        pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            ::close(commands[1]);
            ::close(results[0]);
            RunCommunicators(commands[0], results[1], count);
        }
        ::close(commands[0]);
        ::close(results[1]);

        // As a desktop session starts programs; the server raises it itself.
        rlimit desktop{};
        ::getrlimit(RLIMIT_NOFILE, &desktop);
        desktop.rlim_cur = std::min<rlim_t>(1024, desktop.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &desktop);
        const double rss_before = ResidentMegabytes();
        auto host = std::make_unique<EngineHost>();
        const std::size_t raised = SoftDescriptorLimit();

        std::vector<int> ports;
        std::vector<TTreeNodeData*> objects;
        host->Run([&] {
            ports = FindFreePorts(count + 1);
            host->SetExternalPorts({ports[0]});
            for (int i = 0; i < count; ++i) {
                objects.push_back(
                    host->AddObject("Объект " + std::to_string(i), std::to_string(3000000 + i), ports[i + 1]));
            }
        });
        const bool started = host->Start(Millis(60000));
        SetReadTimeOut(60000);
        const double rss_started = ResidentMegabytes();

        auto start = Clock::now();
        const std::uint32_t first = 3000000;
        [[maybe_unused]] ssize_t w = ::write(commands[1], &ports[0], sizeof ports[0]);
        w = ::write(commands[1], &first, sizeof first);
        bool all = started && WaitFor([&] { return AllLinked(objects, true); }, Millis(60000));
        double identify_seconds = Seconds(Clock::now() - start);
        int answered = 0;
        ReadAll(results[0], &answered, sizeof answered);
        const double rss_linked = ResidentMegabytes();

        std::printf("%d objects and %d communicators, server started with a soft descriptor limit of %zu\n", count,
                    count, static_cast<std::size_t>(desktop.rlim_cur));
        std::printf("  soft limit after the server's start: %zu; %zu descriptors open in the server's process\n",
                    raised, OpenDescriptorCount());
        std::printf("  all identified: %s in %.3f s (target within 10 s); %d requests answered\n",
                    all ? "yes" : "NO", identify_seconds, answered);
        std::printf("  resident memory: %.1f MB before the server, %.1f MB listening, %.1f MB with all linked "
                    "(target <= 300 MB)\n",
                    rss_before, rss_started, rss_linked);
        ReportIdle("linked communicators", count);
        ::close(commands[1]);  // the communicators hang up
        host.reset();
        ::close(results[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        SetReadTimeOut(DefaultReadTimeOut);
    }
    return 0;
}
