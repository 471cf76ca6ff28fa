// The clock the time table reads: local weekday and time of day, and a 32-bit
// millisecond tick that only moves forward (wrapping). Tests substitute a
// fake; the system clock is never set here.
//
// Thread-safe: implementations must allow concurrent calls.
#pragma once

#include <cstdint>
#include <memory>

namespace zavu {

struct LocalTime {
    int weekday = 1;  // 1 = Monday .. 7 = Sunday
    int msOfDay = 0;  // milliseconds since local midnight
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime Now() const = 0;
    // CLOCK_MONOTONIC in milliseconds, kept as an unsigned 32-bit value.
    virtual std::uint32_t TickCount() const = 0;
};

// The machine's local time zone and monotonic clock.
std::shared_ptr<const Clock> SystemClock();

}  // namespace zavu
