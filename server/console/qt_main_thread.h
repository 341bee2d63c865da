#pragma once

#include "platform/main_thread_queue.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <memory>

namespace orvalis {

// The main thread on the Qt event loop. The first call of a batch posts one
// queued invocation that runs the queue. Nothing ever blocks the event loop
// on another thread, except RunCallsUntil, which keeps running the queue
// while it waits. Create it in the main thread; it accepts calls once the
// program says its loop is about to run (SetAcceptsCalls(true)).
class QtMainThread final : public MainThreadQueue {
public:
    QtMainThread();
    ~QtMainThread() override;

private:
    void CallQueued() override;
    void PostedCallFailed(std::exception_ptr failure) override;
    // The queued invocation's work: the calls queued now.
    void Drain();

    std::unique_ptr<QObject> receiver_;  // lives in the main thread
    std::atomic<bool> drain_posted_{false};
};

}  // namespace orvalis
