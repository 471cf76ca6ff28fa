/*
 * Works out from timetable rows which classes have a lesson at a given moment and when it ends.
 * LessonAt takes the first row whose period, as read by PeriodOf, contains the moment, then
 * stretches its end over adjoining rows. Times are milliseconds since midnight until ClockText
 * formats the end.
 */
#include "server/console/app/lesson_now.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "server/db/time_text.h"
#include "server/db/timetable_check.h"

namespace zavu {
namespace {

struct Period {
    int begin = 0, end = 0;
};

// A row of `weekday` whose times can be read; rows the server cannot read
// admit nobody.
std::optional<Period> PeriodOf(const TimeTableRow& row, int weekday) {
    if (row.Week != weekday) return std::nullopt;
    const auto begin = ParseTimeText(row.BeginTime);
    const auto end = ParseTimeText(row.EndTime);
    // A period must end later on the same day, so one that runs past midnight is dropped.
    if (!begin || !end || *begin >= *end) return std::nullopt;
    return Period{*begin, *end};
}

std::string ClockText(int ms) {
    char text[16];
    // Seconds are cut off: 35100000 ms gives 9 hours and 585 % 60 = 45 minutes, "09:45".
    std::snprintf(text, sizeof text, "%02d:%02d", ms / 3600000, ms / 60000 % 60);
    return text;
}

}  // namespace

LessonNow LessonAt(const std::vector<TimeTableRow>& rows, const std::vector<std::string>& classes,
                   int weekday, int msOfDay, bool paused) {
    LessonNow now;
    if (paused) {
        now.state = LessonNow::State::kPaused;
        now.classes = classes;
        return now;
    }
    for (const TimeTableRow& row : rows) {
        const auto period = PeriodOf(row, weekday);
        // Both ends are exclusive: at exactly 08:00 a period from 08:00 is not yet open.
        if (!period || msOfDay <= period->begin || msOfDay >= period->end) continue;
        now.state = LessonNow::State::kOpen;
        for (const std::string& name : RowClassNames(row.GroupName, classes)) {
            if (name == "*") {
                // Replaces whatever names were collected before the "*".
                now.classes = classes;
                break;
            }
            if (std::find(classes.begin(), classes.end(), name) != classes.end())
                now.classes.push_back(name);
        }
        int end = period->end;
        // Back-to-back periods of the same classes are one lesson to the teacher.
        for (bool longer = true; longer;) {
            // Rows may be in any order, so passes repeat until none extends the end: from 08:45,
            // with 09:30-10:15 listed before 08:45-09:30, the first pass reaches 09:30 and the
            // second 10:15.
            longer = false;
            for (const TimeTableRow& next : rows) {
                const auto more = PeriodOf(next, weekday);
                if (more && next.GroupName == row.GroupName && more->begin <= end &&
                    more->end > end) {
                    end = more->end;
                    longer = true;
                }
            }
        }
        now.until = ClockText(end);
        return now;
    }
    return now;
}

}  // namespace zavu
