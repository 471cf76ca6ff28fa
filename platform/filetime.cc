/*
 * Reads the system's real-time clock and converts the reading to a FILETIME for the caller.
 */
#include "platform/filetime.h"

#include <time.h>

namespace zavu::platform {

bool GetNowFileTime(wire::FileTime& fileTime) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    fileTime = wire::TimespecToFileTime(now);
    return true;
}

}  // namespace zavu::platform
