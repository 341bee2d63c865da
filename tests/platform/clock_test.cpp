/*
 * Moves a hand-set clock over midnight at the end of a leap-year February and checks the date
 * parts read through WallClock::Current().
 */
#include "platform/clock.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/testing/manual_wall_clock.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ManualWallClockDrivesCurrentAndDayChange) {
    ManualWallClock clock;
    clock.SetLocal({2024, 2, 28, 23, 59, 59, 900, 0});
    {
        ScopedWallClock scope(clock);
        const LocalDateTime before = WallClock::Current().LocalNow();
        EXPECT_EQ(before.year, 2024);
        EXPECT_EQ(before.month, 2);
        EXPECT_EQ(before.day, 28);
        EXPECT_EQ(before.millisecond, 900);
        // 23:59:59.900 plus 200 ms is 100 ms past midnight, so the step carries from milliseconds
        // up to the day.
        clock.Advance(200ms);
        const LocalDateTime after = WallClock::Current().LocalNow();
        EXPECT_EQ(after.day, 29);  // leap year
        EXPECT_EQ(after.hour, 0);
        EXPECT_EQ(after.second, 0);
        EXPECT_EQ(after.millisecond, 100);
        EXPECT_EQ(after.day_of_week, 4);  // Thursday
    }
    EXPECT_EQ(&WallClock::Current(), &WallClock::System());
}

}  // namespace
}  // namespace orvalis
