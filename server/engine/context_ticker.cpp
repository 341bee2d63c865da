/*
 * Runs the periodic ticks of connection contexts on one thread that sleeps until the earliest due
 * time. The ordered schedule says who is next, while the entry map keeps each context's state
 * between ticks; both are guarded by one mutex, which is released while a tick runs. The tick's
 * result then decides whether the context is scheduled again, parked until Unpark, or stopped
 * until it is removed.
 */
#include "server/engine/context_ticker.h"

#include <pthread.h>

#include "platform/main_thread.h"

namespace orvalis {

TContextTicker* ContextTicker = nullptr;

TContextTicker::TContextTicker() : thread_([this] { Run(); }) {}

TContextTicker::~TContextTicker() {
    {
        // Setting the flag under the mutex keeps Run from testing it and then going to sleep just
        // after the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TContextTicker::ScheduleLocked(TContextInfo* Context, Entry& E, Clock::time_point Due) {
    // The schedule is ordered by due time, so the old pair must be erased while E.due still holds
    // its key.
    if (E.scheduled) schedule_.erase({E.due, Context});
    E.due = Due;
    E.scheduled = true;
    E.parked = false;
    // Run needs waking only for a new earliest time: with 140 pending, 120 wakes it and 200 does
    // not.
    const bool earliest = schedule_.empty() || Due < schedule_.begin()->first;
    schedule_.insert({Due, Context});
    if (earliest) wake_.notify_all();
}

void TContextTicker::Add(TContextInfo* Context) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = entries_[Context];
    ScheduleLocked(Context, e, Clock::now() + Interval);
}

void TContextTicker::Remove(TContextInfo* Context) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once this wait ends the tick has finished using Context, so the caller may go on destroying
    // it.
    tick_done_.wait(lock, [&] { return current_ != Context; });
    auto it = entries_.find(Context);
    if (it == entries_.end()) return;
    if (it->second.scheduled) schedule_.erase({it->second.due, Context});
    entries_.erase(it);
}

void TContextTicker::Unpark(TContextInfo* Context) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(Context);
    if (it == entries_.end() || !it->second.running) return;
    if (current_ == Context) {
        // The running tick may already have decided to park, so the request is left for Run to
        // honour when it returns.
        it->second.unpark_requested = true;
    } else if (it->second.parked) {
        ScheduleLocked(Context, it->second, Clock::now() + Interval);
    }
}

TServiceState TContextTicker::StateOf(const TContextInfo* Context) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(Context);
    return it != entries_.end() && it->second.running ? ssRunning : ssStopped;
}

std::size_t TContextTicker::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

TContextInfo::TickResult TContextTicker::Tick(TContextInfo* Context) {
    auto result = Context->RunTick(false);
    if (result == TContextInfo::TickResult::NeedsMainThread) {
        auto main_thread = MainThread::Installed();
        if (!main_thread) {
            result = Context->RunTick(true);
        } else if (!main_thread->Call([&] { result = Context->RunTick(true); })) {
            // The main thread takes no calls (the program is ending): this
            // tick is skipped, like every event while it does not.
            result = TContextInfo::TickResult::Continue;
        }
        // Still unresolved after the second run, the context simply tries again at its next
        // interval.
        if (result == TContextInfo::TickResult::NeedsMainThread) result = TContextInfo::TickResult::Continue;
    }
    return result;
}

void TContextTicker::Run() {
    pthread_setname_np(pthread_self(), "context-ticker");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (schedule_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // This copies the pair, so both values outlive the erase below.
        auto [due, context] = *schedule_.begin();
        if (due > Clock::now()) {
            wake_.wait_until(lock, due);
            continue;
        }
        schedule_.erase(schedule_.begin());
        auto found = entries_.find(context);
        if (found == entries_.end()) continue;
        found->second.scheduled = false;
        found->second.unpark_requested = false;
        current_ = context;
        lock.unlock();

        bool more = true;
        bool failed = false;
        try {
            auto result = Tick(context);
            // A context being destroyed stops its timer.
            failed = result == TContextInfo::TickResult::StopTimer;
            more = result == TContextInfo::TickResult::Continue;
        } catch (...) {
            // A failing tick ends that context's timer for good.
            failed = true;
        }

        lock.lock();
        current_ = nullptr;
        // Looked up afresh, because an Add during the unlocked tick can rehash the map and
        // invalidate the earlier iterator.
        auto it = entries_.find(context);
        if (it != entries_.end()) {
            Entry& e = it->second;
            if (failed) {
                e.running = false;
            } else if (!more && !e.unpark_requested) {
                e.parked = true;
            } else {
                // Counted from the tick's end: one that starts at 100 ms and ends at 130 is next
                // due at 230.
                ScheduleLocked(context, e, Clock::now() + Interval);
            }
        }
        tick_done_.notify_all();
    }
}

}  // namespace orvalis
