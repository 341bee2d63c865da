#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "server/engine/event.h"

namespace orvalis {

enum TServiceState : std::uint8_t {
    ssStarting = 0,
    ssRunning = 1,
    ssStopping = 2,
    ssStopped = 3,
};

// A service thread: an object with a thread of its own that loops through a
// four-state machine and calls DoStarting, DoWork (each pass while running)
// and DoStopping there. The thread sleeps between passes until a state
// change, a termination request, a wake-up or the time a hook asked for
// (WakeUpAt), so an idle service costs no processor time.
//
// Create services with CreateService<T>(...): the thread starts once the
// whole object is built, and destroying the object (through the returned
// pointer) ends the thread before any part of it is torn down. Never destroy
// a service from its own thread or from one of its own events.
class TCustomThreadService {
public:
    using Clock = std::chrono::steady_clock;

    TCustomThreadService(const TCustomThreadService&) = delete;
    TCustomThreadService& operator=(const TCustomThreadService&) = delete;
    virtual ~TCustomThreadService();

    // Any thread.
    TServiceState State() const noexcept { return state_.load(); }

    // When stopped, to starting; otherwise nothing. Any thread.
    virtual void Start();
    // To stopping, in every state (a stopped service runs DoStopping once).
    // Any thread.
    virtual void Stop();

    // Asks the thread to end; it ends once the service has reached stopped,
    // so a running service runs DoStopping first. Does not wait. Any thread.
    void Terminate();
    bool Terminated() const noexcept { return terminated_.load(); }

    // Waits until the working loop has ended. In the main thread the calls
    // that threads hand to the main thread keep running meanwhile. Not from
    // the service's own thread.
    void WaitFor();
    bool Finished() const noexcept { return finished_.load(); }

    // Run in the main thread after every change of state; the thread begins
    // no pass until it has run, so it sees the state it announces. It must
    // not wait for its own service's thread.
    TNotifyEvent OnStateChange;
    // Run in the main thread when a pass of the working loop fails; it is
    // given no description of the failure.
    TNotifyEvent OnError;

protected:
    TCustomThreadService();

    // Stores NewState, runs OnStateChange through SynchronizeEvent (its
    // failure comes back to the caller) and then wakes the thread.
    void SetState(TServiceState NewState);

    // Runs Event in the main thread and waits for it, its failure raised
    // again here. In the main thread it runs directly. Skipped when Event is
    // empty or no main thread accepts calls.
    void SynchronizeEvent(const TNotifyEvent& Event);
    // The same for any call: runs Method in the main thread and waits, its
    // failure raised again here; false when it was not run because no main
    // thread accepts calls.
    bool Synchronize(std::function<void()> Method);

    // The working loop; a derived version calls the base one.
    virtual void Execute();
    // Start-up work; the base version moves starting to running (unless a
    // Stop came first).
    virtual void DoStarting();
    // One pass of work while running; the base version does nothing. A
    // derived version that must run again later says when with WakeUpAt.
    virtual void DoWork();
    // Shut-down work; the base version moves to stopped.
    virtual void DoStopping();

    // From the hooks: the next pass comes no later than Due (the earliest
    // request of the pass counts; requests last for one pass).
    void WakeUpAt(Clock::time_point Due);
    // Any thread: the next pass comes at once.
    void WakeUp();

    // Ends the thread (terminate and wait) and joins it; safe to repeat. A
    // derived class that owns other services ends them here as well.
    virtual void EndThread();

private:
    template <class T>
    friend class ServiceObject;

    void StartThread();
    void ThreadMain();
    // Sleeps after a pass until the next one is due.
    void WaitForNextPass(std::uint64_t seen, bool failed);
    void Signal();
    // Runs OnStateChange for the state just stored (announcing_ counted up
    // with it), then counts down and wakes the thread.
    void AnnounceState();

    std::atomic<TServiceState> state_{ssStopped};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};

    std::mutex mutex_;  // guards signals_, due_ and the wake-up of the thread
    std::condition_variable wake_;
    std::uint64_t signals_ = 0;  // counts state changes, wake-ups, terminations
    int announcing_ = 0;         // state changes whose event has not yet run
    Clock::time_point due_ = Clock::time_point::max();
    std::condition_variable finished_cv_;

    std::mutex join_mutex_;
    std::thread thread_;
};

// An interval timer: while running, OnTimer runs in the main thread once
// Interval milliseconds have passed since the start or since the end of the
// last OnTimer call. Late ticks are not made up.
class TThreadTimer : public TCustomThreadService {
public:
    std::uint32_t Interval() const noexcept { return interval_.load(); }
    // Takes effect at once, also while running. Any thread.
    void SetInterval(std::uint32_t Value);

    // The start or the end of the last OnTimer call, on the monotonic clock.
    Clock::time_point LastTick() const noexcept;

    // Milliseconds the last OnTimer call took, rounded; 0 before any.
    std::int32_t LastDuration() const noexcept { return last_duration_.load(); }

    // Run in the main thread when the timer is due.
    TNotifyEvent OnTimer;

protected:
    TThreadTimer() = default;

    void DoStarting() override;
    void DoWork() override;

private:
    std::atomic<std::uint32_t> interval_{0};
    std::atomic<Clock::rep> last_tick_{Clock::now().time_since_epoch().count()};
    std::atomic<std::int32_t> last_duration_{0};
};

// A service that owns a timer, created with it and left stopped: its owner
// gives the timer an interval and a handler and starts it. The timer's thread
// is told to end when the service's own loop ends, and is ended with it.
class TThreadService : public TCustomThreadService {
public:
    ~TThreadService() override;

    const std::unique_ptr<TThreadTimer> Timer;

protected:
    TThreadService();

    void Execute() override;
    void EndThread() override;
};

// The most derived part of every service object: starts the thread once T is
// complete and ends it before T is torn down.
template <class T>
class ServiceObject final : public T {
public:
    template <class... Args>
    explicit ServiceObject(Args&&... args) : T(std::forward<Args>(args)...) {
        this->StartThread();
    }
    ~ServiceObject() override { this->EndThread(); }
};

// Creates a service object of type T (derived from TCustomThreadService)
// whose thread runs from now on, idling in stopped.
template <class T, class... Args>
std::unique_ptr<T> CreateService(Args&&... args) {
    return std::make_unique<ServiceObject<T>>(std::forward<Args>(args)...);
}

// Every service thread that exists, guarded by a lock of its own.
class TServiceThreadList {
public:
    TServiceThreadList() = default;
    TServiceThreadList(const TServiceThreadList&) = delete;
    TServiceThreadList& operator=(const TServiceThreadList&) = delete;

    void Add(TCustomThreadService* Service);
    void Remove(TCustomThreadService* Service);
    bool Contains(const TCustomThreadService* Service) const;
    std::size_t Count() const;
    // Requests termination of every registered service; does not wait.
    void TerminateAll();

private:
    mutable std::mutex mutex_;
    std::vector<TCustomThreadService*> items_;
};

// The program-wide registry; it exists before the first service and outlives
// the last one.
TServiceThreadList& ServiceThreads();

// Tells every service thread to end; returns at once.
void TerminateAllServices();

}  // namespace orvalis
