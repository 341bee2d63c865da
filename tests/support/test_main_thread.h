#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"

namespace orvalis::test {

// The main thread for tests: a plain queue that the test's own thread drains
// when it pumps (ProcessCalls, RunCallsFor) or waits for a thread to end
// (RunCallsUntil). The thread that creates it is the main thread.
class TestMainThread final : public MainThread {
public:
    TestMainThread();
    ~TestMainThread() override;

    bool IsCurrent() const override;
    bool AcceptsCalls() const override;
    bool Call(std::function<void()> call) override;
    bool Post(std::function<void()> call) override;
    void RunCallsUntil(const std::function<bool()>& done) override;
    void Wake() override;

    // false: the queued calls are dropped and their callers released (their
    // Call returns false), as when the main loop has ended.
    void SetAcceptsCalls(bool accepts);

    // Runs the calls queued now; returns how many ran. A failure of a posted
    // call is raised here.
    std::size_t ProcessCalls();

    // Runs calls until `done` holds or `timeout` has passed; `done` is also
    // tested every few milliseconds, so it may watch anything that takes no
    // lock of this queue. Returns whether `done` held.
    bool RunCallsFor(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Calls run so far (Call and Post, not counting direct runs). Takes no
    // lock, so `done` of RunCallsFor may test it.
    std::size_t CallsRun() const;
    // Calls queued and not yet run. Takes the queue lock: not from `done`.
    std::size_t Pending() const;

private:
    // One per call. A waiting caller owns the last reference, so the record
    // and any failure in it are freed in the caller's thread.
    struct Request {
        std::function<void()> call;
        bool waits = false;
        std::mutex mutex;
        std::condition_variable finished_cv;
        bool finished = false;
        bool ran = false;
        std::exception_ptr failure;
    };

    // Hands the outcome to the waiting caller and lets go of the record.
    static void Finish(std::shared_ptr<Request> request, bool ran, std::exception_ptr failure);

    // Runs one request; the lock is released meanwhile.
    void RunRequest(std::unique_lock<std::mutex>& lock);

    const std::thread::id main_id_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool accepts_ = true;
    std::atomic<std::size_t> calls_run_{0};
};

// Installs a TestMainThread for the life of the scope.
class ScopedTestMainThread {
public:
    ScopedTestMainThread();
    ~ScopedTestMainThread();
    ScopedTestMainThread(const ScopedTestMainThread&) = delete;
    ScopedTestMainThread& operator=(const ScopedTestMainThread&) = delete;

    TestMainThread& operator*() const { return *main_; }
    TestMainThread* operator->() const { return main_.get(); }

private:
    std::shared_ptr<TestMainThread> main_;
};

}  // namespace orvalis::test
