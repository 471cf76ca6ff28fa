// The clock the time table reads: local date, weekday and time of day, the
// wall-clock time in seconds, and a 32-bit millisecond tick that only moves
// forward (wrapping). Tests substitute a fake; the system clock is never set
// here.
//
// Thread-safe: implementations must allow concurrent calls.
#pragma once

#include <cstdint>
#include <memory>

namespace zavu {

struct LocalTime {
    int weekday = 1;  // 1 = Monday .. 7 = Sunday
    int msOfDay = 0;  // milliseconds since local midnight
    int year = 2024, month = 1, day = 1;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime Now() const = 0;
    // CLOCK_MONOTONIC in milliseconds, kept as an unsigned 32-bit value.
    virtual std::uint32_t TickCount() const = 0;
    // CLOCK_REALTIME in seconds since 1970 (it may jump either way).
    virtual std::int64_t UnixTime() const = 0;
};

// Where a moment stands in the week of the time table, and the tick then:
// enough to tell later which periods have begun since.
struct LessonMark {
    int weekMs = 0;          // since Monday 00:00 of the weekday in force
    std::uint32_t tick = 0;  // the clock's TickCount at that moment
};

// The machine's local time zone and clocks.
std::shared_ptr<const Clock> SystemClock();

}  // namespace zavu
