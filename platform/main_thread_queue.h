#pragma once

#include "platform/main_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvalis {

// The queue of requests behind every MainThread: the console's on its event
// loop and the tests' plain one share it, so that they keep one contract. An
// implementation supplies only how its loop learns that calls wait and what
// becomes of a posted call's failure. The thread that creates it is the main
// thread.
class MainThreadQueue : public MainThread {
public:
    bool IsCurrent() const override;
    bool AcceptsCalls() const override;
    bool Call(std::function<void()> call) override;
    bool Post(std::function<void()> call) override;
    void RunCallsUntil(const std::function<bool()>& done) override;
    void Wake() override;

    // false drops the posted calls and releases the waiting callers (their
    // Call returns false), as when the main loop has ended.
    void SetAcceptsCalls(bool accepts);

protected:
    explicit MainThreadQueue(bool accepts);
    // A derived class calls SetAcceptsCalls(false) in its own destructor, so
    // that no hook of it runs while it is being destroyed.
    ~MainThreadQueue() override;

    // Runs the calls queued now, not those they queue in turn, so that a
    // call queuing another does not keep a loop from its other work. Returns
    // how many ran. Main thread.
    std::size_t RunQueuedCalls();

    // RunCallsUntil that gives up at `deadline` (false); `done` is also
    // tested every few milliseconds, so it may watch anything that takes no
    // lock of this queue. Main thread.
    bool RunCallsUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

    // Calls queued and not yet run. Takes the queue lock.
    std::size_t Pending() const;
    // Calls run from the queue so far. Takes no lock.
    std::size_t CallsRun() const;

    // A call has been queued: the loop should run the queue soon. Called in
    // the queuing thread, without the queue lock. RunCallsUntil needs no such
    // word; it is woken by the queue itself.
    virtual void CallQueued() = 0;
    // A posted call failed; nobody waits for it. Main thread, without the
    // queue lock; what it raises leaves the running of the queue.
    virtual void PostedCallFailed(std::exception_ptr failure) = 0;

private:
    struct Request;

    // Hands the outcome to the waiting caller and lets go of the record.
    static void Finish(std::shared_ptr<Request> request, bool ran, std::exception_ptr failure);
    // Queues `request` unless calls are refused; false then.
    bool Enqueue(std::shared_ptr<Request> request);
    // Runs the first request; the lock is released meanwhile.
    void RunRequest(std::unique_lock<std::mutex>& lock);
    bool RunCalls(const std::function<bool()>& done, const std::chrono::steady_clock::time_point* deadline);

    const std::thread::id main_id_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool accepts_;
    std::atomic<std::size_t> calls_run_{0};
};

}  // namespace orvalis
