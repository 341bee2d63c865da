#include "platform/clock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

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

TEST(Clock, SystemClocks) {
    const auto wall = WallClock::System().LocalNow();
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(wall.year, tm.tm_year + 1900);

    const auto a = MonotonicClock::System().Now();
    const auto b = MonotonicClock::System().Now();
    EXPECT_LE(a, b);
}

TEST(Clock, ManualMonotonicClockOnlyMovesForward) {
    ManualMonotonicClock clock;
    const auto start = clock.Now();
    clock.Advance(1500ms);
    EXPECT_EQ(clock.Now() - start, 1500ms);
    clock.Advance(-10ms);
    EXPECT_EQ(clock.Now() - start, 1500ms);
}

}  // namespace
}  // namespace orvalis
