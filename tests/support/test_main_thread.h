#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "platform/main_thread_queue.h"

namespace orvalis::test {

// The main thread for tests: the test's own thread runs the queue when it
// pumps (ProcessCalls, RunCallsFor) or waits for a thread to end
// (RunCallsUntil). It accepts calls from the start. The thread that creates
// it is the main thread.
class TestMainThread final : public MainThreadQueue {
public:
    TestMainThread();
    ~TestMainThread() override;

    // Runs the calls queued now; returns how many ran. A failure of a posted
    // call is raised here.
    std::size_t ProcessCalls() { return RunQueuedCalls(); }

    // Runs calls until `done` holds or `timeout` has passed; `done` is also
    // tested every few milliseconds, so it may watch anything that takes no
    // lock of this queue. Returns whether `done` held.
    bool RunCallsFor(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Calls run so far (Call and Post, not counting direct runs). Takes no
    // lock, so `done` of RunCallsFor may test it.
    using MainThreadQueue::CallsRun;
    // Calls queued and not yet run. Takes the queue lock: not from `done`.
    using MainThreadQueue::Pending;

private:
    void CallQueued() override {}
    // Raised in the main thread, so that the test sees it.
    void PostedCallFailed(std::exception_ptr failure) override { std::rethrow_exception(failure); }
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
