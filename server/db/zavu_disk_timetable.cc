// The weekly time table and the current class derived from it.
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "server/db/time_text.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kDayMs = 24 * 60 * 60 * 1000;
constexpr int kWeekMs = 7 * kDayMs;

// Position in the week of a weekday (1..7; others fold in) and a time.
int WeekMs(int weekday, int msOfDay) { return (((weekday - 1) % 7 + 7) % 7) * kDayMs + msOfDay; }

// "YYYY-MM-DD HH:MM" of the local date `days` after year-month-day.
std::string DateTimeText(const LocalTime& today, int days, int msOfDay) {
    std::tm date{};
    date.tm_year = today.year - 1900;
    date.tm_mon = today.month - 1;
    // timegm carries an overflowing day into the next month or year: 31 January plus 1 is day 32
    // and comes out as 1 February.
    date.tm_mday = today.day + days;
    date.tm_hour = 12;
    std::time_t t = ::timegm(&date);  // calendar arithmetic only, no zone
    ::gmtime_r(&t, &date);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", date.tm_year + 1900,
                  date.tm_mon + 1, date.tm_mday, msOfDay / 3600000, msOfDay / 60000 % 60);
    return text;
}

int ReadTime(const SqlQuery& q, const char* column) {
    std::string text = q.FieldByName(column).AsString();
    auto ms = ParseTimeText(text);
    if (!ms) {
        throw DbError("TimeTable row " + q.FieldByName("Id").AsString() + ": " + column + " '" +
                          text + "' is not a time (H:MM or H:MM:SS)",
                      SQLITE_MISMATCH);
    }
    return *ms;
}

void CheckTimeText(const std::string& text) {
    if (!IsTimeText(text)) {
        throw std::invalid_argument("时间格式不正确：“" + text + "”（例如 16:05）");
    }
}

}  // namespace

// Brings the cached class, its data host and port, and the period starts up to date. While paused
// it sets the name to "*" and leaves the table unread; otherwise it reads the table again when a
// refresh is forced or more than kRefreshIntervalMs has passed. Methods that use these fields call
// it first while holding FLock, which works because the mutex is recursive.
void TZavuDiskDb::EnsureCurrGroup() {
    Guard lock(FLock);
    if (StopTimeTable()) {
        FCurrGroupName = "*";
        return;
    }
    const std::uint32_t now = FClock->TickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32.
    if (!FNeedRefresh && static_cast<std::uint32_t>(now - FCurrTick) <= kRefreshIntervalMs) return;
    FNeedRefresh = false;
    FCurrTick = now;
    // Cleared before the table is read, so a time outside every period leaves the name empty,
    // which differs from the "*" of a pause.
    FCurrGroupName.clear();
    FCurrDataHost.clear();
    FCurrDataPort.clear();
    FPeriodStarts.clear();

    const LocalTime local = FClock->Now();
    const int weekday = WeekdayNow(local);
    bool found = false;
    // Filled aside and moved in after the loop: if ReadTime throws, FPeriodStarts stays empty
    // instead of holding part of a week.
    std::vector<PeriodStart> starts;
    Select("TimeTable");
    for (auto& q = Query(); !q.Eof(); q.Next()) {
        const std::int64_t week = q.FieldByName("Week").AsInteger();
        auto addStart = [&](int begin, int end) {
            // Rows the editor can make; a period past midnight never opens.
            if (week >= 1 && week <= 7 && begin < end)
                starts.push_back(
                    {WeekMs(static_cast<int>(week), begin), q.FieldByName("GroupName").AsString()});
        };
        if (found) {
            // The current class is known: the rest only tell when periods
            // begin, and a row that cannot be read tells nothing.
            auto begin = ParseTimeText(q.FieldByName("BeginTime").AsString());
            auto end = ParseTimeText(q.FieldByName("EndTime").AsString());
            if (begin && end) addStart(*begin, *end);
            continue;
        }
        const int begin = ReadTime(q, "BeginTime");
        const int end = ReadTime(q, "EndTime");
        addStart(begin, end);
        // Both times are read before the weekday is compared, so an unreadable row of another day
        // throws too while no class has been found.
        if (week != weekday) continue;
        // Strictly inside the period; one that runs past midnight never matches.
        if (local.msOfDay > begin && local.msOfDay < end) {
            FCurrGroupName = q.FieldByName("GroupName").AsString();
            FCurrDataHost = q.FieldByName("ServerIP").AsString();
            FCurrDataPort = q.FieldByName("ServerPort").AsString();
            found = true;
        }
    }
    FPeriodStarts = std::move(starts);
}

// A negative FCurrWeekTemp means the clock's own weekday; the time of day comes from the clock in
// either case.
int TZavuDiskDb::WeekdayNow(const LocalTime& local) const {
    Guard lock(FLock);
    return FCurrWeekTemp >= 0 ? FCurrWeekTemp : local.weekday;
}

// An empty name, or one without a row in Groups, returns the default ClassSchedule. A known group
// is open or closed, and a closed one gets a nextStart if some period admits it.
ClassSchedule TZavuDiskDb::Schedule(const std::string& group) {
    Guard lock(FLock);
    ClassSchedule result;
    if (group.empty() || Select("Groups", {{"GroupName", group}}) == 0) return result;
    EnsureCurrGroup();
    if (Admits(group)) {
        result.state = ClassSchedule::State::kOpen;
        return result;
    }
    result.state = ClassSchedule::State::kClosed;
    const LocalTime local = FClock->Now();
    const int now = WeekMs(WeekdayNow(local), local.msOfDay);
    // The nearest start from now on, less than a week ahead.
    std::optional<int> ahead;
    for (const auto& p : FPeriodStarts) {
        if (!Admits(p.groupName, group)) continue;
        // The second modulo moves a start earlier in the week to next week. At 23:00 on day 7
        // (601200000), a start at 08:00 on day 1 (28800000) differs by -572400000, which becomes
        // 32400000, or 9 hours.
        const int delta = ((p.weekMs - now) % kWeekMs + kWeekMs) % kWeekMs;
        if (!ahead || delta < *ahead) ahead = delta;
    }
    if (ahead) {
        const int at = local.msOfDay + *ahead;
        result.nextStart = DateTimeText(local, at / kDayMs, at % kDayMs);
    }
    return result;
}

LessonMark TZavuDiskDb::MarkNow() { return MarkBefore(0); }

LessonMark TZavuDiskDb::MarkBefore(std::int64_t seconds) {
    const LocalTime local = FClock->Now();
    const std::uint32_t tick = FClock->TickCount();
    const std::int64_t ms = seconds * 1000;
    LessonMark mark;
    // Going back past the week's beginning lands at its end: 3600 seconds before 00:30 on day 1 is
    // -1800000, which becomes 603000000, 23:30 on day 7.
    mark.weekMs = static_cast<int>(
        ((WeekMs(WeekdayNow(local), local.msOfDay) - ms) % kWeekMs + kWeekMs) % kWeekMs);
    // This may wrap below zero; the unsigned subtraction in OtherClassBegan undoes it, so the
    // elapsed time there includes the seconds gone back here.
    mark.tick = tick - static_cast<std::uint32_t>(ms);
    return mark;
}

bool TZavuDiskDb::OtherClassBegan(const std::string& group, const LessonMark& since) {
    Guard lock(FLock);
    EnsureCurrGroup();
    if (StopTimeTable()) return false;
    const std::uint32_t elapsed = FClock->TickCount() - since.tick;
    for (const auto& p : FPeriodStarts) {
        if (Admits(p.groupName, group)) continue;
        // After a full week each start has come round, and the distance below, being less than a
        // week, could not show that.
        if (elapsed >= static_cast<std::uint32_t>(kWeekMs)) return true;
        // Began in (since, since + elapsed], around the week's end too.
        const int after = ((p.weekMs - since.weekMs) % kWeekMs + kWeekMs) % kWeekMs;
        // A start exactly at the mark (0) does not count, one exactly now does. From a mark at
        // 08:50, a start at 09:00 lies 600000 ahead and counts once that much has elapsed.
        if (after > 0 && static_cast<std::uint32_t>(after) <= elapsed) return true;
    }
    return false;
}

CurrGroup TZavuDiskDb::CurrentGroup() {
    Guard lock(FLock);
    EnsureCurrGroup();
    return {FCurrGroupName, FCurrDataHost, FCurrDataPort};
}

void TZavuDiskDb::AddTimeTable(int Week, const std::string& BeginTime, const std::string& EndTime,
                               const std::string& GroupName) {
    // A row that cannot be read would stop every refresh; refuse it here.
    CheckTimeText(BeginTime);
    CheckTimeText(EndTime);
    Guard lock(FLock);
    Insert("TimeTable", {"Week", "BeginTime", "EndTime", "GroupName"},
           {std::int64_t{Week}, BeginTime, EndTime, GroupName});
}

void TZavuDiskDb::DeleteTimeTable(std::int64_t aID) {
    Guard lock(FLock);
    Delete("TimeTable", {{"Id", aID}});
}

void TZavuDiskDb::DeleteTimeTableAll() {
    Guard lock(FLock);
    DeleteAll("TimeTable");
}

// Times are returned as stored, without parsing, so a row that makes ReadTime throw can still be
// listed and deleted by its Id.
std::vector<TimeTableRow> TZavuDiskDb::TimeTableRows() {
    Guard lock(FLock);
    std::vector<TimeTableRow> rows;
    Select("TimeTable");
    for (auto& q = Query(); !q.Eof(); q.Next()) {
        TimeTableRow row;
        row.Id = q.FieldByName("Id").AsInteger();
        row.Week = q.FieldByName("Week").AsInteger();
        row.BeginTime = q.FieldByName("BeginTime").AsString();
        row.EndTime = q.FieldByName("EndTime").AsString();
        row.GroupName = q.FieldByName("GroupName").AsString();
        row.ServerIP = q.FieldByName("ServerIP").AsString();
        row.ServerPort = q.FieldByName("ServerPort").AsString();
        rows.push_back(std::move(row));
    }
    return rows;
}

void TZavuDiskDb::SetCurrWeekTemp(int Value) {
    Guard lock(FLock);
    FCurrWeekTemp = Value;
    FCurrTick = 0;
    // The flag is what forces the refresh: a zero FCurrTick alone would not while the tick counter
    // itself is still within the interval.
    FNeedRefresh = true;
}

int TZavuDiskDb::CurrWeekTemp() const {
    Guard lock(FLock);
    return FCurrWeekTemp;
}

// Sets one of two pauses: StopTimeTable also honours the stored one, so false here does not end
// that.
void TZavuDiskDb::SetStopTimeTable(bool Value) {
    Guard lock(FLock);
    FStopTimeTable = Value;
}

bool TZavuDiskDb::StopTimeTable() const {
    Guard lock(FLock);
    return FStopTimeTable || StoredPause();
}

bool TZavuDiskDb::StoredPause() const {
    Guard lock(FLock);
    const auto it = FConfig.find(kPauseKey);
    return it != FConfig.end() && it->second == "1";
}

void TZavuDiskDb::SetStoredPause(bool on) { SetConfigValue(kPauseKey, on ? "1" : "0"); }

}  // namespace zavu
