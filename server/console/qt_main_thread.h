#pragma once

#include "platform/main_thread.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace orvalis {

// The main thread on the Qt event loop. Calls are queued with a record of
// their own; the first call of a batch posts one queued invocation that
// drains the queue. Nothing ever blocks the event loop on another thread,
// except RunCallsUntil, which keeps draining the queue while it waits.
// Create it in the main thread.
class QtMainThread final : public MainThread {
public:
    QtMainThread();
    ~QtMainThread() override;

    bool IsCurrent() const override;
    bool AcceptsCalls() const override;
    bool Call(std::function<void()> call) override;
    bool Post(std::function<void()> call) override;
    void RunCallsUntil(const std::function<bool()>& done) override;
    void Wake() override;

    // The program calls this with true when its loop is about to run and
    // with false when it has ended; false releases the waiting callers
    // (their Call returns false) and drops the posted calls.
    void SetAcceptsCalls(bool accepts);

    // Runs every call queued now (the queued invocation's work); main thread.
    void Drain();

private:
    struct Request {
        std::function<void()> call;
        bool waits = false;
        std::promise<bool> result;
    };

    void Enqueue(std::shared_ptr<Request> request);
    void RunRequest(std::unique_lock<std::mutex>& lock);

    const std::thread::id main_id_;
    std::unique_ptr<QObject> receiver_;  // lives in the main thread
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool accepts_ = false;
    bool drain_posted_ = false;
};

}  // namespace orvalis
