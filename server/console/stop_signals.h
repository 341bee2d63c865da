#pragma once

// SIGTERM, SIGINT and SIGHUP (a service manager's stop, Ctrl+C in a terminal,
// the end of the session) end the program as its own exit does, without a
// question. The signal handler only notes the signal, in a pipe and as a
// stop request that a project load gives way to (platform/stop_request.h);
// the stop runs in the main thread.

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace orvalis {

class TSDIAppForm;

class StopSignals : public QObject {
public:
    // Catches the three signals from now on; `stop` runs in the main thread
    // at the first of them, once, given when that signal came (a stop's
    // bound counts from there, not from when the main thread got to it).
    using Stop = std::function<void(std::chrono::steady_clock::time_point signalled)>;
    explicit StopSignals(Stop stop);
    // Later signals are ignored from then on: one that comes while the
    // program ends must not end it halfway (a file half written).
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    Stop stop_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool stopping_ = false;
};

// Message boxes go unanswered from now on, and modal windows are closed
// (cancelled): what a stop does before the window exists.
void CloseModalWindowsUnattended();

// The stop of the window on a signal: nobody is there to answer a message
// box, modal windows are closed (cancelled), then the window ends as its
// own close ends it (settings written, services told to end) and the message
// loop ends. The stop's bound counts from `signalled`.
void StopOnSignal(TSDIAppForm& form, std::chrono::steady_clock::time_point signalled);

}  // namespace orvalis
