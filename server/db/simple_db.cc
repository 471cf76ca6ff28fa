/*
 * Builds SQL text from table names, column names and values, runs it on one SQLite connection and
 * keeps the rows of the last select in memory. Select, Insert, Update and Delete assemble the text
 * and a parameter list; Run prepares, binds and steps the statement, then replaces the shared
 * result. Run and ExecSql clear that result first, so rows must be read before the next statement.
 * Values are bound by position, so the parameter list must follow the order of the "?" marks.
 * SQLite failures surface as DbError, malformed arguments as std::invalid_argument.
 */
#include "server/db/simple_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace zavu {

namespace {

struct StmtCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

[[noreturn]] void ThrowDb(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(msg ? msg : sqlite3_errstr(rc), rc);
}

// Folds only A to Z; other bytes, such as those of UTF-8 text, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Table and column names are spliced into the statement text, so they must be
// plain identifiers; anything else is a programming error.
const std::string& Ident(const std::string& name) {
    // A leading digit is refused: "_a1" passes, "1a" does not, nor does an empty name.
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) {
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_');
    }
    if (!ok) throw std::invalid_argument("not an SQL identifier: " + name);
    return name;
}

// Returns by value because the checked string is a temporary; a reference to it would dangle.
std::string Ident(std::string_view name) { return Ident(std::string(name)); }

// "a,b,c"
std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += item + ",";
    if (!out.empty()) out.pop_back();
    return out;
}

// "a=?,b=?"
std::string JoinAssignments(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += Ident(name) + "=?,";
    if (!out.empty()) out.pop_back();
    return out;
}

// "a=? and b=?"
std::string JoinWhere(const Where& where) {
    // Thrown while the statement text is still being built, so nothing runs and the previous
    // result stays. A NULL value in a condition matches no row, since "=" with NULL is never true
    // in SQL.
    if (where.empty()) throw std::invalid_argument("empty where-condition");
    std::string out;
    for (const auto& [column, value] : where) {
        if (!out.empty()) out += " and ";
        out += Ident(column) + "=?";
    }
    return out;
}

// Empty lists are refused too, as SQLite accepts neither "()" as a column list nor a SET without
// assignments.
void CheckSameLength(const std::vector<std::string>& names, const std::vector<SqlValue>& values) {
    if (names.empty() || names.size() != values.size()) {
        throw std::invalid_argument("column and value lists differ in length");
    }
}

}  // namespace

// ---- Field ----

bool Field::IsNull() const { return std::holds_alternative<std::monostate>(*cell_); }

std::string Field::AsString() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else {
                // to_chars writes the shortest text that reads back as the same double, whatever
                // the locale: 0.1 gives "0.1" and 2.0 gives "2". That needs at most 24 characters,
                // so the buffer suffices.
                char buf[32];
                auto res = std::to_chars(buf, buf + sizeof buf, v);
                return std::string(buf, res.ptr);
            }
        },
        *cell_);
}

std::int64_t Field::AsInteger() const {
    if (IsNull()) return 0;
    if (auto* i = std::get_if<std::int64_t>(cell_)) return *i;
    // Cuts toward zero: 2.9 reads as 2 and -2.9 as -2.
    if (auto* d = std::get_if<double>(cell_)) return static_cast<std::int64_t>(std::trunc(*d));
    const std::string& text = std::get<std::string>(*cell_);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end pointer must be
    // checked as well: "12a" parses 12 but is refused. Text beyond 64 bits is refused through ec.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        throw DbError("column " + std::string(name_) + ": '" + text + "' is not an integer",
                      SQLITE_MISMATCH);
    }
    return value;
}

// ---- SqlQuery ----

void SqlQuery::Next() {
    if (!Eof()) ++row_;
}

std::optional<std::size_t> SqlQuery::FindColumn(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (EqualsNoCase(columns_[i], name)) return i;
    }
    return std::nullopt;
}

bool SqlQuery::HasField(std::string_view name) const { return FindColumn(name).has_value(); }

// The column is looked up before the row, so an unknown name is reported even for an empty result.
// The returned Field points into columns_ and rows_: it survives Next, but not Close or another
// statement.
Field SqlQuery::FieldByName(std::string_view name) const {
    auto column = FindColumn(name);
    if (!column) throw DbError("no such column: " + std::string(name));
    if (Eof()) throw DbError("no current row to read " + std::string(name));
    return Field(columns_[*column], &rows_[row_][*column]);
}

void SqlQuery::Close() {
    columns_.clear();
    rows_.clear();
    row_ = 0;
}

// ---- SqlConnection ----

SqlConnection::~SqlConnection() {
    if (db_) sqlite3_close_v2(db_);
}

void SqlConnection::Exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before sqlite3_free releases SQLite's buffer.
        std::string message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw DbError(message, rc);
    }
}

void SqlConnection::StartTransaction() { Exec("begin transaction"); }
void SqlConnection::Commit() { Exec("commit"); }
void SqlConnection::Rollback() { Exec("rollback"); }
// SQLite leaves autocommit mode at "begin" and returns to it at commit or rollback, including a
// rollback it makes itself after certain errors, so no flag of our own can go out of step.
bool SqlConnection::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// ---- TSimpleDb ----

TSimpleDb::TSimpleDb(std::string DbFileName) : FFileName(std::move(DbFileName)) { CreateQuery(); }

TSimpleDb::~TSimpleDb() = default;

// Called from the constructor, where a virtual call reaches this version and not an override in a
// derived class.
void TSimpleDb::CreateQuery() {
    // Read-write without CREATE: a missing file is an error, never a new file.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(FFileName.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed. db_ is set only on success, so the destructor does not close the same handle
        // again.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbError(FFileName + ": " + message, rc);
    }
    FConnection.db_ = db;
    // Waits up to 5000 ms for a lock held by another connection before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
}

// Works in steps that each stop on failure: check, make folders, make the empty file, run the
// schema. Once the file has been made here, a later SQLite failure removes it again.
void TSimpleDb::CreateFile(const std::string& DbFileName, const std::string& schemaSql) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(DbFileName, ec)) throw DbError(DbFileName + ": database file already exists");
    fs::path parent = fs::path(DbFileName).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) throw DbError(parent.string() + ": " + ec.message(), SQLITE_CANTOPEN);
    }
    // Made here, empty, so that it is the owner's alone from the start
    // (SQLite would make it readable by all; its journals take this mode).
    const int fd = ::open(DbFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL fails if the file appeared after the exists check, so the clean-up below can never
    // delete a file somebody else made.
    if (fd < 0) throw DbError(DbFileName + ": " + std::strerror(errno), SQLITE_CANTOPEN);
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(DbFileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    std::string message;
    if (rc == SQLITE_OK) {
        char* err = nullptr;
        // One transaction makes the schema all or nothing, so schemaSql must not begin or commit
        // on its own. The added ";" lets it end with or without one.
        rc = sqlite3_exec(db, ("begin;" + schemaSql + ";commit;").c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
    } else {
        message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    // Closed before the files are removed; closing also rolls back a transaction left open by a
    // failed schema. A null handle is ignored.
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        fs::remove(DbFileName, ec);
        fs::remove(DbFileName + "-journal", ec);
        throw DbError(DbFileName + ": " + message, rc);
    }
}

// Each params entry is only borrowed, so the values must outlive the call. With select false any
// rows are stepped over and the query stays empty.
void TSimpleDb::Run(const std::string& sql, const std::vector<const SqlValue*>& params,
                    bool select) {
    // Any statement discards the previous result.
    FQuery.Close();
    sqlite3* db = FConnection.db_;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    // Owns the statement from here on, so every throw below finalizes it.
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) ThrowDb(db, rc);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers the "?" places from 1, so params[0] goes to place 1.
        int index = static_cast<int>(i + 1);
        const SqlValue& value = *params[i];
        if (auto* text = std::get_if<std::string>(&value)) {
            // The length is passed explicitly, so a zero byte does not end the text, and
            // SQLITE_TRANSIENT makes SQLite keep its own copy.
            rc = sqlite3_bind_text64(raw, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if (auto* number = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(raw, index, *number);
        } else {
            rc = sqlite3_bind_null(raw, index);
        }
        if (rc != SQLITE_OK) ThrowDb(db, rc);
    }

    SqlQuery result;
    if (select) {
        int columns = sqlite3_column_count(raw);
        // Names come from the statement, not from a row, so HasField also works on a result
        // without rows.
        for (int c = 0; c < columns; ++c) result.columns_.emplace_back(sqlite3_column_name(raw, c));
    }
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (!select) continue;
        auto& row = result.rows_.emplace_back();
        row.reserve(result.columns_.size());
        for (int c = 0; c < static_cast<int>(result.columns_.size()); ++c) {
            switch (sqlite3_column_type(raw, c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(raw, c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back(std::monostate{});
                    break;
                default: {
                    // Blobs land here too and are kept as their raw bytes. The text must be
                    // fetched before the byte count, because the fetch may convert the value and
                    // change its length; an empty blob gives a null pointer.
                    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                    row.emplace_back(std::string(
                        text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
                }
            }
        }
    }
    // Constraint violations and lock timeouts typically show up while stepping, so anything but
    // SQLITE_DONE is an error.
    if (rc != SQLITE_DONE) ThrowDb(db, rc);
    // Stored only after the last row was read: a select that fails midway leaves an empty query,
    // never a partial one.
    if (select) FQuery = std::move(result);
}

int TSimpleDb::Select(std::string_view TableName) {
    Run("select * from " + Ident(TableName), {}, true);
    return FQuery.RecordCount();
}

int TSimpleDb::Select(std::string_view TableName, const Where& WhereCondition) {
    std::vector<const SqlValue*> params;
    // Same order as JoinWhere writes its "?" marks.
    for (const auto& item : WhereCondition) params.push_back(&item.second);
    Run("select * from " + Ident(TableName) + " where " + JoinWhere(WhereCondition), params, true);
    return FQuery.RecordCount();
}

void TSimpleDb::Insert(std::string_view TableName, const std::vector<std::string>& FieldName,
                       const std::vector<SqlValue>& Value) {
    CheckSameLength(FieldName, Value);
    std::vector<std::string> names;
    std::vector<std::string> marks;
    std::vector<const SqlValue*> params;
    // Names, marks and parameters grow in step: columns a and b give "(a,b) values (?,?)" with two
    // parameters.
    for (std::size_t i = 0; i < FieldName.size(); ++i) {
        names.push_back(Ident(FieldName[i]));
        marks.emplace_back("?");
        params.push_back(&Value[i]);
    }
    Run("insert into " + Ident(TableName) + " (" + JoinList(names) + ") values (" +
            JoinList(marks) + ");",
        params, false);
}

void TSimpleDb::Update(std::string_view TableName, const std::vector<std::string>& FieldName,
                       const std::vector<SqlValue>& Value) {
    CheckSameLength(FieldName, Value);
    std::vector<const SqlValue*> params;
    for (const auto& value : Value) params.push_back(&value);
    Run("update " + Ident(TableName) + " SET " + JoinAssignments(FieldName) + ";", params, false);
}

void TSimpleDb::Update(std::string_view TableName, const std::vector<std::string>& FieldName,
                       const std::vector<SqlValue>& Value, const Where& WhereCondition) {
    CheckSameLength(FieldName, Value);
    std::vector<const SqlValue*> params;
    for (const auto& value : Value) params.push_back(&value);
    // The SET values come first because their marks stand first: setting a=1, b=2 where c=3 binds
    // 1, 2, 3.
    for (const auto& item : WhereCondition) params.push_back(&item.second);
    Run("update " + Ident(TableName) + " SET " + JoinAssignments(FieldName) + " WHERE " +
            JoinWhere(WhereCondition) + ";",
        params, false);
}

void TSimpleDb::Delete(std::string_view TableName, const Where& WhereCondition) {
    std::vector<const SqlValue*> params;
    for (const auto& item : WhereCondition) params.push_back(&item.second);
    Run("delete FROM " + Ident(TableName) + " WHERE " + JoinWhere(WhereCondition) + ";", params,
        false);
}

void TSimpleDb::DeleteAll(std::string_view TableName) {
    Run("delete FROM " + Ident(TableName) + ";", {}, false);
}

// Selects and schema statements do not change this count, so it still refers to the last insert,
// update or delete.
int TSimpleDb::RowsAffected() const { return sqlite3_changes(FConnection.db_); }

void TSimpleDb::ExecSql(const std::string& sql) {
    FQuery.Close();
    FConnection.Exec(sql.c_str());
}

// The number only means something compared with an earlier one from this same connection. Reading
// it discards the current result, so it must not be called while rows are being walked.
std::int64_t TSimpleDb::DataVersion() {
    Run("pragma data_version", {}, true);
    const std::int64_t version = FQuery.FieldByName("data_version").AsInteger();
    FQuery.Close();
    return version;
}

bool TSimpleDb::TableExists(std::string_view TableName) {
    // Here the table name is a value and is bound, so it needs no Ident check; "collate nocase"
    // follows SQLite's own name matching. Views do not count.
    SqlValue name = std::string(TableName);
    Run("select name from sqlite_master where type='table' and name=? collate nocase", {&name},
        true);
    bool found = FQuery.RecordCount() > 0;
    FQuery.Close();
    return found;
}

bool TSimpleDb::ColumnExists(std::string_view TableName, std::string_view ColumnName) {
    Run("pragma table_info(" + Ident(TableName) + ")", {}, true);
    bool found = false;
    for (; !FQuery.Eof(); FQuery.Next()) {
        if (EqualsNoCase(FQuery.FieldByName("name").AsString(), ColumnName)) found = true;
    }
    FQuery.Close();
    return found;
}

}  // namespace zavu
