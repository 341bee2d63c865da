/*
 * Runs a terminal device as a serial port whose timed reads and writes another thread can abort.
 * Each read, write or wait registers as an Operation, which copies the descriptor and time-outs
 * under the mutex and then works without it, sleeping in poll on the line and on an eventfd. Close
 * and Purge abort by raising a direction's generation number and then signalling its eventfd.
 * Close also waits until no operation is active before it closes the descriptor. A turn mutex is
 * taken before the state mutex, never after it.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/serial_termios.h"

namespace orvalis {

SerialPort::~SerialPort() = default;

namespace {

using Clock = std::chrono::steady_clock;

// poll() time-out for the time left until `deadline`, rounded up so that a
// wait never ends before it; -1 without a deadline.
int MillisecondsUntil(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounding down would turn the last 0.4 ms into 0, and the callers would spin through poll
    // until the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll takes an int, so a longer wait is cut short; Read and WriteWithin then look at the
    // clock and wait again.
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Reading an eventfd resets its counter to zero. The loop ends on EAGAIN, so it relies on the
// descriptor being non-blocking.
void Drain(int eventFd) {
    std::uint64_t value;
    while (::read(eventFd, &value, sizeof value) > 0) {
    }
}

// Signals add up in the counter and may merge into one wake-up, which is enough because the
// generation number carries the abort. The result can be ignored: a counter too full to add to is
// already readable.
void Signal(int eventFd) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
}

class TerminalSerialPort final : public SerialPort {
public:
    explicit TerminalSerialPort(const ComPortResolver& resolver)
        : resolver_(resolver),
          rxWake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          txWake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~TerminalSerialPort() override {
        // Close signals through the eventfds, so it has to run before they are closed.
        Close();
        if (rxWake_ >= 0) ::close(rxWake_);
        if (txWake_ >= 0) ::close(txWake_);
    }

    bool Open(std::uint32_t port) override {
        std::string path = resolver_.DevicePath(port);
        if (path.empty() || rxWake_ < 0 || txWake_ < 0) return false;
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) return false;
        // With O_NONBLOCK neither the opening nor a later read or write sleeps in the driver; all
        // waiting happens in poll, where an abort can end it.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios tio{};
        // flock holds against root too, which TIOCEXCL does not.
        if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 ||
            ::tcgetattr(fd, &tio) != 0) {
            ::close(fd);
            return false;
        }
        cfmakeraw(&tio);
        // CLOCAL ignores the carrier line, so a device that does not raise it can still be used;
        // CREAD turns the receiver on.
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            ::close(fd);
            return false;
        }
        // Members change only after every step has succeeded, so a failed opening leaves the port
        // closed as before.
        fd_ = fd;
        lines_ = resolver_.Lines(port);
        mask_ = 0;
        timeouts_ = SerialTimeouts{};
        return true;
    }

    bool IsOpen() const override {
        std::lock_guard lock(mutex_);
        return fd_ >= 0;
    }

    void Close() override {
        std::unique_lock lock(mutex_);
        if (fd_ < 0) return;
        // The wait below releases the mutex while fd_ is still set; this flag keeps new operations
        // from starting in that time.
        closing_ = true;
        ++rxGeneration_;
        ++txGeneration_;
        Signal(rxWake_);
        Signal(txWake_);
        // Each running operation wakes, sees the changed generation and leaves. Closing earlier
        // could let the descriptor number be reused under a thread still reading from it.
        idle_.wait(lock, [this] { return active_ == 0; });
        // Dropping pending output keeps close() from waiting for a line that
        // flow control holds.
        ::tcflush(fd_, TCIOFLUSH);
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
        lines_.reset();
        closing_ = false;
    }

    bool SetState(const SerialDcb& dcb) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) return false;
        // Kept for undoing the change if the arbitrary rate is refused further down.
        const termios old = tio;
        TermiosMapping mapping;
        if (!MapDcbToTermios(dcb, tio, mapping)) return false;
        if (mapping.CustomBaud) {
            // Keep the running speed until the arbitrary rate replaces it.
            cfsetispeed(&tio, cfgetispeed(&old));
            cfsetospeed(&tio, cfgetospeed(&old));
        }
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
        // Comes second because it reads back the settings just applied and changes only the speed
        // in them. On refusal the old settings return, so no mixture stays in force.
        if (mapping.CustomBaud && !SetTerminalBaudRate(fd_, dcb.BaudRate)) {
            ::tcsetattr(fd_, TCSANOW, &old);
            return false;
        }
        // A pseudo-terminal has no control lines; their refusal is no failure.
        SetLine(TIOCM_DTR, mapping.Lines.Dtr);
        SetLine(TIOCM_RTS, mapping.Lines.Rts);
        return true;
    }

    bool SetTimeouts(const SerialTimeouts& timeouts) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        timeouts_ = timeouts;
        return true;
    }

    bool Setup(std::size_t, std::size_t) override { return IsOpen(); }

    bool Purge(unsigned flags) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        // An abort reaches only operations already begun. A read that started at generation 4 sees
        // 5 and ends; one that starts afterwards notes 5 and runs normally.
        if (flags & kPurgeRxAbort) {
            ++rxGeneration_;
            Signal(rxWake_);
        }
        if (flags & kPurgeTxAbort) {
            ++txGeneration_;
            Signal(txWake_);
        }
        bool ok = true;
        if ((flags & kPurgeRxClear) && (flags & kPurgeTxClear)) {
            ok = ::tcflush(fd_, TCIOFLUSH) == 0;
        } else if (flags & kPurgeRxClear) {
            ok = ::tcflush(fd_, TCIFLUSH) == 0;
        } else if (flags & kPurgeTxClear) {
            ok = ::tcflush(fd_, TCOFLUSH) == 0;
        }
        return ok;
    }

    bool Read(void* buffer, std::size_t count, std::size_t& read) override {
        read = 0;
        // The turn comes before the Operation, so a queued reader is not yet counted as active and
        // notes its generation only when it starts. Close need not wait for it, and an abort aimed
        // at the running read passes it by.
        std::lock_guard turn(readTurn_);
        Operation op(*this, rxGeneration_);
        if (!op.Valid()) return false;
        if (count == 0) return true;
        const SerialTimeouts t = op.Timeouts();
        // This combination takes what is already buffered and returns without waiting.
        const bool immediate = t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == 0 &&
                               t.ReadTotalTimeoutConstant == 0;
        // Interval "max" with multiplier "max": return as soon as anything came.
        const bool firstByteEnds = t.ReadIntervalTimeout == kMaxTimeout &&
                                   t.ReadTotalTimeoutMultiplier == kMaxTimeout &&
                                   t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxTimeout;
        // The gap between bytes is limited only from the first byte on; before that only the total
        // time-out counts.
        const bool gapLimit = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxTimeout;
        std::optional<Clock::time_point> deadline;
        const auto start = Clock::now();
        if (firstByteEnds) {
            deadline = start + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
        } else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
            // Computed in 64 bits so that the product cannot wrap. A multiplier of 10, a count of
            // 100 and a constant of 500 give 1500 ms. When both parts are zero there is no
            // deadline.
            std::uint64_t ms = std::uint64_t(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
            deadline = start + std::chrono::milliseconds(ms);
        }
        auto* bytes = static_cast<unsigned char*>(buffer);
        Clock::time_point lastByte{};
        for (;;) {
            ssize_t n = ::read(op.Fd(), bytes + read, count - read);
            if (n > 0) {
                read += static_cast<std::size_t>(n);
                lastByte = Clock::now();
                if (read == count || firstByteEnds) return true;
                // Reads again without waiting, to collect everything already queued before looking
                // at the clock.
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 goes on like EAGAIN: with VMIN and VTIME at 0 it just means that
            // nothing is there now.
            if (n < 0 && errno != EAGAIN) return false;
            if (immediate) return true;
            std::optional<Clock::time_point> wakeAt = deadline;
            if (read > 0 && gapLimit) {
                // The earlier limit wins: with a gap of 20 ms, a last byte at 100 ms and a
                // deadline at 500 ms, the read ends at 120 ms unless more arrives.
                auto gapEnd = lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout);
                if (!wakeAt || gapEnd < *wakeAt) wakeAt = gapEnd;
            }
            int wait = MillisecondsUntil(wakeAt);
            // Running out of time is a success with fewer bytes. The check follows a read attempt,
            // so bytes that arrived at the last moment are still taken.
            if (wakeAt && Clock::now() >= *wakeAt) return true;
            switch (op.Wait(POLLIN, rxWake_, wait)) {
            case WaitResult::Ready: break;
            case WaitResult::TimedOut: break;  // loop once more: read, then the clock decides
            case WaitResult::Aborted: return false;
            case WaitResult::Failed: return false;
            }
        }
    }

    bool WriteWithin(const void* buffer, std::size_t count, std::size_t& written, int milliseconds) override {
        written = 0;
        std::lock_guard turn(writeTurn_);
        Operation op(*this, txGeneration_);
        if (!op.Valid()) return false;
        const SerialTimeouts t = op.Timeouts();
        const auto start = Clock::now();
        std::optional<Clock::time_point> deadline;
        if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
            std::uint64_t ms = std::uint64_t(t.WriteTotalTimeoutMultiplier) * count + t.WriteTotalTimeoutConstant;
            deadline = start + std::chrono::milliseconds(ms);
        }
        // Both limits count from the same start and the earlier one holds: a time-out of 1500 ms
        // with a slice of 200 ms ends at 200 ms.
        if (milliseconds >= 0) {
            const auto sliceEnd = start + std::chrono::milliseconds(milliseconds);
            if (!deadline || sliceEnd < *deadline) deadline = sliceEnd;
        }
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        while (written < count) {
            ssize_t n = ::write(op.Fd(), bytes + written, count - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return false;
            // Looked at only when the line takes no more, so progress is never cut off by the
            // clock while the driver still accepts bytes.
            if (deadline && Clock::now() >= *deadline) return true;
            switch (op.Wait(POLLOUT, txWake_, MillisecondsUntil(deadline))) {
            case WaitResult::Ready:
            case WaitResult::TimedOut: break;
            case WaitResult::Aborted:
            case WaitResult::Failed: return false;
            }
        }
        return true;
    }

    bool ModemStatus(std::uint32_t& status) override {
        std::shared_ptr<ModemLines> lines;
        // Keeps Close from closing the descriptor during the query. The generation is never
        // checked here, so a purge does not disturb it.
        Operation op(*this, rxGeneration_);
        if (!op.Valid()) return false;
        {
            std::lock_guard lock(mutex_);
            // The shared pointer is copied so that the query can run without holding the mutex.
            lines = lines_;
        }
        return lines && lines->Status(op.Fd(), status);
    }

    bool GetMask(std::uint32_t& mask) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        mask = mask_;
        return true;
    }

    bool SetMask(std::uint32_t mask) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        mask_ = mask;
        return true;
    }

    bool WaitReadable(int milliseconds) override {
        std::lock_guard turn(readTurn_);
        Operation op(*this, rxGeneration_);
        if (!op.Valid()) return false;
        // A negative time becomes 0, because Wait would take -1 as no limit.
        return op.Wait(POLLIN, rxWake_, milliseconds < 0 ? 0 : milliseconds) == WaitResult::Ready;
    }

private:
    enum class WaitResult { Ready, TimedOut, Aborted, Failed };

    // One read or write in progress: keeps the descriptor from being closed
    // under it and notes the abort generation it started in.
    class Operation {
    public:
        Operation(TerminalSerialPort& port, std::uint64_t& generation) : port_(port), generation_(generation) {
            std::lock_guard lock(port_.mutex_);
            // Leaves fd_ at -1, which makes Valid() false and tells the destructor that nothing
            // was counted.
            if (port_.fd_ < 0 || port_.closing_) return;
            ++port_.active_;
            fd_ = port_.fd_;
            started_ = generation_;
            // A copy, so SetTimeouts affects only operations that start later.
            timeouts_ = port_.timeouts_;
        }
        ~Operation() {
            if (fd_ < 0) return;
            std::lock_guard lock(port_.mutex_);
            // Notified under the mutex, so Close cannot go on until this operation has finished
            // with the port's state.
            if (--port_.active_ == 0) port_.idle_.notify_all();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        bool Valid() const { return fd_ >= 0; }
        int Fd() const { return fd_; }
        SerialTimeouts Timeouts() const { return timeouts_; }

        bool Aborted() const {
            std::lock_guard lock(port_.mutex_);
            return generation_ != started_;
        }

        // Waits up to `milliseconds` (-1: no limit) for `events` on the line.
        WaitResult Wait(short events, int wakeFd, int milliseconds) {
            std::optional<Clock::time_point> deadline;
            // Fixed once, so that interrupted polls and stale wake-ups do not lengthen the wait.
            if (milliseconds >= 0) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
            // A hung-up terminal polls readable for good while reads find
            // end-of-file: from then on only an abort or the time ends the wait.
            bool hungUp = false;
            for (;;) {
                // Catches an abort that came between the start of the operation and this wait, or
                // whose wake-up has already been drained.
                if (Aborted()) return WaitResult::Aborted;
                // poll skips a negative descriptor, so after a hang-up only the eventfd and the
                // time limit remain.
                pollfd fds[2] = {{hungUp ? -1 : fd_, events, 0}, {wakeFd, POLLIN, 0}};
                int n = ::poll(fds, 2, MillisecondsUntil(deadline));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return WaitResult::Failed;
                if (n == 0) return WaitResult::TimedOut;
                if (fds[1].revents & POLLIN) {
                    // One waiter per direction, so a stale wake-up can be dropped.
                    Drain(wakeFd);
                    // The generation is raised before the eventfd is signalled, so draining cannot
                    // lose an abort: this check already sees the new number.
                    if (Aborted()) return WaitResult::Aborted;
                }
                const short line = fds[0].revents;
                // Bytes received before the hang-up are still delivered: while some are queued,
                // the line is reported as ready below.
                if ((line & (POLLHUP | POLLERR)) && (events & POLLIN) && !InputWaiting()) {
                    hungUp = true;
                    continue;
                }
                // Tested before the error bits, so a line that is both ready and failing goes back
                // to the caller, whose next read or write meets the error itself.
                if (line & events) return WaitResult::Ready;
                if (line & (POLLHUP | POLLERR | POLLNVAL)) return WaitResult::Failed;
            }
        }

    private:
        bool InputWaiting() const {
            int queued = 0;
            // A failed query counts as no input.
            return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0;
        }

        TerminalSerialPort& port_;
        // Refers to the port's counter for one direction, receive or transmit; it is read only
        // under the port's mutex.
        std::uint64_t& generation_;
        std::uint64_t started_ = 0;
        int fd_ = -1;
        SerialTimeouts timeouts_;
    };

    // Other values leave the line as it is. The caller must hold the mutex with the port open.
    void SetLine(int line, LineControl control) {
        if (control == LineControl::Raise) ::ioctl(fd_, TIOCMBIS, &line);
        if (control == LineControl::Lower) ::ioctl(fd_, TIOCMBIC, &line);
    }

    const ComPortResolver& resolver_;
    const int rxWake_;
    const int txWake_;
    // Guards the descriptor, the closing flag, the counters, time-outs, mask and modem lines. It
    // is not held while an operation sleeps, so Close and Purge can always step in.
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    // Held for a whole read or wait for input; writeTurn_ does the same for writes. Close and
    // Purge take neither, or they could not interrupt a running operation.
    std::mutex readTurn_;
    std::mutex writeTurn_;
    int fd_ = -1;
    bool closing_ = false;
    int active_ = 0;
    std::uint64_t rxGeneration_ = 0;
    std::uint64_t txGeneration_ = 0;
    SerialTimeouts timeouts_;
    std::uint32_t mask_ = 0;
    std::shared_ptr<ModemLines> lines_;
};

}  // namespace

std::unique_ptr<SerialPort> CreateTerminalSerialPort(const ComPortResolver& resolver) {
    return std::make_unique<TerminalSerialPort>(resolver);
}

}  // namespace orvalis
