// The roster of one class as the teacher sees it during a lesson: every
// student, logged in or not, with the address, since when and the last
// command of that address; and the local-time texts the roster and the
// login log are shown in.
//
// Thread-safety: functions over a store, which has its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

struct RosterLine {
    std::string name, userId;
    bool loggedIn = false;
    std::string ip;
    std::int64_t since = 0, lastSeen = 0;  // seconds since 1970; logged in only
};

struct Roster {
    std::string group;
    // The server that wrote the logins has not said it is alive for
    // kStaleSeconds (it crashed or was stopped hard): they may be gone.
    bool stale = false;
    std::vector<RosterLine> lines;  // not logged in first, then by name
};

inline constexpr std::int64_t kStaleSeconds = 2 * 60;

Roster ReadRoster(TZavuDiskDb& db, const std::string& group);
// How many students of any class are logged in, as the rosters count them.
std::size_t LoggedInCount(TZavuDiskDb& db);

// "YYYY-MM-DD HH:MM:SS" in the machine's local time.
std::string LocalTimeText(std::int64_t unixTime);
// "YYYY-MM-DD HH:MM" in local time as seconds since 1970, or nullopt.
std::optional<std::int64_t> ParseLocalMinute(const std::string& text);

}  // namespace zavu

namespace zavu {

// The login log as CSV (RFC 4180, CRLF, UTF-8; a byte-order mark first when
// asked, for spreadsheet programs): a header row, then time, address,
// class, name and result. Class and name come from the network, so a cell
// a spreadsheet would run as a formula is written as text.
std::string LoginLogCsv(const std::vector<TZavuDiskDb::LoginLogRow>& rows, bool byteOrderMark);

}  // namespace zavu
