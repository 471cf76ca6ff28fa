/*
 * Lists who in a class is logged in, converts times to and from local text, and writes the login
 * log as CSV. ReadRoster and LoggedInCount both go through LiveLogins, so the same idle limit
 * applies to the list and the count. LocalTimeText also supplies the times in LoginLogCsv.
 */
#include "server/db/roster.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace zavu {

namespace {

// The saved logins that still count.
std::vector<TZavuDiskDb::LoginRow> LiveLogins(TZavuDiskDb& db) {
    const std::int64_t now = db.GetClock().UnixTime();
    auto logins = db.LoginRows();
    // A login idle past LoginIdleMinutes ends at its next command; the
    // teacher sees it ended now. Activity is written every few seconds;
    // a minute of slack.
    const std::int64_t idle = std::int64_t{db.LoginIdleMinutes()} * 60;
    // A limit of 0 turns the idle filter off. With 10 minutes, a login last seen 660 seconds ago
    // stays and one at 661 is dropped.
    if (idle > 0) {
        std::erase_if(logins, [&](const TZavuDiskDb::LoginRow& row) {
            return now - row.lastSeen > idle + 60;
        });
    }
    return logins;
}

}  // namespace

std::size_t LoggedInCount(TZavuDiskDb& db) { return LiveLogins(db).size(); }

Roster ReadRoster(TZavuDiskDb& db, const std::string& group) {
    Roster roster;
    roster.group = group;
    const std::int64_t now = db.GetClock().UnixTime();
    const auto alive = db.LastAlive();
    // A missing alive time counts as stale too. The flag does not stop the lines from being
    // filled.
    roster.stale = !alive || now - *alive > kStaleSeconds;
    const auto logins = LiveLogins(db);
    for (const UserRow& user : db.Users(group)) {
        bool found = false;
        for (const auto& row : logins) {
            // Class and ID must both match. A user with two live logins gets two lines; one with
            // none gets a single line marked as not logged in.
            if (row.login.group != group || row.login.userId != user.UserId) continue;
            roster.lines.push_back(
                {user.UserName, user.UserId, true, row.login.ip, row.login.time, row.lastSeen});
            found = true;
        }
        if (!found) roster.lines.push_back({user.UserName, user.UserId, false, {}, 0, 0});
    }
    // Users who are not logged in come first, then names in byte order; equal entries keep the
    // order they were added in.
    std::stable_sort(roster.lines.begin(), roster.lines.end(),
                     [](const RosterLine& a, const RosterLine& b) {
                         if (a.loggedIn != b.loggedIn) return !a.loggedIn;
                         return a.name < b.name;
                     });
    return roster;
}

std::string LocalTimeText(std::int64_t unixTime) {
    const std::time_t at = static_cast<std::time_t>(unixTime);
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::optional<std::int64_t> ParseLocalMinute(const std::string& text) {
    std::tm local{};
    int consumed = 0;
    // The checks work together: sscanf must fill five fields (%n is not counted) and stop exactly
    // at the end, and the separators must stand at their fixed places. "2024-2-5 08:30" is only 14
    // characters long and is refused.
    if (text.size() != 16 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &consumed) != 5 ||
        consumed != 16 || text[4] != '-' || text[7] != '-' || text[13] != ':') {
        return std::nullopt;
    }
    // mktime rewrites the fields in place, so the values read are saved for the comparison below.
    const int month = local.tm_mon, day = local.tm_mday, hour = local.tm_hour,
              minute = local.tm_min;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // Lets the library work out whether daylight saving time applies at that moment.
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    // mktime rolls 2024-02-31 over into March: such a date is refused.
    if (at == static_cast<std::time_t>(-1) || local.tm_mon + 1 != month || local.tm_mday != day ||
        local.tm_hour != hour || local.tm_min != minute) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(at);
}

}  // namespace zavu

namespace zavu {
namespace {

std::string CsvCell(std::string text) {
    // Spreadsheets may take a cell starting with one of these characters as a formula; the
    // apostrophe makes it text, so "=1+1" becomes "'=1+1". It is added before quoting and so ends
    // up inside the quotes.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
        text.insert(0, "'");
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // Quotes inside a quoted cell are doubled.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string LoginLogCsv(const std::vector<TZavuDiskDb::LoginLogRow>& rows, bool byteOrderMark) {
    // Some spreadsheet programs recognise a CSV as UTF-8 only by this mark.
    std::string csv = byteOrderMark ? "\xEF\xBB\xBF" : "";
    csv += "time,address,class,name,result\r\n";
    for (const auto& row : rows) {
        csv += LocalTimeText(row.time) + "," + CsvCell(row.ip) + "," + CsvCell(row.group) + "," +
               CsvCell(row.userId) + "," + CsvCell(row.result) + "\r\n";
    }
    return csv;
}

}  // namespace zavu
