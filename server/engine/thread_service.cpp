#include "server/engine/thread_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/main_thread.h"

namespace orvalis {

namespace {

using Clock = TCustomThreadService::Clock;

// A pass that failed without changing the state (a failing DoStopping) is
// retried after this pause rather than at once, so that a lasting failure
// does not keep a processor and the main thread busy.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// A timer with interval 0 fires on every pass; passes then come this far
// apart, as often as the timer could ever fire.
constexpr auto kZeroIntervalPause = std::chrono::milliseconds(1);

Clock::time_point FromRep(Clock::rep rep) { return Clock::time_point(Clock::duration(rep)); }

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomThreadService

TCustomThreadService::TCustomThreadService() { ServiceThreads().Add(this); }

TCustomThreadService::~TCustomThreadService() {
    // ServiceObject ended the thread already; this covers a derived
    // constructor that failed before the thread was started.
    TCustomThreadService::EndThread();
    ServiceThreads().Remove(this);
}

void TCustomThreadService::StartThread() {
    std::lock_guard<std::mutex> guard(join_mutex_);
    thread_ = std::thread([this] { ThreadMain(); });
    started_.store(true);
}

void TCustomThreadService::EndThread() {
    std::lock_guard<std::mutex> guard(join_mutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Joining itself would never return; this is a misuse of the class.
        std::fputs("orvalis: a service thread destroyed its own service\n", stderr);
        std::terminate();
    }
    Terminate();
    WaitFor();
    thread_.join();
}

void TCustomThreadService::ThreadMain() {
    try {
        Execute();
    } catch (...) {
        // Execute reports every failure of a pass itself; what reaches here
        // (an overriding Execute that failed) must still let the thread end
        // so that its owner can destroy the service.
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        finished_.store(true);
    }
    finished_cv_.notify_all();
    if (auto main_thread = MainThread::Installed()) main_thread->Wake();
}

void TCustomThreadService::WaitFor() {
    // A service built outside CreateService has no thread to wait for.
    if (finished_.load() || !started_.load()) return;
    auto main_thread = MainThread::Installed();
    if (main_thread && main_thread->IsCurrent()) {
        // The thread may be waiting for the main thread to run one of its
        // calls: keep running them until it has ended.
        main_thread->RunCallsUntil([this] { return finished_.load(); });
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_cv_.wait(lock, [this] { return finished_.load(); });
}

void TCustomThreadService::Signal() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++signals_;
    }
    wake_.notify_all();
}

void TCustomThreadService::Terminate() {
    terminated_.store(true);
    Signal();
}

void TCustomThreadService::WakeUp() { Signal(); }

void TCustomThreadService::WakeUpAt(Clock::time_point Due) {
    std::lock_guard<std::mutex> guard(mutex_);
    due_ = std::min(due_, Due);
}

void TCustomThreadService::Start() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_.load() != ssStopped) return;
        ++announcing_;
        state_.store(ssStarting);
    }
    AnnounceState();
}

void TCustomThreadService::Stop() { SetState(ssStopping); }

void TCustomThreadService::SetState(TServiceState NewState) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++announcing_;
        state_.store(NewState);
    }
    AnnounceState();
}

void TCustomThreadService::AnnounceState() {
    // The thread begins no pass until the event has run, so that the event
    // sees the state it announces, whichever thread made the change.
    struct EndAnnouncement {
        TCustomThreadService* service;
        ~EndAnnouncement() {
            {
                std::lock_guard<std::mutex> guard(service->mutex_);
                --service->announcing_;
                ++service->signals_;
            }
            service->wake_.notify_all();
        }
    } end{this};
    SynchronizeEvent(OnStateChange);
}

void TCustomThreadService::SynchronizeEvent(const TNotifyEvent& Event) {
    // The handler is read again in the main thread when the call runs: one
    // cleared there meanwhile (by a window going away) is never called
    // through a stale copy. Event outlives the call, since this thread waits.
    if (Event) Synchronize([&Event] { Event(); });
}

bool TCustomThreadService::Synchronize(std::function<void()> Method) {
    auto main_thread = MainThread::Installed();
    if (!main_thread) return false;
    if (main_thread->IsCurrent()) {
        Method();
        return true;
    }
    return main_thread->Call(std::move(Method));
}

void TCustomThreadService::DoStarting() {
    // A Stop that came while starting prevails over the move to running.
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_.load() != ssStarting) return;
        ++announcing_;
        state_.store(ssRunning);
    }
    AnnounceState();
}

void TCustomThreadService::DoWork() {}

void TCustomThreadService::DoStopping() { SetState(ssStopped); }

void TCustomThreadService::Execute() {
    for (;;) {
        std::uint64_t seen;
        TServiceState state;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return announcing_ == 0; });
            seen = signals_;
            due_ = Clock::time_point::max();
            state = State();
        }
        bool failed = false;
        try {
            switch (state) {
            case ssStarting:
                DoStarting();
                break;
            case ssRunning:
                if (Terminated()) {
                    SetState(ssStopping);
                } else {
                    DoWork();
                }
                break;
            case ssStopping:
                DoStopping();
                break;
            case ssStopped:
                if (Terminated()) return;
                break;
            }
        } catch (...) {
            failed = true;
            // A failure never ends the loop: OnError reports it, and a
            // failure of the report or of the state event is dropped here
            // because there is nowhere further to report it to.
            try {
                SynchronizeEvent(OnError);
            } catch (...) {
            }
            const TServiceState now = State();
            if (now == ssStarting || now == ssRunning) {
                try {
                    SetState(ssStopping);
                } catch (...) {
                }
            }
        }
        WaitForNextPass(seen, failed);
    }
}

void TCustomThreadService::WaitForNextPass(std::uint64_t seen, bool failed) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (signals_ != seen) return;  // something changed during the pass
    auto deadline = Clock::time_point::max();
    switch (State()) {
    case ssStarting:
    case ssStopping:
        if (!failed) return;  // a hook that left the state as it was: again
        deadline = Clock::now() + kRetryPause;
        break;
    case ssRunning:
        if (Terminated()) return;
        deadline = due_;
        break;
    case ssStopped:
        if (Terminated()) return;
        break;
    }
    auto changed = [&] { return signals_ != seen; };
    if (deadline == Clock::time_point::max()) {
        wake_.wait(lock, changed);
    } else {
        wake_.wait_until(lock, deadline, changed);
    }
}

// ---------------------------------------------------------------------------
// TThreadTimer

void TThreadTimer::SetInterval(std::uint32_t Value) {
    interval_.store(Value);
    WakeUp();
}

Clock::time_point TThreadTimer::LastTick() const noexcept { return FromRep(last_tick_.load()); }

void TThreadTimer::DoStarting() {
    last_tick_.store(Clock::now().time_since_epoch().count());
    TCustomThreadService::DoStarting();
}

void TThreadTimer::DoWork() {
    if (Terminated()) return;
    const auto interval = std::chrono::milliseconds(Interval());
    const Clock::time_point due_test = Clock::now();
    if (MillisecondsBetween(LastTick(), due_test) >= static_cast<double>(interval.count())) {
        SynchronizeEvent(OnTimer);
        const Clock::time_point end = Clock::now();
        last_duration_.store(static_cast<std::int32_t>(std::llround(MillisecondsBetween(due_test, end))));
        last_tick_.store(end.time_since_epoch().count());
    }
    const auto period = interval.count() == 0 ? std::chrono::duration_cast<Clock::duration>(kZeroIntervalPause)
                                              : std::chrono::duration_cast<Clock::duration>(interval);
    WakeUpAt(LastTick() + period);
    TCustomThreadService::DoWork();
}

// ---------------------------------------------------------------------------
// TThreadService

TThreadService::TThreadService() : Timer(CreateService<TThreadTimer>()) {}

TThreadService::~TThreadService() = default;

void TThreadService::Execute() {
    TCustomThreadService::Execute();
    Timer->Terminate();
}

void TThreadService::EndThread() {
    TCustomThreadService::EndThread();
    // The timer's handlers may belong to the owner being torn down: end its
    // thread before any part of the owner goes.
    if (Timer) {
        Timer->Terminate();
        Timer->WaitFor();
    }
}

// ---------------------------------------------------------------------------
// ServiceThreads

void TServiceThreadList::Add(TCustomThreadService* Service) {
    std::lock_guard<std::mutex> guard(mutex_);
    items_.push_back(Service);
}

void TServiceThreadList::Remove(TCustomThreadService* Service) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find(items_.begin(), items_.end(), Service);
    if (it != items_.end()) items_.erase(it);
}

bool TServiceThreadList::Contains(const TCustomThreadService* Service) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::find(items_.begin(), items_.end(), Service) != items_.end();
}

std::size_t TServiceThreadList::Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return items_.size();
}

void TServiceThreadList::TerminateAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (TCustomThreadService* service : items_) service->Terminate();
}

TServiceThreadList& ServiceThreads() {
    static TServiceThreadList list;
    return list;
}

void TerminateAllServices() { ServiceThreads().TerminateAll(); }

}  // namespace orvalis

