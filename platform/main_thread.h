#pragma once

#include <functional>
#include <memory>

namespace orvalis {

// The program's main thread as the other threads see it: they hand it calls,
// with or without waiting for them. MainThreadQueue (main_thread_queue.h)
// implements it; the console runs that queue on its event loop, the tests
// from their own thread.
//
// The queue holds requests, each with its own record, so that any number of
// threads may hand calls at the same time. An event loop runs that queue
// from a queued call posted to the loop; it never makes a blocking call from
// the main thread into itself, and the main thread never blocks on anything
// but the queue while it waits for another thread (see RunCallsUntil), so a
// thread waiting in Call cannot deadlock against a main thread waiting for
// that thread to end.
class MainThread {
public:
    MainThread() = default;
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;
    virtual ~MainThread();

    // True when the calling thread is the main thread. Any thread.
    virtual bool IsCurrent() const = 0;

    // True while the main thread runs calls handed to it (false before its
    // loop runs and after it has ended). Any thread.
    virtual bool AcceptsCalls() const = 0;

    // Runs `call` in the main thread and waits until it has finished; a
    // failure raised by `call` is raised again in the caller. Called in the
    // main thread, runs `call` directly. Returns false, without running
    // `call`, when the main thread does not accept calls, and also when it
    // stops accepting them before `call` has run. Any thread.
    virtual bool Call(std::function<void()> call) = 0;

    // Queues `call` for the main thread and returns at once; false when the
    // main thread does not accept calls (the call is dropped). Calls run in
    // the order they were handed over. `call` should not fail: a failure goes
    // to the main thread's own handling, never back to the poster. Any thread,
    // the main thread included (the call then runs later, not inside Post).
    virtual bool Post(std::function<void()> call) = 0;

    // Main thread only: keeps running the calls handed to it until `done`
    // returns true, whether or not the main thread accepts new calls. `done` is tested before each call and after each Wake,
    // with the implementation's queue lock held, so it must be cheap and take
    // no lock of its own (an atomic flag suits). Calls run without that lock.
    virtual void RunCallsUntil(const std::function<bool()>& done) = 0;

    // Makes a main thread inside RunCallsUntil test `done` again; a thread
    // that makes `done` true calls it afterwards. Any thread; never blocks
    // beyond the queue lock.
    virtual void Wake() = 0;

    // The main thread that engine threads hand their calls to: none until the
    // program installs one. Installing none (nullptr) removes it; threads
    // holding the previous one keep it alive until they are done with it.
    static void Install(std::shared_ptr<MainThread> main_thread);
    static std::shared_ptr<MainThread> Installed();
};

}  // namespace orvalis
