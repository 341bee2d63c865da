#include "server/console/stop_signals.h"

#include "server/console/main_window.h"
#include "server/console/message_boxes.h"
#include "platform/stop_request.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace orvalis {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> signal_pipe{-1};
// The steady clock's count when the first signal came; 0: none yet.
std::atomic<std::int64_t> first_signal{0};
// Used in the handler: an atomic that takes a lock would not be safe there.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The steady clock reads CLOCK_MONOTONIC; clock_gettime is safe in a
// signal handler.
std::int64_t SteadyNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                                           std::chrono::nanoseconds(now.tv_nsec))
        .count();
}

void NoteSignal(int) {
    const int saved = errno;
    std::int64_t none = 0;
    first_signal.compare_exchange_strong(none, SteadyNow());
    // Seen at once by a load running on the main thread, which then ends.
    NoteStopRequest();
    const int fd = signal_pipe.load();
    const char byte = 1;
    if (fd >= 0) [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

void SetHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

// Boxes that nobody sees: the program ends on its own.
class UnattendedBoxes : public MessageBoxes {
public:
    void Information(QWidget*, const QString&, const QString&) override {}
    void Error(QWidget*, const QString&, const QString&) override {}
    Answer Question(QWidget*, const QString&) override { return Answer::Cancel; }
};

}  // namespace

StopSignals::StopSignals(Stop stop) : stop_(std::move(stop)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the signals keep their default action.
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    first_signal.store(0);
    ClearStopRequest();
    signal_pipe.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
        }
        if (stopping_) return;
        stopping_ = true;
        const std::int64_t noted = first_signal.load();
        const auto now = std::chrono::steady_clock::now();
        const auto signalled = noted == 0 ? now
                                          : std::min(now, std::chrono::steady_clock::time_point(
                                                              std::chrono::steady_clock::duration(noted)));
        stop_(signalled);
    });
    SetHandlers(&NoteSignal);
}

StopSignals::~StopSignals() {
    if (pipe_[0] < 0) return;
    SetHandlers(SIG_IGN);
    signal_pipe.store(-1);
    ClearStopRequest();
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void CloseModalWindowsUnattended() {
    // Kept until the exit: a box of the previous kind may be on the stack.
    static std::unique_ptr<MessageBoxes> previous;
    if (!previous) previous = MessageBoxes::Install(std::make_unique<UnattendedBoxes>());
    // A modal window runs a loop of its own: closed (cancelled), it returns
    // to its caller before the window ends.
    for (int tries = 0; tries < 16; ++tries) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) break;
        modal->close();
    }
}

void StopOnSignal(TSDIAppForm& form, std::chrono::steady_clock::time_point signalled) {
    CloseModalWindowsUnattended();
    QMetaObject::invokeMethod(
        &form,
        [&form, signalled] {
            // The window's own close; it ends the program even when the
            // settings could not be written. exit(), not quit(): quit()
            // asks the window, which would only hide.
            form.FormClose(signalled);
            QApplication::exit(0);
        },
        Qt::QueuedConnection);
}

}  // namespace orvalis
