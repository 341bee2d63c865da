#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "server/engine/context_info.h"
#include "server/engine/thread_service.h"

namespace orvalis {

// One thread that runs the 100-millisecond ticks of every connection
// context. Each context keeps its own running/stopped state; a tick is
// measured from the end of the previous one, and late ticks are not made up.
class TContextTicker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Interval{100};

    TContextTicker();
    // Every context must have been removed.
    ~TContextTicker();
    TContextTicker(const TContextTicker&) = delete;
    TContextTicker& operator=(const TContextTicker&) = delete;

    // Starts ticking Context, first tick one interval from now.
    void Add(TContextInfo* Context);
    // Stops ticking Context and waits while one of its ticks runs. Not from
    // the ticker's own thread.
    void Remove(TContextInfo* Context);
    // Ticks a parked context again from one interval from now.
    void Unpark(TContextInfo* Context);
    TServiceState StateOf(const TContextInfo* Context) const;
    std::size_t Count() const;

private:
    struct Entry {
        Clock::time_point due;
        bool running = true;
        bool scheduled = false;
        bool parked = false;
        bool unpark_requested = false;  // came while the context ticked
    };
    void Run();
    void ScheduleLocked(TContextInfo* Context, Entry& E, Clock::time_point Due);
    // Runs one tick, in the main thread when it must create an object.
    TContextInfo::TickResult Tick(TContextInfo* Context);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable tick_done_;
    std::unordered_map<const TContextInfo*, Entry> entries_;
    std::set<std::pair<Clock::time_point, TContextInfo*>> schedule_;
    TContextInfo* current_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

// The ticker of every context; created and freed with ContextList.
extern TContextTicker* ContextTicker;

}  // namespace orvalis
