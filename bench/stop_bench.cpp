// The program's stop on SIGTERM with many relayed sessions whose clients
// trickle: each reads a little at a time (a small receive buffer, so its
// window opens again and again) and sends a byte every 50 ms, while its
// communicator streams to it. The stop waits for such clients until its
// bound and then cuts them off. Printed for each run: the time from the
// signal to the program's exit beside the README's bound, when the last
// client's stream ended (by its end or a reset) and what the program did
// after that, and how many sessions' statistics differ from what the peers
// really read. The baseline of the same run: the same sessions with clients
// that read at full speed.
//
//   stop_bench [--peers N] [--runs R] [--rate BYTES_PER_S] [--program PATH]
//   (default: 900 peers, 1 run, 8000 B/s, the orvalis of this build)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/communicator_simulator.h"
#include "tests/support/loopback.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalis;
using namespace orvalis::test;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that is missing or can't be opened yields an empty string rather than an error; Run then
// finds no sections and takes every counter as 0.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// N objects "Pump 1".. in group Plant, object i with identifier i and its
// own internal port; statistics on.
std::string ProjectOf(const std::vector<int>& internal, int external) {
    std::string project = "[Version]\r\nValue=1.0.0.1\r\n";
    for (std::size_t i = 0; i < internal.size(); ++i) {
        std::string id = std::to_string(i + 1);
        // Pads the identifier with zeros to ten digits: object 0 gets 0000000001, object 899 gets
        // 0000000900. Run identifies communicator i with i + 1, so the two must keep this
        // numbering.
        id.insert(0, 10 - id.size(), '0');
        project += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\Plant\r\nName=Pump " + std::to_string(i + 1) +
                   "\r\nId=" + id + "\r\nPort=" + std::to_string(internal[i]) + "\r\nPhoneBook=,\r\n";
    }
    return project + "[Server]\r\nWriteWithZ=0\r\nTrafficEnabled=1\r\n[ExternalPorts]\r\nValue=" +
           std::to_string(external) + "\r\n";
}

// The sums of a section's records: IntRx, IntTx, ExtRx, ExtTx.
std::map<std::string, std::vector<std::uint64_t>> Sections(const std::string& file) {
    std::map<std::string, std::vector<std::uint64_t>> sections;
    // Points into the map. Later insertions leave it valid, since std::map does not move its
    // elements.
    std::vector<std::uint64_t>* current = nullptr;
    std::istringstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines may end in CR LF; getline strips only the LF, and a CR left behind would spoil the
        // section name cut out below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 2 && line.front() == '[') {
            current = &sections[line.substr(1, line.size() - 2)];
            // Starts the four sums at zero, so a section without records still appears in the
            // result, and a section name met twice keeps only the sums of its last appearance.
            current->assign(4, 0);
            continue;
        }
        // Skips whatever stands before the first section and every key but the records, such as
        // Count.
        if (current == nullptr || line.rfind("Value[", 0) != 0) continue;
        std::vector<std::string> items;
        std::istringstream fields(line.substr(line.find('=') + 1));
        std::string item;
        while (std::getline(fields, item, ',')) items.push_back(item);
        // A record is a date and four counters. Item 0, the date, is not summed, so items 1 to 4
        // land in sums 0 to 3; a record with another number of items is left out.
        if (items.size() != 5) continue;
        for (std::size_t i = 0; i < 4; ++i) (*current)[i] += std::strtoull(items[i + 1].c_str(), nullptr, 10);
    }
    return sections;
}

// Tells by connecting: the LoopbackClient constructor throws when nothing accepts on the port.
// Each successful call therefore shows up at the program as one short connection.
bool Listening(int port) {
    try {
        LoopbackClient probe(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A client with a small receive buffer: its window opens a little at a time
// as it reads.
std::unique_ptr<LoopbackClient> SmallWindowClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Set before connect, because TCP settles the window scale during the handshake. Linux doubles
    // the value for its own bookkeeping, so the buffer really takes 8192 bytes.
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    return LoopbackClient::Adopt(fd);
}

// One relayed pair of peers and what each has really read. The index in Run's vector ties
// everything together: session i uses identifier i + 1, internal port i and the section "Pump
// i+1". clientReset may be set while clientEnded is still false, as bytes that came before the
// reset are still to be read; clientEnd holds the first moment either was noticed.
struct Session {
    std::unique_ptr<CommunicatorSimulator> communicator;
    std::unique_ptr<LoopbackClient> client;
    std::size_t communicatorRead = 0;  // with what came before the stream
    std::size_t clientRead = 0;
    std::size_t budget = 0;  // what the communicator still sends
    bool communicatorEnded = false;
    bool clientEnded = false;
    bool clientReset = false;
    Clock::time_point clientEnd;
};

// kMore means the stream is still open, whether nothing waits now or the limit is reached; kEnd is
// the peer's orderly close; kReset stands for any other error of recv.
enum class Read { kMore, kEnd, kReset };

// Reads at most `most` bytes (0: all there is) without waiting.
Read ReadSome(int fd, std::size_t most, std::size_t& count) {
    // Shared by all calls to spare an allocation at each one, so only one thread may call this
    // function. The bytes themselves are dropped; only their number matters.
    static std::vector<char> buffer(256 * 1024);
    std::size_t taken = 0;
    for (;;) {
        // With most = 400 and 300 bytes taken, the next recv asks for 100. Once those come, want
        // is 0 and the call returns kMore without looking further, so an end of stream right
        // behind the limit is noticed at the next call.
        const std::size_t want = most == 0 ? buffer.size() : std::min(buffer.size(), most - taken);
        if (want == 0) return Read::kMore;
        const ssize_t n = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
        if (n > 0) {
            count += static_cast<std::size_t>(n);
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return Read::kEnd;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kMore;
        return Read::kReset;
    }
}

// The outcome of one run. The numbers count only when ran is true; otherwise failure tells why the
// run was given up.
struct Figures {
    bool ran = false;
    std::string failure;
    double stop_seconds = 0;       // signal to exit
    double last_end_seconds = 0;   // signal to the last client's end
    int cut_off = 0;               // clients whose stream ended by a reset
    int ended = 0;                 // clients that got the end of the stream
    int mismatched = 0;            // sessions whose statistics differ from the peers
    long long worst_difference = 0;  // counted minus read, the largest in size
};

// Starts the program in a child process, identifies all communicators, links one client to each,
// streams for three seconds, sends SIGTERM and keeps the traffic going in 50 ms ticks until the
// process has gone. Then it drains the sockets and compares the statistics file with the peers'
// own counts. A rate of 0 puts no limit on the clients' reading. Any early return leaves ran false
// and relies on Ending to clean up.
Figures Run(const fs::path& program, const fs::path& libraries, int peers, std::size_t rate) {
    Figures figures;
    const fs::path folder = fs::temp_directory_path() / ("stop_bench." + std::to_string(::getpid()));
    // The name depends only on this process's id, so successive runs use the same folder and each
    // must begin with it empty.
    fs::remove_all(folder);
    fs::create_directories(folder / "run");
    // XDG_RUNTIME_DIR is expected to be accessible to its owner alone, mode 0700.
    fs::permissions(folder / "run", fs::perms::owner_all);
    // One port for each object and one external port that all communicators share: 901 for 900
    // peers.
    const std::vector<int> ports = FindFreePorts(static_cast<std::size_t>(peers) + 1);
    const int external = ports[0];
    const std::vector<int> internal(ports.begin() + 1, ports.end());
    const fs::path project = folder / "plant.orv";
    WriteFile(project, ProjectOf(internal, external));
    fs::copy_file(program, folder / "orvalis");
    WriteFile(folder / "orvalis.ini", "[Main]\r\nAutoLoad=" + project.string() + "\r\nRun=1\r\n");

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
        if (std::FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
        const std::string path = (folder / "orvalis").string();
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The waiter writes status and exit_time before it sets exited. Whoever has seen exited true
    // may read both; reading status earlier would be a data race.
    std::atomic<bool> exited{false};
    std::atomic<Clock::rep> exit_time{0};
    int status = 0;
    // A thread of its own blocks in waitpid, so the exit is timed when it happens and not rounded
    // up to the next 50 ms tick.
    std::thread waiter([&] {
        ::waitpid(pid, &status, 0);
        exit_time = Clock::now().time_since_epoch().count();
        exited = true;
    });
    // Cleans up on every return. It is declared after the objects it refers to and before the
    // sessions, so the sockets close first, then a program still running is killed, which lets
    // waitpid return and the join finish, and the folder goes last. Destroying the thread unjoined
    // would terminate the bench.
    struct Ending {
        pid_t pid;
        std::thread& waiter;
        const fs::path& folder;
        const std::atomic<bool>& exited;
        ~Ending() {
            if (!exited) ::kill(pid, SIGKILL);
            waiter.join();
            fs::remove_all(folder);
        }
    } ending{pid, waiter, folder, exited};

    const auto listening_by = Clock::now() + std::chrono::seconds(60);
    while (!Listening(external)) {
        if (exited || Clock::now() > listening_by) {
            figures.failure = "the program did not listen";
            return figures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<Session> sessions(static_cast<std::size_t>(peers));
    // Identify deals with the identification request itself, so ReadSome never counts it. Its size
    // is put into communicatorRead by hand, to match what the program counts as sent.
    const std::size_t request = packet::BuildRequest({packet::IdentRequestFrame()}).size();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        Session& s = sessions[i];
        s.communicator = std::make_unique<CommunicatorSimulator>(external);
        if (!s.communicator->Identify(static_cast<std::uint32_t>(i + 1), Millis(60000))) {
            figures.failure = "a communicator was not identified";
            return figures;
        }
        s.communicatorRead = request;
    }
    for (Session& s : sessions) {
        // The position in the vector, got by pointer arithmetic, picks the internal port of the
        // object whose identifier this session's communicator gave.
        s.client = SmallWindowClient(internal[static_cast<std::size_t>(&s - sessions.data())]);
        if (!s.client) {
            figures.failure = "a client did not connect";
            return figures;
        }
        // Linked once a first message goes through.
        bool linked = false;
        const auto by = Clock::now() + std::chrono::seconds(60);
        while (!linked && Clock::now() < by) {
            s.client->Send("ping");
            // Waits at most 300 ms before another ping is sent. Whatever arrives is counted, even
            // an incomplete answer, because the statistics count it too.
            const std::string echoed = s.communicator->socket().ReadExactly(4, Millis(300));
            s.communicatorRead += echoed.size();
            linked = echoed == "ping";
        }
        if (!linked) {
            figures.failure = "a client was not linked";
            return figures;
        }
        // Enough to outlast the stop: at the default 8000 B/s a client needs about 65 s for 512
        // KiB, while 3 s of streaming and the 30 s bound make 33 s.
        s.budget = 512 * 1024;
    }

    const std::string pattern = PatternBytes(64 * 1024, 7);
    constexpr auto kTick = std::chrono::milliseconds(50);
    // Twenty ticks of 50 ms make a second, so 8000 B/s gives 400 bytes a tick. A rate below 20
    // comes out as 0, which ReadSome takes as no limit.
    const std::size_t per_tick = rate / 20;
    Clock::time_point signalled{};
    bool signal_sent = false;
    const auto start = Clock::now();
    auto next = start;
    // Once the signal has gone, a reset is seen the moment it comes.
    std::vector<pollfd> watched;
    // No events are asked for, as poll reports POLLERR and POLLHUP regardless; waiting data thus
    // doesn't wake it. Entry i must stay session i.
    for (const Session& s : sessions) watched.push_back({s.client->fd(), 0, 0});
    for (;;) {
        // Steps from the planned time and not from now, so a slow tick does not shift the ones
        // after it.
        next += kTick;
        while (signal_sent) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            if (left <= 0) break;
            if (::poll(watched.data(), watched.size(), static_cast<int>(left)) <= 0) continue;
            const auto seen = Clock::now();
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLERR | POLLHUP))) continue;
                // A reset that a failed send already reported keeps its earlier time.
                if (!sessions[i].clientReset) sessions[i].clientEnd = seen;
                sessions[i].clientReset = true;
                // poll skips negative descriptors. Left in place, this one would make every
                // further poll return at once and the loop would spin until the tick.
                watched[i].fd = -1;
            }
        }
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        if (!signal_sent && now - start >= std::chrono::seconds(3)) {
            // Taken before the kill, so that the measured stop includes the delivery of the
            // signal.
            signalled = Clock::now();
            ::kill(pid, SIGTERM);
            signal_sent = true;
        }
        for (Session& s : sessions) {
            if (!s.communicatorEnded) {
                const int fd = s.communicator->socket().fd();
                if (ReadSome(fd, 0, s.communicatorRead) != Read::kMore) {
                    s.communicatorEnded = true;
                } else if (s.budget > 0) {
                    // Never blocks: a full socket buffer just leaves the budget as it is until the
                    // next tick. Each send starts at the head of the pattern, which does no harm
                    // since only byte counts are compared.
                    const ssize_t n = ::send(fd, pattern.data(), std::min(s.budget, pattern.size()),
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) s.budget -= static_cast<std::size_t>(n);
                }
            }
            if (!s.clientEnded) {
                const int fd = s.client->fd();
                const Read r = ReadSome(fd, per_tick, s.clientRead);
                if (r != Read::kMore) {
                    s.clientEnded = true;
                    if (!s.clientReset) s.clientEnd = now;
                    // Once a send has taken the reset's error, recv may report a plain end. The
                    // flag set earlier is kept, so the session still counts as cut off.
                    s.clientReset = s.clientReset || r == Read::kReset;
                } else if (::send(fd, "t", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == ECONNRESET) {
                    // The send takes the reset's report; what arrived
                    // before it is still read.
                    s.clientReset = true;
                    s.clientEnd = now;
                }
            }
        }
        // Checked after the pass over the sessions, so the peers get one more read before the loop
        // ends.
        if (signal_sent && exited) break;
        if (signal_sent && now - signalled > std::chrono::seconds(90)) {
            figures.failure = "the program did not end within 90 s";
            return figures;
        }
    }
    // What is left reaches the peers whatever the program's end was.
    for (Session& s : sessions) {
        for (int fd : {s.communicator->socket().fd(), s.client->fd()}) {
            // Both sockets go through the same loop; the descriptor decides whose count grows.
            std::size_t& count = fd == s.client->fd() ? s.clientRead : s.communicatorRead;
            Read r = Read::kMore;
            const auto by = Clock::now() + std::chrono::seconds(5);
            // Reads without the rate limit until the end of the stream, for at most 5 s a socket.
            // Bytes left in the kernel's buffers were counted by the program as sent and would
            // otherwise show as a difference.
            while (r == Read::kMore && Clock::now() < by) {
                r = ReadSome(fd, 0, count);
                if (r == Read::kMore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd == s.client->fd() && !s.clientEnded) {
                s.clientEnded = true;
                if (!s.clientReset) s.clientEnd = Clock::now();
                s.clientReset = s.clientReset || r == Read::kReset;
            }
        }
    }
    const Clock::time_point exit_at{Clock::duration(exit_time.load())};
    figures.stop_seconds = Seconds(exit_at - signalled);
    Clock::time_point last_end = signalled;
    for (const Session& s : sessions) {
        // A client that finds its end only while draining has a time later than the exit and is
        // left out here. If that holds for all of them, last_end stays at the signal and the
        // figure is 0.
        if (s.clientEnd <= exit_at) last_end = std::max(last_end, s.clientEnd);
        (s.clientReset ? figures.cut_off : figures.ended) += 1;
    }
    figures.last_end_seconds = Seconds(last_end - signalled);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        figures.failure = "the program did not exit normally";
        return figures;
    }
    const auto sections = Sections(ReadFile(folder / "Traffics.dat"));
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        // The section name is the object's path, a backslash and its name, as ProjectOf wrote
        // them. A missing section counts as 0 sent, so the whole amount read becomes a negative
        // difference.
        const auto found = sections.find("\\\\Plant\\Pump " + std::to_string(i + 1));
        const std::uint64_t int_tx = found == sections.end() ? 0 : found->second[1];
        const std::uint64_t ext_tx = found == sections.end() ? 0 : found->second[3];
        // What the program counts as sent on each side against what that side's peer read:
        // positive if it counted more than arrived, negative if less.
        const long long differences[2] = {
            static_cast<long long>(int_tx) - static_cast<long long>(sessions[i].clientRead),
            static_cast<long long>(ext_tx) - static_cast<long long>(sessions[i].communicatorRead)};
        bool differs = false;
        for (long long d : differences) {
            if (d == 0) continue;
            differs = true;
            // Compared by size but stored with its sign: -300 replaces 120.
            if (std::llabs(d) > std::llabs(figures.worst_difference)) figures.worst_difference = d;
        }
        // Adds 1 at most, even when both directions of a session differ.
        figures.mismatched += differs;
    }
    figures.ran = true;
    return figures;
}

void Print(const char* what, const Figures& f) {
    if (!f.ran) {
        std::printf("%-22s %s\n", what, f.failure.c_str());
        return;
    }
    std::printf("%-22s signal to exit %6.2f s (bound 30 s); last client's end %6.2f s, then %5.2f s to the exit; "
                "%d cut off, %d ended; statistics differ in %d sessions (worst %+lld bytes)\n",
                what, f.stop_seconds, f.last_end_seconds, f.stop_seconds - f.last_end_seconds, f.cut_off, f.ended,
                f.mismatched, f.worst_difference);
}

}  // namespace

int main(int argc, char** argv) {
    int peers = 900;
    int runs = 1;
    std::size_t rate = 8000;
    bool baseline = true;
    fs::path program = ORVALIS_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails this test, falls through to the usage
        // text and ends with code 2.
        if (!std::strcmp(argv[i], "--peers") && i + 1 < argc) {
            peers = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) {
            rate = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (!std::strcmp(argv[i], "--program") && i + 1 < argc) {
            program = argv[++i];
        } else if (!std::strcmp(argv[i], "--no-baseline")) {
            baseline = false;
        } else {
            std::fprintf(stderr, "usage: %s [--peers N] [--runs R] [--rate B/s] [--program PATH] [--no-baseline]\n",
                         argv[0]);
            return 2;
        }
    }
    // Two sockets a session, and the program's own limit is its own.
    rlimit limit{};
    // Raises the soft limit to the hard one. The default 900 peers need 1800 sockets, more than
    // the usual soft limit of 1024. The program started later inherits the raised value.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // A write to a connection the program has closed then fails with EPIPE instead of ending the
    // bench. An ignored signal stays ignored across exec, so the program starts with this setting
    // too.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("%d sessions, clients reading %zu B/s with a 4 KiB receive buffer and sending a byte every 50 ms\n",
                peers, rate);
    if (baseline) Print("baseline (fast readers)", Run(program, ORVALIS_LIBRARIES, peers, 0));
    for (int run = 0; run < runs; ++run) Print("trickling clients", Run(program, ORVALIS_LIBRARIES, peers, rate));
    return 0;
}
