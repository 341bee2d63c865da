#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/error.h"

namespace orvalis {

namespace {

// Reads start small (a service packet, a meter frame) and grow while a
// stream fills the buffer, up to a chunk size that keeps syscalls few.
constexpr std::size_t kMaxReadSize = 256 * 1024;
// A pass reads at most this many times before the execute handler runs, so
// a fast peer cannot starve the other direction.
constexpr int kReadsPerPass = 2;
constexpr std::size_t kMaxKeptInput = 1024 * 1024;
// A read at least this large marks a stream: its next bytes are offered for
// forwarding, until a read comes in smaller again (interactive traffic keeps
// the plain path, which is the shorter one for a few bytes).
constexpr std::size_t kStreamRead = 64 * 1024;
constexpr std::size_t kPipeSize = 1024 * 1024;
// A stream that pauses this long gives its pipe back (two descriptors and
// up to kPipeSize of the user's pipe quota); the next large read takes one
// again.
constexpr int kStreamQuietMs = 100;
// Connection threads run short handlers; a small stack keeps a thousand of
// them cheap to create and lets the C library reuse freed stacks.
constexpr std::size_t kConnectionStackSize = 512 * 1024;
// How long an ending connection goes on reading (and dropping) what its peer
// still sends, so that its close finds no unread input: a close with unread
// input answers with a reset, which throws away what is still on its way to
// the peer. The time runs again whenever the peer takes written bytes.
constexpr auto kLingerTime = std::chrono::seconds(2);
// How often a lingering close looks whether the peer took bytes.
constexpr int kLingerLookMs = 50;

using SteadyClock = std::chrono::steady_clock;

std::atomic<void (*)(TcpListener::CutOffStage)> cut_off_hook{nullptr};

int TcpStateOf(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    return info.tcpi_state;
}

// A shutdown in these states queues the end of the stream.
bool ShutdownQueuesFin(int state) {
    return state == TCP_ESTABLISHED || state == TCP_CLOSE_WAIT || state == TCP_SYN_RECV;
}

std::string SystemText(int error) { return std::strerror(error); }

void IgnoreSigpipe() {
    // Writes use MSG_NOSIGNAL; this covers any other descriptor write in the
    // process too, so a peer that has gone never ends the program.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Interrupts a connection thread's blocking read when another thread closes
// its connection; the handler does nothing, the read returns EINTR.
int WakeSignal() { return SIGRTMIN + 1; }

void InstallWakeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the read must return
        ::sigaction(WakeSignal(), &action, nullptr);
    });
}

void DrainEventFd(int fd) {
    std::uint64_t value;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

void SignalEventFd(int fd) {
    std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable, which is all we need.
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

bool IsShortage(int error) { return error == EMFILE || error == ENFILE; }

// The highest descriptor numbers are kept for the program's own needs (the
// toolkit's threads and their event loops, files, serial ports): the
// connections never take one of them. Descriptors are handed out lowest
// first, so a number in the reserve means every one below it is taken.
constexpr int kDescriptorReserve = 64;

int ReserveStart() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 30;
    const long long soft = static_cast<long long>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 30));
    return static_cast<int>(soft - std::min<long long>(kDescriptorReserve, soft / 8));
}

bool InReserve(int fd) { return fd >= ReserveStart(); }

// Whether the next descriptor would still lie below the reserve; `open_fd`
// is one that is open for sure (descriptor 0 may be free, and then the
// probe would fail as if none were).
bool DescriptorBelowReserve(int open_fd) {
    const int probe = ::fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    ::close(probe);
    return !InReserve(probe);
}

int LocalPortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace

// ---------------------------------------------------------------- connection

TcpConnection::TcpConnection(int fd, int local_port, std::uint64_t accept_order)
    : fd_(fd), local_port_(local_port), accept_order_(accept_order) {}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
    for (int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

bool TcpConnection::Connected() const {
    return !closed_.load(std::memory_order_acquire) && !broken_.load(std::memory_order_acquire);
}

std::string TcpConnection::TakeInput() {
    std::string taken;
    if (input_size_ > 0) taken.assign(input_.get(), input_size_);
    ClearInput();
    return taken;
}

void TcpConnection::ClearInput() {
    input_size_ = 0;
    // Give back what a burst made the buffer grow to.
    if (input_capacity_ > kMaxKeptInput) {
        input_.reset();
        input_capacity_ = 0;
    }
}

void TcpConnection::ReserveInput(std::size_t more) {
    if (input_capacity_ - input_size_ >= more) return;
    std::size_t capacity = std::max(input_capacity_ * 2, input_size_ + more);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (input_size_ > 0) std::memcpy(bigger.get(), input_.get(), input_size_);
    input_ = std::move(bigger);
    input_capacity_ = capacity;
}

void TcpConnection::ShutDown() {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    if (fd_ < 0) return;
    const int state = TcpStateOf(fd_);
    if (::shutdown(fd_, SHUT_RDWR) == 0 && ShutdownQueuesFin(state)) fin_queued_.store(true);
}

void TcpConnection::EndWriting() {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    if (fd_ < 0) return;
    // The peer gets what was written, then the end of the stream. The read
    // side stays open: input that comes after a shut-down read side is
    // answered with a reset.
    const int state = TcpStateOf(fd_);
    if (::shutdown(fd_, SHUT_WR) == 0 && ShutdownQueuesFin(state)) fin_queued_.store(true);
    // A read that begins from now on gives up almost at once (also one of a
    // thread that has not started yet); one that is under way is
    // interrupted. Between them no read can sleep on.
    const timeval brief{0, 1};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    if (has_reader_ && !pthread_equal(reader_, pthread_self())) pthread_kill(reader_, WakeSignal());
}

void TcpConnection::SetReader(bool present) {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    has_reader_ = present;
    if (present) reader_ = pthread_self();
}

std::size_t TcpConnection::Unacknowledged() const {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued <= 0) return 0;
    // The end of the stream comes last: while anything is unacknowledged,
    // so is it.
    return static_cast<std::size_t>(queued) - (fin_queued_.load() ? 1 : 0);
}

void TcpConnection::Linger(const LingerLimits& limits) {
    if (fd_ < 0) return;
    const auto start = SteadyClock::now();
    const auto bound = start + limits.bound;
    auto idle_end = start + kLingerTime;
    std::size_t unsent = Unacknowledged();
    // The peer has closed its side (or failed): it sends nothing more, and
    // only what we wrote may still be on its way.
    bool peer_done = broken_.load(std::memory_order_acquire);
    constexpr std::size_t kDropSize = 256 << 10;
    std::unique_ptr<char[]> scratch;
    for (;;) {
        // Both ends have closed, or a reset: nothing goes either way any
        // more, but what arrived before may still wait to be read.
        if (TcpStateOf(fd_) == TCP_CLOSE) {
            if (!scratch) scratch = std::make_unique<char[]>(kDropSize);
            for (;;) {
                const ssize_t n = ::recv(fd_, scratch.get(), kDropSize, MSG_TRUNC | MSG_DONTWAIT);
                if (n > 0) {
                    dropped_ += static_cast<std::size_t>(n);
                } else if (!(n < 0 && errno == EINTR)) {
                    break;
                }
            }
            return;
        }
        const auto now = SteadyClock::now();
        const std::size_t left_unsent = Unacknowledged();
        if (left_unsent < unsent) idle_end = now + kLingerTime;  // the peer takes bytes
        unsent = left_unsent;
        auto end = std::min(idle_end, bound);
        const bool hurried = limits.Hurried();
        if (hurried && limits.stop_deadline != nullptr) {
            end = std::min(end, SteadyClock::time_point(SteadyClock::duration(limits.stop_deadline->load())));
        }
        if (now >= end) return;
        if (unsent == 0) {
            if (peer_done) return;
            // The server stops: once the peer has everything we wrote and
            // nothing waits to be read, nobody is kept waiting for it.
            int unread = 0;
            if (hurried && ::ioctl(fd_, SIOCINQ, &unread) == 0 && unread == 0) return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        // Once the peer is done only the clock is watched: its socket would
        // poll as ready without end.
        pollfd fds{peer_done ? -1 : fd_, POLLIN | POLLRDHUP, 0};
        int r = ::poll(&fds, 1, static_cast<int>(std::min<long long>(left, kLingerLookMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return;
        if (r == 0 || peer_done) continue;
        // MSG_TRUNC: the bytes are dropped without being copied. The call
        // still names a buffer as large as what it may drop, since checkers
        // of memory take the result for bytes written there.
        if (!scratch) scratch = std::make_unique<char[]>(kDropSize);
        ssize_t n = ::recv(fd_, scratch.get(), kDropSize, MSG_TRUNC | MSG_DONTWAIT);
        if (n > 0) {
            dropped_ += static_cast<std::size_t>(n);
        } else if (n == 0) {
            peer_done = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return;
        }
    }
}

std::size_t TcpConnection::NotSent() const {
    int unsent = 0;
    if (::ioctl(fd_, SIOCOUTQNSD, &unsent) != 0 || unsent <= 0) return 0;
    return static_cast<std::size_t>(unsent);
}

std::size_t TcpConnection::InFlight() const {
    int queued = 0;
    int unsent = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || ::ioctl(fd_, SIOCOUTQNSD, &unsent) != 0 || queued <= unsent) {
        return 0;
    }
    // The end of the stream, once sent, is on its way behind the bytes.
    const int fin = fin_queued_.load() && unsent == 0 ? 1 : 0;
    return static_cast<std::size_t>(std::max(queued - unsent - fin, 0));
}

std::size_t TcpConnection::SettledUnacknowledged(const LingerLimits& limits) {
    // A peer that still reads opens its window again and again, and what
    // goes out then may sit in its buffer, unacknowledged, when the reset
    // follows: it would read bytes counted as undelivered. So nothing more
    // goes: at a pace of a byte a second one more burst leaves (when the
    // window next opens) and then nothing. The burst and what is on its way
    // get the time of their acknowledgement.
    const unsigned int crawl = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_MAX_PACING_RATE, &crawl, sizeof crawl);
    if (auto hook = cut_off_hook.load(std::memory_order_relaxed)) hook(TcpListener::CutOffStage::kGivingUp);
    const auto start = SteadyClock::now();
    // Far past a delayed acknowledgement and a retransmission on a loaded
    // machine; at a stop within the second the stop waits past its bound.
    auto cap = start + std::chrono::seconds(1);
    if (limits.Hurried() && limits.stop_deadline != nullptr) {
        const auto stop_end = SteadyClock::time_point(SteadyClock::duration(limits.stop_deadline->load()));
        cap = std::min(cap, std::max(start, stop_end) + std::chrono::milliseconds(700));
    }
    const std::size_t unsent_at_start = NotSent();
    std::size_t in_flight = InFlight();
    std::size_t unsent = unsent_at_start;
    auto last_progress = start;
    while (TcpStateOf(fd_) != TCP_CLOSE) {
        const bool burst_pending = unsent > 0 && unsent >= unsent_at_start;
        if (in_flight == 0 && !burst_pending) break;
        tcp_info info{};
        socklen_t len = sizeof info;
        // Twice the retransmission time-out without an acknowledgement: the
        // peer's machine did not get them (a copy it got is answered); or
        // without the window opening for the burst: the peer takes nothing.
        std::chrono::microseconds quiet(400 * 1000);
        if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
            quiet = std::max(quiet, std::chrono::microseconds(2 * static_cast<std::int64_t>(info.tcpi_rto)));
        }
        const auto now = SteadyClock::now();
        if (now >= cap || now - last_progress >= quiet) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t left = InFlight();
        const std::size_t left_unsent = NotSent();
        if (left < in_flight || left_unsent < unsent) last_progress = SteadyClock::now();
        in_flight = left;
        unsent = left_unsent;
    }
    return Unacknowledged();
}

void TcpConnection::MarkBroken() {
    broken_.store(true, std::memory_order_release);
    ShutDown();  // wakes the connection's thread, which ends the connection
}

template <typename Step>
std::size_t TcpConnection::TransferLocked(std::size_t size, bool wait, const TcpConnection* source,
                                          std::size_t* progress, Step step) {
    std::size_t done = 0;
    // The source's peer closed its side: its socket stays readable, so its
    // own close is looked for between short waits instead.
    bool source_hung_up = false;
    while (done < size) {
        if (closed_.load(std::memory_order_acquire)) throw Error("Соединение закрыто");
        // Checked under this connection's write lock before every step: a
        // source closed (replaced) meanwhile must not reach this peer after
        // the bytes of the connection that took its place.
        if (source != nullptr && source->Closed()) throw Error("Запись прервана: соединение-источник закрыто");
        ssize_t n = step(done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (progress != nullptr) *progress = done;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) break;
            WaitWritable(source, source_hung_up);
            continue;
        }
        int error = n < 0 ? errno : EPIPE;
        MarkBroken();
        throw Error("Ошибка записи в соединение: " + SystemText(error));
    }
    return done;
}

std::size_t TcpConnection::SendLocked(const char* data, std::size_t size, bool wait, const TcpConnection* source,
                                      std::size_t* progress) {
    return TransferLocked(size, wait, source, progress, [&](std::size_t sent) {
        return ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

void TcpConnection::WaitWritable(const TcpConnection* source, bool& source_hung_up) {
    // Close() ends the writing side of this socket, which then polls
    // writable; a close of the source interrupts this thread (the source's
    // reader) with the wake signal, held back from the test of the source's
    // close until the wait, which lets it in.
    sigset_t wake;
    sigset_t unblocked;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    pthread_sigmask(SIG_BLOCK, &wake, &unblocked);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{unblocked};
    if (source != nullptr && source->Closed()) throw Error("Запись прервана: соединение-источник закрыто");
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {-1, POLLRDHUP, 0}};
    if (source != nullptr && !source_hung_up) fds[1].fd = source->fd_;
    const timespec hung_up_pause{0, 20 * 1000 * 1000};
    int r = ::ppoll(fds, 2, source != nullptr && source_hung_up ? &hung_up_pause : nullptr, &unblocked);
    if (r > 0 && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) &&
        !source->closed_.load(std::memory_order_acquire)) {
        source_hung_up = true;
    }
}

std::size_t TcpConnection::SendRoom() const {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    // Unreadable: a share small enough for any socket buffer, rather than
    // none, which would poll a writable socket in a loop.
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &len) != 0) return 4 * 1024;
    const std::uint32_t limit = info[SK_MEMINFO_SNDBUF];
    const std::uint32_t queued = info[SK_MEMINFO_WMEM_QUEUED];
    if (queued >= limit) return 0;
    // The kernel also charges its own bookkeeping against the buffer; what
    // is left keeps a splice from ever sleeping on a peer that does not read.
    const std::size_t free = limit - queued;
    return free - free / 4;
}

void TcpConnection::Forward(int pipe_fd, std::size_t size, const TcpConnection& source, std::size_t& moved) {
    WriteThrough(&source, [&] {
        TransferLocked(size, true, &source, &moved, [&](std::size_t done) -> ssize_t {
            // A splice into a socket sleeps until it takes everything, where
            // nothing but this socket's close would wake it: so move no more
            // than it has room for now, and wait for room as a write does.
            const std::size_t room = std::min(SendRoom(), size - done);
            if (room == 0) {
                errno = EAGAIN;
                return -1;
            }
            return ::splice(pipe_fd, nullptr, fd_, nullptr, room, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        });
    });
}

void TcpConnection::SetReadWait(int ms) {
    const timeval wait{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A close meanwhile set a brief wait, which must stay: checked after
    // our own setting, so one of the two settings comes last either way.
    if (closed_.load(std::memory_order_seq_cst)) {
        const timeval brief{0, 1};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    }
}

bool TcpConnection::StartStreaming() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return false;
    }
    // Descriptors are handed out lowest first: the higher of the two tells.
    if (InReserve(std::max(pipe_[0], pipe_[1]))) {
        // Near the limit the stream takes the plain path.
        StopStreaming();
        return false;
    }
    // Larger than a socket read, so one splice takes what a read would.
    ::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    // A splice that waits this long without bytes ends the stream.
    SetReadWait(kStreamQuietMs);
    return true;
}

void TcpConnection::StopStreaming() {
    for (int& fd : pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    SetReadWait(0);
}

bool TcpConnection::PipeToInput(std::size_t size) {
    ReserveInput(size);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(pipe_[0], input_.get() + input_size_ + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    input_size_ += size;
    return true;
}

bool TcpConnection::OutboxEmpty() {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    return outbox_.empty();
}

bool TcpConnection::FlushOutboxNoWait() {
    std::string pending;
    {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        pending.swap(outbox_);
    }
    if (pending.empty()) return true;
    std::size_t sent = SendLocked(pending.data(), pending.size(), false);
    if (sent == pending.size()) return true;
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    // Bytes posted meanwhile go after the rest of the older ones.
    outbox_.insert(0, pending, sent, std::string::npos);
    return false;
}

void TcpConnection::FlushOutboxLocked(const TcpConnection* source) {
    std::string pending;
    {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        pending.swap(outbox_);
    }
    if (pending.empty()) return;
    std::size_t sent = 0;
    try {
        SendLocked(pending.data(), pending.size(), true, source, &sent);
    } catch (const Error&) {
        // Abandoned for the source's sake: the service bytes still go first
        // with the next write of this connection.
        if (Connected()) {
            std::lock_guard<std::mutex> lock(outbox_mutex_);
            outbox_.insert(0, pending, sent, std::string::npos);
        }
        throw;
    }
}

template <typename Body>
void TcpConnection::WriteThrough(const TcpConnection* source, Body body) {
    {
        std::lock_guard<std::mutex> lock(write_mutex_);
        if (!Connected()) throw Error("Соединение закрыто");
        FlushOutboxLocked(source);
        body();
    }
    // A Post that found this write in progress left its bytes to us.
    PumpOutbox();
}

void TcpConnection::WriteLocked(std::string_view bytes, const TcpConnection* source) {
    WriteThrough(source, [&] { SendLocked(bytes.data(), bytes.size(), true, source); });
}

void TcpConnection::Write(std::string_view bytes) { WriteLocked(bytes, nullptr); }

void TcpConnection::Write(std::string_view bytes, const TcpConnection& source) { WriteLocked(bytes, &source); }

void TcpConnection::Write(std::string_view bytes, std::size_t& sent) {
    sent = 0;
    WriteThrough(nullptr, [&] { SendLocked(bytes.data(), bytes.size(), true, nullptr, &sent); });
}

void TcpConnection::Write(std::string_view bytes, const TcpConnection& source, std::size_t& sent) {
    sent = 0;
    WriteThrough(&source, [&] { SendLocked(bytes.data(), bytes.size(), true, &source, &sent); });
}

void TcpConnection::PumpOutbox() {
    while (Connected() && !OutboxEmpty()) {
        // Whoever holds the write lock pumps again when it lets go.
        if (!write_mutex_.try_lock()) return;
        bool done = true;
        try {
            done = FlushOutboxNoWait();
        } catch (const Error&) {
            // The connection is broken; its thread notices and ends it.
        }
        write_mutex_.unlock();
        if (!done) {
            StartFlusher();
            return;
        }
    }
}

void TcpConnection::StartFlusher() {
    if (flusher_running_.exchange(true)) return;
    // Only while a peer leaves a service packet unread: a thread that waits
    // for it, so nobody who posts has to.
    try {
        std::thread([self = shared_from_this()] {
            {
                std::lock_guard<std::mutex> lock(self->write_mutex_);
                try {
                    self->FlushOutboxLocked(nullptr);
                } catch (const Error&) {
                    // Closed or broken: nothing is left to send to.
                }
            }
            self->flusher_running_.store(false);
            self->PumpOutbox();
        }).detach();
    } catch (const std::system_error&) {
        // No thread now: the bytes go with the next write.
        flusher_running_.store(false);
    }
}

void TcpConnection::Post(std::string_view bytes) {
    if (bytes.empty() || !Connected()) return;
    {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        outbox_.append(bytes);
    }
    PumpOutbox();
}

void TcpConnection::Close() {
    if (!closed_.exchange(true, std::memory_order_acq_rel)) EndWriting();
    // A write that began before the close has failed at the shutdown; wait
    // for it to let go so that none is in progress when Close returns.
    std::lock_guard<std::mutex> lock(write_mutex_);
}

void TcpConnection::Release(const LingerLimits& limits) {
    SetReader(false);
    if (!closed_.exchange(true, std::memory_order_acq_rel)) EndWriting();
    {
        // No write is under way any more, and none begins (closed).
        std::lock_guard<std::mutex> write(write_mutex_);
    }
    Linger(limits);
    std::lock_guard<std::mutex> lock(fd_mutex_);
    if (fd_ >= 0) {
        undelivered_ = Unacknowledged();
        if (undelivered_ > 0 && TcpStateOf(fd_) != TCP_CLOSE) undelivered_ = SettledUnacknowledged(limits);
        if (undelivered_ > 0 && TcpStateOf(fd_) != TCP_CLOSE) {
            if (auto hook = cut_off_hook.load(std::memory_order_relaxed)) hook(TcpListener::CutOffStage::kCounted);
            // Given up on a peer that takes nothing: a reset, so that what
            // it did not take never arrives later either, and the count of
            // what did not arrive holds.
            const struct linger abort {1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            // The pacing holds back all but one burst: a peer that opened its
            // window since the count (this thread held up meanwhile) took it.
            undelivered_ = std::min(undelivered_, Unacknowledged());
        }
        ::close(fd_);
        fd_ = -1;
    }
    for (int& fd : pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// ------------------------------------------------------------------ listener

void TcpListener::SetCutOffHook(void (*hook)(CutOffStage stage)) { cut_off_hook.store(hook); }

TcpListener::TcpListener() {
    IgnoreSigpipe();
    InstallWakeSignal();
}

TcpListener::~TcpListener() {
    try {
        SetActive(false);
    } catch (...) {
        // Nothing can be reported from a destructor.
    }
    // Threads that outlived the deactivation's wait still use the handlers.
    std::unique_lock<std::mutex> lock(threads_mutex_);
    threads_cv_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t TcpListener::RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit is not accepted for descriptors.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
        if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

void TcpListener::ClearBindings() { bindings_.clear(); }

void TcpListener::AddBinding(int port) { bindings_.push_back(port); }

bool TcpListener::HasBinding(int port) const {
    return std::find(bindings_.begin(), bindings_.end(), port) != bindings_.end();
}

std::vector<int> TcpListener::Bindings() const { return bindings_; }

void TcpListener::SetActive(bool active) {
    if (active == Active()) return;
    if (active) {
        Activate();
    } else {
        Deactivate();
    }
}

void TcpListener::ReportShortage(int port) {
    if (short_of_descriptors_.exchange(true) || !on_shortage_) return;
    try {
        on_shortage_(port);
    } catch (...) {
        // A report that fails must not stop accepting.
    }
}

void TcpListener::Activate() {
    std::vector<int> ports = bindings_;
    if (ports.empty() && default_port_ > 0) ports.push_back(default_port_);
    short_of_descriptors_.store(false);
    std::vector<int> fds;
    auto close_all = [&fds] {
        for (int fd : fds) ::close(fd);
    };
    for (int port : ports) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && InReserve(fd)) {
            ::close(fd);
            fd = -1;
            errno = EMFILE;
        }
        if (fd < 0) {
            int error = errno;
            close_all();
            if (IsShortage(error)) ReportShortage(port);
            throw Error("Не удалось создать сокет: " + SystemText(error));
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (port <= 0 || port > 65535 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, backlog_) != 0) {
            int error = (port <= 0 || port > 65535) ? EINVAL : errno;
            ::close(fd);
            close_all();
            throw Error("Не удалось открыть порт " + std::to_string(port) + ": " + SystemText(error));
        }
        fds.push_back(fd);
    }
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        int error = errno;
        close_all();
        if (IsShortage(error)) ReportShortage(ports.empty() ? 0 : ports.front());
        throw Error("Не удалось создать дескриптор пробуждения: " + SystemText(error));
    }
    listen_fds_ = std::move(fds);
    listen_ports_ = ports;
    accept_wake_fd_ = wake;
    stopping_.store(false);
    try {
        acceptor_ = std::thread([this] { AcceptLoop(); });
    } catch (...) {
        for (int fd : listen_fds_) ::close(fd);
        listen_fds_.clear();
        ::close(accept_wake_fd_);
        accept_wake_fd_ = -1;
        throw Error("Не удалось запустить поток приёма соединений");
    }
    active_.store(true, std::memory_order_release);
}

void TcpListener::Deactivate() {
    const auto start = SteadyClock::now();
    auto end = start + linger_bound_ + StopSettling;
    if (const std::int64_t by = stop_by_.load(std::memory_order_acquire); by != 0) {
        end = std::min(end, std::max(start, SteadyClock::time_point(SteadyClock::duration(by))));
    }
    // Cut-offs settle by 700 ms past the deadline, and their threads end
    // within the rest of the second.
    const auto deadline = end - StopSettling;
    stop_deadline_.store(deadline.time_since_epoch().count());
    stopping_.store(true);
    SignalEventFd(accept_wake_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    for (int fd : listen_fds_) ::close(fd);
    listen_fds_.clear();
    ::close(accept_wake_fd_);
    accept_wake_fd_ = -1;

    ForEachConnection([](const TcpConnectionPtr& c) { c->Close(); });
    {
        std::unique_lock<std::mutex> lock(threads_mutex_);
        threads_cv_.wait_until(lock, std::min(start + std::chrono::milliseconds(terminate_wait_ms_), end),
                               [this] { return threads_ == 0; });
        // Peers that still take the last bytes finish, up to the bound (the
        // linger itself ends there, the close right after it), and so does
        // every other thread meanwhile.
        if (threads_ > 0 && lingering_ > 0) {
            threads_cv_.wait_until(lock, end, [this] { return threads_ == 0; });
        }
    }
    active_.store(false, std::memory_order_release);
}

void TcpListener::AcceptLoop() {
    pthread_setname_np(pthread_self(), "tcp-accept");
    std::vector<pollfd> fds;
    for (int fd : listen_fds_) fds.push_back({fd, POLLIN, 0});
    fds.push_back({accept_wake_fd_, POLLIN, 0});
    bool backoff = false;
    while (!stopping_.load()) {
        if (backoff) {
            // The waiting connections keep their sockets readable: pause on
            // the wake-up alone, which a stop still ends at once.
            pollfd wake{accept_wake_fd_, POLLIN, 0};
            ::poll(&wake, 1, 50);
            backoff = false;
            if (stopping_.load()) break;
        }
        int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds.back().revents) DrainEventFd(accept_wake_fd_);
        if (stopping_.load()) break;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            for (;;) {
                // Short of descriptors: the pending connection stays queued
                // until some are given back.
                if (!DescriptorBelowReserve(fds[i].fd)) {
                    backoff = true;
                    ReportShortage(listen_ports_[i]);
                    break;
                }
                // Blocking descriptor: the connection's thread sleeps in its
                // reads; writes pass MSG_DONTWAIT and wait in poll().
                int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    // Out of descriptors: the pending connection stays queued,
                    // so wait a little instead of spinning on it.
                    if (IsShortage(errno) || errno == ENOBUFS || errno == ENOMEM) {
                        backoff = true;
                        ReportShortage(listen_ports_[i]);
                    }
                    break;
                }
                short_of_descriptors_.store(false);
                Accept(fd);
            }
        }
    }
}

void TcpListener::Accept(int fd) {
    int one = 1;
    // A relay forwards each chunk at once; Nagle would hold small ones back.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One count for the process: listeners of the same program order their
    // connections alike. Only acceptor threads take numbers, each in the
    // order of its own accepts.
    static std::atomic<std::uint64_t> accepted{0};
    TcpConnectionPtr connection;
    try {
        connection.reset(new TcpConnection(fd, LocalPortOf(fd), accepted.fetch_add(1) + 1));
    } catch (...) {
        ::close(fd);
        return;
    }
    {
        // Listed from the accept on, so a deactivation closes it even while
        // its connect handler runs.
        std::lock_guard<std::mutex> live(list_mutex_);
        live_.push_back(connection);
    }
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        ++threads_;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConnectionStackSize);
    // Detached: an ending connection is never joined by the acceptor.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* start = new ThreadStart{this, connection};
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &TcpListener::ConnectionThread, start) != 0) {
        delete start;
        {
            std::lock_guard<std::mutex> live(list_mutex_);
            live_.erase(std::find(live_.begin(), live_.end(), connection));
        }
        // No thread to linger in: the acceptor must not wait for the peer.
        connection->MarkBroken();
        connection->Release({linger_bound_});
        ThreadEnded();
    }
    pthread_attr_destroy(&attributes);
}

void* TcpListener::ConnectionThread(void* argument) {
    TcpListener* listener;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
        listener = start->listener;
        listener->RunConnection(start->connection);
    }
    // The last touch of the listener, which may be freed right after.
    listener->ThreadEnded();
    return nullptr;
}

void TcpListener::ThreadEnded() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    --threads_;
    threads_cv_.notify_all();
}

void TcpListener::RunConnection(const TcpConnectionPtr& connection) {
    pthread_setname_np(pthread_self(), "tcp-connection");
    TcpConnection& c = *connection;
    c.SetReader(true);
    bool ok = true;
    try {
        if (on_connect_) on_connect_(c);
    } catch (...) {
        ok = false;
    }
    while (ok) {
        if (c.Streaming()) {
            bool peer_gone = false;
            if (!StreamPass(c, peer_gone) || peer_gone) break;
            continue;
        }
        // The pass's first read blocks: the thread sleeps in recv() itself,
        // one call per wake-up instead of poll() and recv(). A shutdown (our
        // Close, or a failed write) ends that wait like a peer's close.
        bool peer_gone = false;
        bool closed = false;
        for (int read = 0; read < kReadsPerPass; ++read) {
            const std::size_t want = c.next_read_size_;
            c.ReserveInput(want);
            ssize_t n = ::recv(c.fd_, c.input_.get() + c.input_size_, want, read == 0 ? 0 : MSG_DONTWAIT);
            if (c.closed_.load(std::memory_order_acquire)) {
                if (n > 0) c.input_size_ += static_cast<std::size_t>(n);
                closed = true;
                break;
            }
            if (n > 0) {
                c.input_size_ += static_cast<std::size_t>(n);
                if (forwarding_ != nullptr && !c.Streaming() && static_cast<std::size_t>(n) >= kStreamRead) {
                    c.StartStreaming();
                }
                if (static_cast<std::size_t>(n) < want) break;
                // A full read: the peer streams, read more at a time.
                c.next_read_size_ = std::min(want * 2, kMaxReadSize);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) {
                if (read == 0) --read;  // the blocking read again
                continue;
            }
            peer_gone = true;  // orderly close (0) or a socket error
            c.broken_.store(true, std::memory_order_release);
            break;
        }
        if (closed) break;
        peer_gone = peer_gone || c.broken_.load(std::memory_order_acquire);
        if (c.input_size_ > 0) {
            try {
                if (on_execute_) on_execute_(c);
            } catch (...) {
                break;
            }
        }
        if (peer_gone) break;
    }

    // End of the connection: nobody may write any more, the peer sees the
    // end of the stream after what was written.
    if (!c.closed_.exchange(true, std::memory_order_acq_rel)) c.EndWriting();
    // Read, and seen by no handler.
    c.dropped_ += c.input_size_;
    c.input_size_ = 0;
    {
        std::lock_guard<std::mutex> live(list_mutex_);
        auto it = std::find(live_.begin(), live_.end(), connection);
        if (it != live_.end()) live_.erase(it);
    }
    try {
        if (on_disconnect_) on_disconnect_(c);
    } catch (...) {
        // The thread ends next; there is nobody left to report to.
    }
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        ++lingering_;
    }
    c.Release({linger_bound_, &stopping_, &stop_deadline_});
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        --lingering_;
        threads_cv_.notify_all();
    }
    if (c.on_closed_) {
        TcpConnection::ClosedHandler handler = std::move(c.on_closed_);
        c.on_closed_ = nullptr;
        try {
            handler(c.dropped_, c.undelivered_);
        } catch (...) {
            // As for the disconnect handler.
        }
    }
}

bool TcpListener::StreamPass(TcpConnection& c, bool& peer_gone) {
    // Sleeps in splice() as the plain path sleeps in recv(); a shutdown
    // wakes it the same way.
    ssize_t n;
    do {
        n = ::splice(c.fd_, nullptr, c.pipe_[1], nullptr, kPipeSize, SPLICE_F_MOVE);
    } while (n < 0 && errno == EINTR && !c.closed_.load(std::memory_order_acquire));
    if (c.closed_.load(std::memory_order_acquire)) {
        if (n > 0) c.dropped_ += static_cast<std::size_t>(n);
        return false;
    }
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        // A pause in the stream, its end, or an urgent byte (splice stops
        // at its mark; a plain read steps over it as it does on the plain
        // path): the plain path takes over and tells which.
        c.StopStreaming();
        return true;
    }
    if (n < 0) {
        peer_gone = true;
        c.broken_.store(true, std::memory_order_release);
        return true;
    }
    const std::size_t size = static_cast<std::size_t>(n);
    // A small read ends the stream after this move.
    const bool stream_goes_on = size >= kStreamRead;
    TcpConnectionPtr target;
    try {
        // Bytes a handler left in the buffer go first, through the handler.
        if (c.InputEmpty()) target = forwarding_->ForwardTarget(c);
    } catch (...) {
        c.dropped_ += size;
        return false;
    }
    if (target) {
        std::size_t moved = 0;
        bool failed = false;
        try {
            target->Forward(c.pipe_[0], size, c, moved);
        } catch (const Error&) {
            failed = true;
        }
        try {
            if (moved > 0) forwarding_->Forwarded(c, moved);
        } catch (...) {
            return false;
        }
        // A failed move ends the source, as a failed relayed write does;
        // what it left in the pipe was read all the same.
        if (failed) {
            c.dropped_ += size - moved;
            return false;
        }
        if (!stream_goes_on) c.StopStreaming();
        return true;
    }
    // Someone must see these bytes: they take the plain path, and so does
    // the stream until it is offered again.
    if (!c.PipeToInput(size)) return false;
    c.StopStreaming();
    try {
        if (on_execute_) on_execute_(c);
    } catch (...) {
        return false;
    }
    return true;
}

void TcpListener::ForEachConnection(const std::function<void(const TcpConnectionPtr&)>& fn) const {
    std::lock_guard<std::mutex> lock(list_mutex_);
    for (const TcpConnectionPtr& c : live_) fn(c);
}

std::size_t TcpListener::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(list_mutex_);
    return live_.size();
}

std::size_t TcpListener::ThreadCount() const {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    return threads_;
}

}  // namespace orvalis
