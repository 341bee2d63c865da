#pragma once

// Plain blocking TCP peers on 127.0.0.1 for tests and benchmarks, with
// deadline-bounded reads so a test never hangs on a silent server.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::test {

using Millis = std::chrono::milliseconds;

// Generous default for waits on a loaded machine.
inline constexpr Millis kWait{10000};

class LoopbackClient {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error on failure.
    explicit LoopbackClient(int port);
    // Takes an already connected descriptor.
    static std::unique_ptr<LoopbackClient> Adopt(int fd);
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    ~LoopbackClient();

    int fd() const { return fd_; }

    // Sends every byte; false when the connection fails.
    bool Send(std::string_view bytes);
    // Reads until `count` bytes have arrived, the peer closes or the time-out
    // passes; returns what arrived (compare its size).
    std::string ReadExactly(std::size_t count, Millis timeout = kWait);
    // Waits up to `timeout` for any bytes and returns what is there (empty on
    // time-out or close).
    std::string ReadSome(Millis timeout = kWait);
    // True when the peer closes (end of stream or reset) within `timeout`;
    // bytes that arrive meanwhile are appended to *received when given.
    bool WaitClosed(Millis timeout = kWait, std::string* received = nullptr);
    // True when nothing arrives and the connection stays open for `period`.
    bool StaysQuiet(Millis period);
    // Orderly close of our side.
    void Close();
    // Abortive close: the server sees a reset.
    void Reset();
    bool PeerClosed() const { return peer_closed_; }

private:
    LoopbackClient() = default;
    int fd_ = -1;
    bool peer_closed_ = false;
};

// Reads like a slow client that now and then says something (a byte every
// eighth read): until the end of the stream (true) or a failure such as a
// reset, or the time-out (false; `error` is errno, 0 for the time-out).
bool ReadSlowlyToTheEnd(LoopbackClient& peer, std::size_t& received, int& error, Millis timeout = kWait);

// Waits until something listens on 127.0.0.1:port.
bool WaitListening(int port, Millis timeout = kWait);

// A port that no socket holds, from a range outside the ephemeral ports. It
// stays reserved for this process (a bound socket that does not listen), so
// tests running in parallel never pick the same port, while a listener of
// this process can still bind it.
int FindFreePort();
std::vector<int> FindFreePorts(std::size_t count);

// Polls `condition` until it holds or the time-out passes.
bool WaitFor(const std::function<bool()>& condition, Millis timeout = kWait);

// Deterministic test data of `size` bytes (every byte value occurs).
std::string PatternBytes(std::size_t size, unsigned seed);

// Open descriptors and threads of this process (from /proc/self).
std::size_t OpenDescriptorCount();
std::size_t ThreadCountOfProcess();
// The thread count once threads that are still ending have gone: a detached
// thread has given up its work before the system takes it away, so a count
// read right after a stop may be high for a moment.
std::size_t SettledThreadCountOfProcess();

// The calling thread's id, and whether thread `tid` of this process sleeps
// in poll() or ppoll() now (a write that waits for room in the socket).
int CurrentThreadId();
bool ThreadSleepsInPoll(int tid);

}  // namespace orvalis::test
