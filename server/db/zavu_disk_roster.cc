// What the teacher sees of the lesson: the saved logins with the last
// activity of their address, the login log, the first-change setting and
// the passwords of login cards.
// The log's range queries need "<" and ">=", which TSimpleDb does not
// build, so they are prepared here with bound values like its own.
#include <sqlite3.h>

#include <algorithm>

#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Both statements go through a single ExecSql call. The index on Time serves the two range
// conditions on this table, the pruning in AddLoginLog and the reading in LoginLog. Id grows with
// each insert, so it settles the order of rows with the same Time.
constexpr const char* kLoginLogSql =
    "CREATE TABLE [LoginLog] ([Id] INTEGER PRIMARY KEY AUTOINCREMENT, [Time] INTEGER, "
    "[IP] TEXT, [GroupName] TEXT, [UserId] TEXT, [Result] TEXT);"
    "CREATE INDEX [LoginLogTime] ON [LoginLog] ([Time])";

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// One prepared statement of fixed text with bound values.
class Statement {
  public:
    // SQLite numbers its parameters from 1, so values[0] goes to parameter 1. A value that is
    // neither an integer nor text is not bound, and SQLite then reads that parameter as NULL.
    Statement(sqlite3* db, const char* sql, const std::vector<SqlValue>& values) : db_(db) {
        Check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            if (auto* n = std::get_if<std::int64_t>(&values[i])) {
                Check(sqlite3_bind_int64(stmt_, at, *n));
            } else if (auto* t = std::get_if<std::string>(&values[i])) {
                // SQLITE_TRANSIENT makes SQLite take its own copy. It is needed because callers
                // pass a temporary vector, which is gone before the first Step().
                Check(sqlite3_bind_text(stmt_, at, t->data(), static_cast<int>(t->size()),
                                        SQLITE_TRANSIENT));
            }
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True while a row is there.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Check(rc);
        return false;
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const {
        // A NULL column comes back as an empty string. The byte count is asked after the text,
        // since fetching the text may convert the value and change its length.
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }

  private:
    // sqlite3_errmsg tells of the latest call on the connection, so a result has to be checked
    // before anything else runs there.
    void Check(int rc) const {
        if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_), rc);
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

void TZavuDiskDb::AddRosterTables() {
    // A file we may not change still opens: no log, no activity then.
    try {
        if (!TableExists("LoginLog")) ExecSql(kLoginLogSql);
    } catch (const DbError&) {
    }
    // This has its own try, so a failed LoginLog does not keep LastSeen from being added. The new
    // column has no default: older rows hold NULL, which LoginRows() reads as no activity since
    // the login.
    try {
        if (TableExists("Logins") && !ColumnExists("Logins", "LastSeen"))
            ExecSql("ALTER TABLE Logins ADD COLUMN LastSeen INTEGER");
    } catch (const DbError&) {
    }
}

std::vector<TZavuDiskDb::LoginRow> TZavuDiskDb::LoginRows() {
    Guard lock(FLock);
    std::vector<LoginRow> rows;
    if (!TableExists("Logins")) return rows;
    const bool hasSeen = ColumnExists("Logins", "LastSeen");
    for (Select("Logins"); !Query().Eof(); Query().Next()) {
        LoginRow row{SavedLoginAt(Query()), 0};
        // The login itself counts as the first activity, and a later LastSeen replaces it. With a
        // login at 1000, NULL gives 1000 and 1300 gives 1300; a LastSeen of 900 still gives 1000.
        row.lastSeen = row.login.time;
        if (hasSeen && !Query().FieldByName("LastSeen").IsNull())
            row.lastSeen = std::max(row.lastSeen, Query().FieldByName("LastSeen").AsInteger());
        rows.push_back(std::move(row));
    }
    Query().Close();
    return rows;
}

// The login time is part of the match, so activity of an earlier login cannot mark a newer one at
// the same address. If the row now holds LoginTime 2000, a call with 1000 changes nothing. No row
// is ever added here.
void TZavuDiskDb::NoteActivity(const std::string& ip, std::int64_t loginTime, std::int64_t when) {
    Guard lock(FLock);
    if (!TableExists("Logins") || !ColumnExists("Logins", "LastSeen")) return;
    Update("Logins", {"LastSeen"}, {when}, {{"IP", ip}, {"LoginTime", loginTime}});
}

void TZavuDiskDb::AddLoginLog(const LoginLogRow& row) {
    Guard lock(FLock);
    if (!TableExists("LoginLog")) return;
    Insert("LoginLog", {"Time", "IP", "GroupName", "UserId", "Result"},
           {row.time, row.ip, row.group, row.userId, row.result});
    // Each new entry also clears out the old ones, so the log needs no timer. A row exactly at the
    // limit stays, which agrees with the ">=" in LoginLog().
    Statement prune(Connection().Handle(), "DELETE FROM LoginLog WHERE Time < ?",
                    {FClock->UnixTime() - kLoginLogDays * kDaySeconds});
    prune.Step();
}

std::vector<TZavuDiskDb::LoginLogRow> TZavuDiskDb::LoginLog(std::int64_t since,
                                                            const std::string& group) {
    Guard lock(FLock);
    std::vector<LoginLogRow> rows;
    if (!TableExists("LoginLog")) return rows;
    // Rows past the keeping time may still be there when nobody logged in since.
    since = std::max(since, FClock->UnixTime() - kLoginLogDays * kDaySeconds);
    // The group is bound twice because each "?" is a parameter of its own. An empty group makes
    // the first comparison true for every row and so returns all classes; otherwise only rows with
    // that exact GroupName pass.
    Statement q(Connection().Handle(),
                "SELECT Time, IP, GroupName, UserId, Result FROM LoginLog WHERE Time >= ? AND "
                "(? = '' OR GroupName = ?) ORDER BY Time, Id",
                {since, group, group});
    while (q.Step()) rows.push_back({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4)});
    return rows;
}

// One lock spans reading the current group and listing the groups, so both come from the same
// state. The order of GroupListAdmin is kept.
std::vector<std::string> TZavuDiskDb::ClassesNow() {
    Guard lock(FLock);
    const std::string current = CurrentGroup().GroupName;
    std::vector<std::string> groups, admitted;
    GroupListAdmin(groups);
    for (auto& group : groups) {
        if (Admits(current, group)) admitted.push_back(std::move(group));
    }
    return admitted;
}

bool TZavuDiskDb::ForceFirstChange() { return ConfigInt("ForceFirstChange", 0) == 1; }

void TZavuDiskDb::SetForceFirstChange(bool on) {
    SetConfigValue("ForceFirstChange", on ? "1" : "0");
}

// A mark on the account is enough by itself, while an initial password counts only when
// ForceFirstChange is on. An account that is not found gives false.
bool TZavuDiskDb::MustChangePassword(const std::string& group, const std::string& userId) {
    Guard lock(FLock);
    const bool force = ForceFirstChange();
    for (Select("Users", {{"GroupName", group}, {"UserId", userId}}); !Query().Eof();
         Query().Next()) {
        if (IsMarkedToChange(Query()) || (force && IsInitialPassword(Query()))) return true;
    }
    return false;
}

// Works in two stages: accounts are read and passwords drawn under the lock, then the hashing runs
// after this function's lock is released, so that slow work does not hold up other callers.
// Nothing is stored here; GiveCardPasswords() writes the plan.
CardPlan TZavuDiskDb::PlanCards(const std::string& group, const std::vector<std::string>& names,
                                bool all) {
    CardPlan plan;
    std::vector<std::string> passwords;
    {
        Guard lock(FLock);
        std::vector<CardAccount> found;
        std::vector<bool> systemGiven;
        for (Select("Users", {{"GroupName", group}}); !Query().Eof(); Query().Next()) {
            const SqlQuery& q = Query();
            CardAccount account;
            account.id = q.FieldByName("Id").AsInteger();
            account.userId = q.FieldByName("UserId").AsString();
            account.userName = q.FieldByName("UserName").AsString();
            // A NULL password leaves previous unset, which is different from an empty string;
            // GiveCardPasswords() then leaves the password out of its match.
            if (!q.FieldByName("PassWord").IsNull())
                account.previous = q.FieldByName("PassWord").AsString();
            // Runs parallel to found: entry i of both belongs to the same account.
            systemGiven.push_back(IsInitialPassword(q) || IsMarkedToChange(q));
            found.push_back(std::move(account));
        }
        Query().Close();
        std::vector<std::size_t> chosen;
        if (names.empty()) {
            for (std::size_t i = 0; i < found.size(); ++i) chosen.push_back(i);
        }
        // A name may fit several accounts, and all of them are taken. If "A" belongs to accounts 0
        // and 2 and nobody is called "B", the names A, A, B give chosen {0, 2} and unknown {"B"}.
        for (const std::string& name : names) {
            bool known = false;
            for (std::size_t i = 0; i < found.size(); ++i) {
                if (found[i].userName != name) continue;
                known = true;
                // Each index may appear only once, because the loop below moves found[i] out and a
                // second visit would find an emptied account.
                if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
            }
            if (!known &&
                std::find(plan.unknown.begin(), plan.unknown.end(), name) == plan.unknown.end())
                plan.unknown.push_back(name);
        }
        for (std::size_t i : chosen) {
            // With no names and all false, a password somebody chose for themselves is left alone.
            // That account still enters the plan, with an empty password that the later steps take
            // as "do not change".
            if (all || !names.empty() || systemGiven[i])
                found[i].password = RandomDigits(kCardPasswordDigits);
            plan.accounts.push_back(std::move(found[i]));
        }
    }
    for (const CardAccount& account : plan.accounts) {
        if (!account.password.empty()) passwords.push_back(account.password);
    }
    std::vector<std::string> hashes = HashAllGated(passwords);
    std::size_t next = 0;
    // Hashes are handed out in the order the passwords were collected, skipping the same accounts.
    // If the second of three has no password, hashes[0] goes to the first and hashes[1] to the
    // third.
    for (CardAccount& account : plan.accounts) {
        if (!account.password.empty()) account.hash = std::move(hashes[next++]);
    }
    return plan;
}

// All or nothing: either every new password in the plan is stored or none is. False means that an
// account no longer matches the plan, so the caller needs a new plan before printing cards from
// it.
bool TZavuDiskDb::GiveCardPasswords(const CardPlan& plan) {
    Guard lock(FLock);
    auto& connection = Connection();
    connection.StartTransaction();
    try {
        for (const CardAccount& account : plan.accounts) {
            if (account.password.empty()) continue;
            std::vector<std::string> names;
            std::vector<SqlValue> values;
            AddPasswordColumns(account.hash, false, true, names, values);
            Where where{{"Id", account.id}};
            // A NULL password cannot be compared with "="; such a row is
            // only ever set by an administrator's hand.
            if (account.previous) where.emplace_back("PassWord", *account.previous);
            Update("Users", names, values, where);
            // No row matched, so the account was removed or its password changed after PlanCards()
            // read it. The rollback also takes back the accounts already updated in this loop.
            if (RowsAffected() == 0) {
                connection.Rollback();
                return false;
            }
        }
    } catch (...) {
        connection.Rollback();
        throw;
    }
    connection.Commit();
    return true;
}

}  // namespace zavu
