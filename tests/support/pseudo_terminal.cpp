/*
 * Opens both ends of a pseudo-terminal and moves bytes through the master with time limits on
 * reading. The master is non-blocking, so Write and ReadSome wait in poll. ReadUntil and ReadCount
 * fix a deadline once and call ReadSome with whatever time is left.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace orvalis::test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1 and not 0, which the read loops take as time-out. A passed
// deadline gives 0.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal slave");
    termios tio{};
    ::tcgetattr(slave_, &tio);
    // Raw mode turns off echo, line editing and newline translation, so bytes pass unchanged both
    // ways.
    cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::HangUp() {
    if (master_ >= 0) ::close(master_);
    // Keeps the destructor from closing the descriptor twice. With -1, poll ignores the entry and
    // ReadSome comes back empty after its time-out, while Write throws.
    master_ = -1;
}

void PseudoTerminal::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full buffer is waited out in steps of up to 100 ms, then the write resumes at the
            // first unsent byte.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            throw std::runtime_error("pseudo-terminal write failed");
        }
    }
}

std::string PseudoTerminal::ReadSome(std::chrono::milliseconds timeout, std::size_t max) {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    // An interrupted poll also ends here with an empty result; the looping readers simply try
    // again while time is left.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return out;
    out.resize(max);
    ssize_t n = ::read(master_, out.data(), max);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string PseudoTerminal::ReadUntil(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds timeout) {
    std::string all;
    auto deadline = Clock::now() + timeout;
    // The predicate is asked before the first read, so one that accepts an empty string returns at
    // once. The result may run past the point that satisfied it.
    while (!done(all)) {
        int left = MsLeft(deadline);
        if (left == 0) break;
        all += ReadSome(std::chrono::milliseconds(left));
    }
    return all;
}

std::string PseudoTerminal::ReadCount(std::size_t count, std::chrono::milliseconds timeout) {
    std::string all;
    auto deadline = Clock::now() + timeout;
    while (all.size() < count) {
        int left = MsLeft(deadline);
        if (left == 0) break;
        // Asks only for what is missing: with 10 wanted and 4 read, the next read takes at most 6,
        // and later bytes stay for the next call.
        all += ReadSome(std::chrono::milliseconds(left), count - all.size());
    }
    return all;
}

}  // namespace orvalis::test
