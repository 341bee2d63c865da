#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace orvalis {

// A wall clock that stands still until set or advanced. Any thread.
class ManualWallClock : public WallClock {
public:
    explicit ManualWallClock(time_point start = time_point{});
    time_point Now() const override;
    void Set(time_point t);
    // Sets the local date and time (milliseconds included); the day of week
    // is ignored.
    void SetLocal(const LocalDateTime& local);
    void Advance(std::chrono::milliseconds by);

private:
    mutable std::mutex mutex_;
    time_point now_;
};

}  // namespace orvalis
