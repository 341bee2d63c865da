#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvalis {

// The wall clock, for time stamps and dates (intervals use
// std::chrono::steady_clock directly). An interface so that a test can drive
// a day change without waiting.

// Local date and time of day, broken down.
struct LocalDateTime {
    int year = 0;         // e.g. 2024
    int month = 0;        // 1..12
    int day = 0;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..60
    int millisecond = 0;  // 0..999
    int day_of_week = 0;  // 0 = Sunday
};

// Wall-clock time for time stamps and dates. Any thread.
class WallClock {
public:
    using time_point = std::chrono::system_clock::time_point;

    WallClock() = default;
    WallClock(const WallClock&) = delete;
    WallClock& operator=(const WallClock&) = delete;
    virtual ~WallClock();

    // The current time. Never fails.
    virtual time_point Now() const = 0;

    // Now() in the local time zone.
    LocalDateTime LocalNow() const;

    // std::chrono::system_clock. Never destroyed; any thread.
    static WallClock& System();

    // The wall clock that code without a clock of its own uses: System()
    // unless a test has put another in place with ScopedWallClock.
    static WallClock& Current();

private:
    friend class ScopedWallClock;
    static std::atomic<WallClock*> current_;
};

// Breaks a wall-clock time down in the local time zone (localtime_r).
LocalDateTime ToLocal(WallClock::time_point t);

// Puts `clock` in place as WallClock::Current() for its own lifetime and puts
// the previous one back at the end. For tests; scopes must nest, and the
// clock must outlive every thread that may still read Current().
class ScopedWallClock {
public:
    explicit ScopedWallClock(WallClock& clock);
    ScopedWallClock(const ScopedWallClock&) = delete;
    ScopedWallClock& operator=(const ScopedWallClock&) = delete;
    ~ScopedWallClock();

private:
    WallClock* previous_;
};

}  // namespace orvalis
