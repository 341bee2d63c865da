/*
 * Gives callers the current time through a replaceable clock and breaks it down into local
 * calendar fields. One atomic pointer holds the override: while it is null, readers fall through
 * to the system clock, and a scope object swaps it in and puts the old value back.
 */
#include "platform/clock.h"

#include <ctime>

namespace orvalis {

namespace {

class SystemWallClock final : public WallClock {
public:
    time_point Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

WallClock::~WallClock() = default;

std::atomic<WallClock*> WallClock::current_{nullptr};

WallClock& WallClock::System() {
    static SystemWallClock* clock = new SystemWallClock;  // never destroyed
    return *clock;
}

WallClock& WallClock::Current() {
    // The acquire load pairs with the release in ScopedWallClock, so a thread that sees a
    // replacement clock also sees it fully constructed.
    WallClock* clock = current_.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : System();
}

LocalDateTime WallClock::LocalNow() const { return ToLocal(Now()); }

LocalDateTime ToLocal(WallClock::time_point t) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(t.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    auto ms = since_epoch - secs;
    // duration_cast truncates towards zero, so -1500 ms splits into -1 s and -500 ms; the borrow
    // turns that into -2 s and 500 ms.
    if (ms.count() < 0) {  // before 1970: keep the milliseconds positive
        secs -= seconds(1);
        ms += seconds(1);
    }
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&tt, &tm);
    LocalDateTime local;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    local.millisecond = static_cast<int>(ms.count());
    local.day_of_week = tm.tm_wday;
    return local;
}

ScopedWallClock::ScopedWallClock(WallClock& clock)
    : previous_(WallClock::current_.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedWallClock::~ScopedWallClock() {
    WallClock::current_.store(previous_, std::memory_order_release);
}

}  // namespace orvalis
