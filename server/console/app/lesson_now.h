// Which classes the time table admits at a moment and until when, for the
// console's "当前上课" line. The same rule as the server's: the first row in
// table order whose period holds the moment strictly inside it.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

struct LessonNow {
    enum class State { kNone, kOpen, kPaused };
    State state = State::kNone;
    std::vector<std::string> classes;  // kOpen: the classes the row names
    // kOpen: "HH:MM" when the period ends; a period of the same row text
    // that begins before then on the same day carries it on.
    std::string until;
};

// `rows` in table order; `classes` every class (for rows naming several or
// "*"); `weekday` 1 = Monday .. 7 = Sunday.
LessonNow LessonAt(const std::vector<TimeTableRow>& rows, const std::vector<std::string>& classes,
                   int weekday, int msOfDay, bool paused);

}  // namespace zavu
