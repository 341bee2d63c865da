/*
 * Holds one time point that moves only through its setters. Reads and changes take the same mutex,
 * so one thread can move the time while others read it.
 */
#include "platform/testing/manual_wall_clock.h"

#include <ctime>

namespace orvalis {

ManualWallClock::ManualWallClock(time_point start) : now_(start) {}

WallClock::time_point ManualWallClock::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualWallClock::Set(time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = t;
}

void ManualWallClock::SetLocal(const LocalDateTime& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // A negative value makes mktime itself work out whether summer time applies at that local
    // date.
    tm.tm_isdst = -1;
    const std::time_t tt = std::mktime(&tm);
    Set(std::chrono::system_clock::from_time_t(tt) +
        std::chrono::milliseconds(local.millisecond));
}

void ManualWallClock::Advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += by;
}

}  // namespace orvalis
