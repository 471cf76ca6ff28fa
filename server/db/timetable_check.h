// The checks a new time-table row must pass before it is stored, shared by
// the time-table editor and `timetable add`: every class the row names is a
// class, both times read as times and the end comes after the start. A row
// that overlaps another of the same weekday is allowed (two classes may
// share the room) but named, so the teacher can be warned. Rows already
// stored are never checked or changed.
//
// Thread-safety: as the store's own operations.
#pragma once

#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

struct TimeTableRowCheck {
    bool badTime = false;                     // a time that is not H:MM or H:MM:SS
    bool endNotAfterBegin = false;            // an empty or reversed period
    std::vector<std::string> unknownClasses;  // names that are no class ("" for none at all)
    std::vector<TimeTableRow> overlaps;       // same weekday, periods that share a moment

    bool Refused() const { return badTime || endNotAfterBegin || !unknownClasses.empty(); }
};

// The class names in a row's class text: the whole text when it is one
// class, else its parts between spaces, commas, "，", "、", ";" and "；".
// "*" stands for every class.
std::vector<std::string> RowClassNames(const std::string& text,
                                       const std::vector<std::string>& classes);

TimeTableRowCheck CheckTimeTableRow(TZavuDiskDb& db, int week, const std::string& beginTime,
                                    const std::string& endTime, const std::string& groupText);

}  // namespace zavu
