// TSimpleDb: the server's only gateway to its SQLite file. It turns a table
// name, column names and values into select/insert/update/delete statements
// and runs them on one connection; a Select leaves its rows in Query().
//
// Values always travel as bound parameters ("?"); table and column names come
// only from our own code and are checked to be plain identifiers.
//
// Not thread-safe: one connection and one shared query. TZavuDiskDb
// serialises all use with its lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zavu {

// Any SQLite failure: the message is SQLite's own, the code its result code.
class DbError : public std::runtime_error {
  public:
    explicit DbError(const std::string& message, int code = SQLITE_ERROR)
        : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

  private:
    int code_;
};

// A value bound to a "?" place: NULL, an integer or a text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// A where-condition: (column, value) pairs joined by "and", each "column=?".
using Where = std::vector<std::pair<std::string, SqlValue>>;

// One column of the query's current row.
class Field {
  public:
    using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

    Field(std::string_view name, const Cell* cell) : name_(name), cell_(cell) {}

    bool IsNull() const;
    // NULL reads as empty text.
    std::string AsString() const;
    // NULL reads as 0; a text that is not a whole number throws DbError.
    std::int64_t AsInteger() const;

  private:
    std::string_view name_;
    const Cell* cell_;
};

// The result of the last Select, read completely into memory; any further
// statement on the same TSimpleDb discards it.
class SqlQuery {
  public:
    bool Eof() const { return row_ >= rows_.size(); }
    void Next();
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    // Column names match ignoring ASCII case, as SQLite's do. Throws DbError
    // for an unknown column or when there is no current row.
    Field FieldByName(std::string_view name) const;
    bool HasField(std::string_view name) const;
    void Close();

  private:
    friend class TSimpleDb;
    std::optional<std::size_t> FindColumn(std::string_view name) const;

    std::vector<std::string> columns_;
    std::vector<std::vector<Field::Cell>> rows_;
    std::size_t row_ = 0;
};

// The one connection; transactions are started on it directly.
class SqlConnection {
  public:
    SqlConnection() = default;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    ~SqlConnection();

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;
    sqlite3* Handle() const { return db_; }

  private:
    friend class TSimpleDb;
    void Exec(const char* sql);

    sqlite3* db_ = nullptr;
};

class TSimpleDb {
  public:
    // Opens an existing database file for reading and writing. Never creates
    // a file: a missing file throws DbError and leaves nothing behind.
    explicit TSimpleDb(std::string DbFileName);
    TSimpleDb(const TSimpleDb&) = delete;
    TSimpleDb& operator=(const TSimpleDb&) = delete;
    virtual ~TSimpleDb();

    // Creates a new, empty database file (parent folders included) and runs
    // schemaSql on it. Throws when the file already exists; a failure leaves
    // no file behind.
    static void CreateFile(const std::string& DbFileName, const std::string& schemaSql);

    const std::string& Filename() const { return FFileName; }
    SqlConnection& Connection() { return FConnection; }
    SqlQuery& Query() { return FQuery; }
    const SqlQuery& Query() const { return FQuery; }

    // "select * from T" / "select * from T where a=? and b=?". Returns the
    // row count; the query is left on the first row.
    int Select(std::string_view TableName);
    int Select(std::string_view TableName, const Where& WhereCondition);
    // "insert into T (a,b) values (?,?);"
    void Insert(std::string_view TableName, const std::vector<std::string>& FieldName,
                const std::vector<SqlValue>& Value);
    // "update T SET a=?,b=?;" changes every row.
    void Update(std::string_view TableName, const std::vector<std::string>& FieldName,
                const std::vector<SqlValue>& Value);
    // "update T SET a=?,b=? WHERE c=? and d=?;"
    void Update(std::string_view TableName, const std::vector<std::string>& FieldName,
                const std::vector<SqlValue>& Value, const Where& WhereCondition);
    // "delete FROM T WHERE a=? and b=?;"
    void Delete(std::string_view TableName, const Where& WhereCondition);
    // "delete FROM T;"
    void DeleteAll(std::string_view TableName);

    // Rows changed by the last Insert/Update/Delete.
    int RowsAffected() const;

  protected:
    virtual void CreateQuery();
    // Runs fixed statement text written in our own code (schema changes).
    void ExecSql(const std::string& sql);
    bool TableExists(std::string_view TableName);
    bool ColumnExists(std::string_view TableName, std::string_view ColumnName);
    // SQLite's data_version of this connection: it changes when another
    // connection (another process) commits, never for this one's own writes.
    std::int64_t DataVersion();

  private:
    void Run(const std::string& sql, const std::vector<const SqlValue*>& params, bool select);

    // Constant after construction.
    const std::string FFileName;
    SqlConnection FConnection;
    SqlQuery FQuery;
};

}  // namespace zavu
