// The weekly time table and the current class derived from it.
#include <stdexcept>

#include "server/db/time_text.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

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

void TZavuDiskDb::EnsureCurrGroup() {
    Guard lock(FLock);
    if (FStopTimeTable) {
        FCurrGroupName = "*";
        return;
    }
    const std::uint32_t now = FClock->TickCount();
    if (!FNeedRefresh && static_cast<std::uint32_t>(now - FCurrTick) <= kRefreshIntervalMs) return;
    FNeedRefresh = false;
    FCurrTick = now;
    FCurrGroupName.clear();
    FCurrDataHost.clear();
    FCurrDataPort.clear();

    const LocalTime local = FClock->Now();
    const int weekday = FCurrWeekTemp >= 0 ? FCurrWeekTemp : local.weekday;
    Select("TimeTable");
    for (auto& q = Query(); !q.Eof(); q.Next()) {
        const int begin = ReadTime(q, "BeginTime");
        const int end = ReadTime(q, "EndTime");
        if (q.FieldByName("Week").AsInteger() != weekday) continue;
        // Strictly inside the period; one that runs past midnight never matches.
        if (local.msOfDay > begin && local.msOfDay < end) {
            FCurrGroupName = q.FieldByName("GroupName").AsString();
            FCurrDataHost = q.FieldByName("ServerIP").AsString();
            FCurrDataPort = q.FieldByName("ServerPort").AsString();
            break;
        }
    }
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
    FNeedRefresh = true;
}

int TZavuDiskDb::CurrWeekTemp() const {
    Guard lock(FLock);
    return FCurrWeekTemp;
}

void TZavuDiskDb::SetStopTimeTable(bool Value) {
    Guard lock(FLock);
    FStopTimeTable = Value;
}

bool TZavuDiskDb::StopTimeTable() const {
    Guard lock(FLock);
    return FStopTimeTable;
}

}  // namespace zavu
