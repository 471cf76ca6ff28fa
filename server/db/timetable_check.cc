/*
 * Checks a proposed time-table row against the store's classes and rows and only reports what it
 * finds. Classes are checked before times, so both kinds of problem can appear together; overlaps
 * are searched only once the period is valid.
 */
#include "server/db/timetable_check.h"

#include <algorithm>

#include "server/db/class_text.h"
#include "server/db/time_text.h"

namespace zavu {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::vector<std::string> RowClassNames(const std::string& text,
                                       const std::vector<std::string>& classes) {
    // Tried whole first, so a class whose name contains a separator is not split.
    if (Contains(classes, text)) return {text};
    return SplitClassText(text);
}

TimeTableRowCheck CheckTimeTableRow(TZavuDiskDb& db, int week, const std::string& beginTime,
                                    const std::string& endTime, const std::string& groupText) {
    TimeTableRowCheck check;
    std::vector<std::string> classes;
    db.GroupListAdmin(classes);
    const auto names = RowClassNames(groupText, classes);
    if (names.empty()) check.unknownClasses.push_back(groupText);
    for (const std::string& name : names) {
        if (name != "*" && !Contains(classes, name)) check.unknownClasses.push_back(name);
    }
    const auto begin = ParseTimeText(beginTime);
    const auto end = ParseTimeText(endTime);
    check.badTime = !begin || !end;
    if (check.badTime) return check;
    // Equal times are refused, as is a period past midnight such as 23:00 to 1:00.
    check.endNotAfterBegin = *end <= *begin;
    if (check.endNotAfterBegin) return check;
    for (TimeTableRow& row : db.TimeTableRows()) {
        const auto rowBegin = ParseTimeText(row.BeginTime);
        const auto rowEnd = ParseTimeText(row.EndTime);
        // Touching periods do not overlap: 8:00-9:00 and 9:00-10:00 pass. Stored rows with
        // unreadable times are skipped.
        if (row.Week == week && rowBegin && rowEnd && *rowBegin < *end && *begin < *rowEnd) {
            check.overlaps.push_back(std::move(row));
        }
    }
    return check;
}

}  // namespace zavu
