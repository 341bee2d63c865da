/*
 * Gives tests blocking TCP peers on the loopback address, reserved ports, and a view of this
 * process's threads and descriptors through /proc. The reading methods of the client poll against
 * a time limit before they receive, and record an end of stream or a failed receive in
 * peer_closed_, which tells a closed peer from a time-out. The free functions build on the same
 * pieces: WaitListening repeats a probe connection through WaitFor, and the settled thread count
 * samples the plain one until it holds still.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace orvalis::test {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    // Clamped at 0 because poll takes a negative time-out as no limit at all.
    return left < 0 ? 0 : static_cast<int>(left);
}

std::size_t CountEntries(const char* path) {
    DIR* dir = ::opendir(path);
    if (!dir) return 0;
    std::size_t count = 0;
    while (dirent* e = ::readdir(dir)) {
        // Skips "." and "..". When the path is /proc/self/fd, the descriptor opened for this
        // listing is counted as well.
        if (e->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

LoopbackClient::LoopbackClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first because close may overwrite errno. The descriptor is closed by hand since
        // the destructor does not run when a constructor throws.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("connect to " + std::to_string(port) + ": " + std::strerror(error));
    }
    // Turns off Nagle's algorithm, so small sends are not held back to be merged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<LoopbackClient> LoopbackClient::Adopt(int fd) {
    // The default constructor is private, which rules out make_unique. The client owns `fd` from
    // here on and closes it.
    std::unique_ptr<LoopbackClient> client(new LoopbackClient());
    client->fd_ = fd;
    return client;
}

LoopbackClient::~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error return instead of a
        // SIGPIPE that would end the process. A partial send just shortens `bytes` for the next
        // round.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string LoopbackClient::ReadExactly(std::size_t count, Millis timeout) {
    std::string out;
    auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (out.size() < count && !peer_closed_) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Never asks for more than is missing, so bytes beyond `count` stay in the socket for the
        // next read.
        std::size_t want = std::min(sizeof buf, count - out.size());
        ssize_t n = ::recv(fd_, buf, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            peer_closed_ = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string LoopbackClient::ReadSome(Millis timeout) {
    if (peer_closed_) return {};
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r <= 0) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        // Both this case and a time-out return an empty string; PeerClosed() tells them apart.
        peer_closed_ = true;
        return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

bool LoopbackClient::WaitClosed(Millis timeout, std::string* received) {
    auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (!peer_closed_) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Pending data has to be read away even when the caller does not want it, as the end of
        // the stream only shows after it.
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            peer_closed_ = true;
            break;
        }
        if (received) received->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool LoopbackClient::StaysQuiet(Millis period) {
    pollfd p{fd_, POLLIN, 0};
    // poll also reports a close or an error, so 0 means the whole period passed without any of
    // them. Nothing is consumed.
    return ::poll(&p, 1, static_cast<int>(period.count())) == 0;
}

void LoopbackClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another descriptor.
    fd_ = -1;
}

void LoopbackClient::Reset() {
    if (fd_ < 0) return;
    // Linger on with a time of 0 makes close drop unsent data and send a reset instead of the
    // orderly shutdown.
    linger lg{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd_);
    fd_ = -1;
}

int FindFreePort() {
    // Each port handed out stays reserved for the life of the process by a
    // socket bound to it (not listening). The probe binds without
    // SO_REUSEADDR, so it fails on a port that any socket holds, a reservation
    // of a test running in parallel included; the reservation then sets
    // SO_REUSEADDR, which lets our own listener bind the port beside it.
    static std::mt19937 rng(std::random_device{}());
    // Guards rng, which is shared by all callers and not thread-safe.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 5000; ++attempt) {
        int port = pick(rng);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Without a socket another port number would not help, so this goes straight to the
        // exception; a failed bind only costs one attempt.
        if (fd < 0) break;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        return port;  // fd is kept open on purpose: it is the reservation
    }
    throw std::runtime_error("no free port found");
}

std::vector<int> FindFreePorts(std::size_t count) {
    std::vector<int> ports;
    // The ports differ from each other because each reservation makes a later probe of that port
    // fail.
    for (std::size_t i = 0; i < count; ++i) ports.push_back(FindFreePort());
    return ports;
}

bool WaitFor(const std::function<bool()>& condition, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        // Checked once more after the deadline, so a condition that came true during the last
        // sleep still counts.
        if (Clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(Millis(2));
    }
}

std::string PatternBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        // Relies on unsigned wrap-around. The top byte is used because the low bits of such a
        // generator repeat quickly. For seed 0, x goes from 1 to 1015568748, whose top byte makes
        // the first output 0x3C.
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>((x >> 24) ^ static_cast<std::uint32_t>(i));
    }
    return out;
}

std::size_t OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }

std::size_t ThreadCountOfProcess() { return CountEntries("/proc/self/task"); }

bool ReadSlowlyToTheEnd(LoopbackClient& peer, std::size_t& received, int& error, Millis timeout) {
    char buffer[16 * 1024];
    error = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int reads = 0;; ++reads) {
        // Never sleeps past the deadline: a peer that neither sends nor
        // closes is a failure, not a hang.
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{peer.fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return false;
        const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, 0);
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) return true;
        // Added to the caller's value, which is not reset here as `error` is.
        received += static_cast<std::size_t>(n);
        // True on reads 0, 8, 16 and so on. The result of the send is ignored, since a broken
        // connection shows up in recv.
        if (reads % 8 == 0) {
            ::send(peer.fd(), "?", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(Millis(1));
        }
    }
}

bool WaitListening(int port, Millis timeout) {
    return WaitFor(
        [port] {
            try {
                // Each probe is a real connection, closed at once, so the listener sees a
                // short-lived client.
                LoopbackClient probe(port);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        timeout);
}

// The kernel's thread id, which is also the name of the thread's directory under /proc/self/task.
int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

bool ThreadSleepsInPoll(int tid) {
    // The first field is the number of the system call the thread is in.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    // The file holds the word "running" for a thread that is not blocked, so the extraction fails
    // and the answer is false.
    if (!(in >> number)) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself contain spaces or ")", so the last one
    // is sought. In "12 (a) b) S 1" the state letter is two places after it.
    const std::size_t state = text.rfind(')');
    const bool sleeping = state != std::string::npos && text.size() > state + 2 && text[state + 2] == 'S';
    return sleeping && (number == SYS_poll || number == SYS_ppoll);
}

std::size_t SettledThreadCountOfProcess() {
    std::size_t count = ThreadCountOfProcess();
    int same = 0;
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (same < 5 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(Millis(20));
        const std::size_t now = ThreadCountOfProcess();
        // Five equal samples in a row, about 100 ms, count as settled. Readings of 9, 9, 8 restart
        // the run at 8. If the count never settles, the latest one is returned after kWait.
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

}  // namespace orvalis::test
