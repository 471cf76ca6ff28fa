// Setting the computer's clock from the server's "yyyy-MM-DD hh:mm:ss" text.
// The system call sits behind a replaceable setter so tests never touch the
// real clock.
// Thread-safety: the setter hook is guarded by a mutex; the setter itself is
// called without it held.
#pragma once

#include <time.h>

#include <functional>
#include <string>
#include <string_view>

namespace zavu::platform {

struct LocalDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Reads "yyyy-MM-DD hh:mm:ss" with optional ".zzz" milliseconds; month, day
// and the time fields may have one digit; seconds and the whole time part
// are optional. Throws std::invalid_argument for any other text.
LocalDateTime ParseLocalDateTime(std::string_view text);

// The instant a local date and time stands for, in the process's time zone.
timespec LocalToUnix(const LocalDateTime& local);

// Sets the clock; returns 0 or an errno value.
using ClockSetter = std::function<int(const timespec&)>;

// Installs `setter` (nullptr: the real clock_settime(CLOCK_REALTIME)) and
// returns the one installed before.
ClockSetter SetClockSetter(ClockSetter setter);

// Parses `text` (throws std::invalid_argument when it is not a date and
// time) and sets the clock to it. A refused change (EPERM) or any other
// failure of the setter is ignored; returns whether the clock was set.
bool SetLocalClock(const std::string& text);

}  // namespace zavu::platform
