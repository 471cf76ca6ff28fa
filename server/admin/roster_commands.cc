/*
 * Prints who of a class is logged in, and the login log. RunRosterCommand picks one of two
 * functions by the first word; both check their arguments before they write to `out`, and a
 * refusal goes to `err` with 1 returned. The roster needs exactly one class, either named or the
 * only one that can log in now. Both print tab-separated lines, and the log can also be written as
 * CSV.
 */
#include "server/admin/roster_commands.h"

#include <algorithm>

#include "server/admin/admin_text.h"
#include "server/db/roster.h"

namespace zavu {
namespace {

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : "、") + name;
    return text;
}

// Class and name of a LOGIN come from the network: no control character
// (a tab, an escape sequence for the teacher's terminal) passes to the output.
std::string Printable(std::string text) {
    for (char& c : text) {
        // The cast matters: where char is signed, the bytes of UTF-8 Chinese text are negative and
        // would all count as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

// Replaces the first "%1" only and does not scan the inserted value, so a class that is itself
// named "%1" is shown as typed.
std::string Replaced(std::string text, const std::string& value) {
    if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

int RosterCommand(TZavuDiskDb& db, bool paused, const std::vector<std::string>& a,
                  std::ostream& out, std::ostream& err) {
    // The command word counts too, so two entries mean one class name.
    if (a.size() > 2) {
        err << AdminTr("AdminCli", "参数个数不对") << '\n';
        return 1;
    }
    std::vector<std::string> groups;
    db.GroupListAdmin(groups);
    std::string group;
    if (a.size() == 2) {
        group = a[1];
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
            err << Replaced(AdminTr("AdminCli", "没有班级“%1”"), group) << '\n';
            return 1;
        }
    } else {
        // The pause must be set before ClassesNow is asked, so that the answer fits the state the
        // caller passed in.
        db.SetStopTimeTable(paused);
        const auto now = db.ClassesNow();
        if (now.size() != 1) {
            // The teacher picks: the command cannot ask.
            err << (now.empty() ? Replaced(AdminTr("AdminCli", "现在没有班级上课；请写出班级：%1"),
                                           Joined(groups))
                                : Replaced(AdminTr("AdminCli",
                                                   "现在可以登录的班级有：%1；请写出其中一个。"),
                                           Joined(now)))
                << '\n';
            return 1;
        }
        group = now.front();
    }
    const Roster roster = ReadRoster(db, group);
    out << AdminTr("AdminCli", "班级") << '\t' << roster.group << '\n';
    // The warning concerns logins only, so it is left out when nobody is shown as logged in.
    if (roster.stale && std::any_of(roster.lines.begin(), roster.lines.end(),
                                    [](const RosterLine& l) { return l.loggedIn; })) {
        out << AdminTr("AdminCli", "注意：服务端超过 2 分钟没有运行，登录记录已过时。") << '\n';
    }
    for (const RosterLine& line : roster.lines) {
        out << line.name << '\t';
        // A student who is not logged in gets two columns; the others get five: name, state,
        // address, login time and last activity.
        if (!line.loggedIn) {
            out << AdminTr("AdminCli", "未登录") << '\n';
            continue;
        }
        out << (roster.stale ? AdminTr("AdminCli", "已登录（过时）")
                             : AdminTr("AdminCli", "已登录"))
            << '\t' << line.ip << '\t' << LocalTimeText(line.since) << '\t'
            << LocalTimeText(line.lastSeen) << '\n';
    }
    return 0;
}

int LogCommand(TZavuDiskDb& db, const std::vector<std::string>& a, std::ostream& out,
               std::ostream& err) {
    // These starting values go to LoginLog unchanged when the options are not given.
    std::int64_t since = 0;
    std::string group;
    bool csv = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--csv") {
            // An option that needs a value but ends the line fails this test and is reported as an
            // unknown parameter below.
            csv = true;
        } else if ((a[i] == "--since" || a[i] == "--class") && i + 1 < a.size()) {
            const std::string& value = a[++i];
            // `i` already points at the value, so the option is one place back.
            if (a[i - 1] == "--class") {
                group = value;
                continue;
            }
            const auto at = ParseLocalMinute(value);
            if (!at) {
                err << Replaced(AdminTr("AdminCli", "时间必须写成 YYYY-MM-DD HH:MM：%1"), value)
                    << '\n';
                return 1;
            }
            since = *at;
        } else {
            err << Replaced(AdminTr("AdminCli", "未知参数%1"), a[i]) << '\n';
            return 1;
        }
    }
    const auto rows = db.LoginLog(since, group);
    if (csv) {
        out << LoginLogCsv(rows, true);  // as summary.csv: spreadsheets read UTF-8
        return 0;
    }
    for (const auto& row : rows) {
        out << LocalTimeText(row.time) << '\t' << row.ip << '\t' << Printable(row.group) << '\t'
            << Printable(row.userId) << '\t' << row.result << '\n';
    }
    return 0;
}

}  // namespace

bool IsRosterCommand(std::string_view word) { return word == "roster" || word == "log"; }

int RunRosterCommand(TZavuDiskDb& db, bool paused, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err) {
    // at() throws std::out_of_range for empty `args`. Any word other than "roster" runs the log,
    // so callers ask IsRosterCommand first.
    if (args.at(0) == "roster") return RosterCommand(db, paused, args, out, err);
    return LogCommand(db, args, out, err);
}

}  // namespace zavu
