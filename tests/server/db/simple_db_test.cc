/*
 * Exercises TSimpleDb against real database files, from creating and opening them to queries,
 * changes, errors and transactions. The fixture gives each of its tests a fresh People table,
 * while the SimpleDbOpen tests work on files of their own. Rows go in through Insert and come back
 * through Select, which returns the row count and leaves the rows to be read through Query(). That
 * result is shared state: the next statement on the same object discards it, so fields have to be
 * read before another one runs.
 */
#include "server/db/simple_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "db_test_util.h"

namespace zavu {
namespace {

using testing::TempDir;

class SimpleDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file has to be created first, because the constructor opens existing files only and
        // throws DbError for a missing one.
        path = dir.File("t.db");
        TSimpleDb::CreateFile(path,
                              "CREATE TABLE People (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "Name TEXT, Class TEXT, Age INTEGER)");
        db = std::make_unique<TSimpleDb>(path);
    }

    // Runs its own Select, so it replaces any result the caller was still reading.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        db->Select("People");
        for (auto& q = db->Query(); !q.Eof(); q.Next()) {
            names.push_back(q.FieldByName("Name").AsString());
        }
        return names;
    }

    // Declared before db because members are destroyed in reverse order: the database object is
    // gone before the TempDir destructor runs.
    TempDir dir;
    std::string path;
    std::unique_ptr<TSimpleDb> db;
};

TEST_F(SimpleDbTest, TextValuesRoundTripUnchanged) {
    const std::string values[] = {
        "O'Neil",
        "two  spaces ",
        " leading",
        "''",
        "x' or '1'='1",
        "Robert'); DROP TABLE People;--",
        "\"double\" \\back\\ %s ?",
        "张三",
        "",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        // Starting from an empty table makes both counts of 1 below refer to this value's row
        // alone.
        db->DeleteAll("People");
        db->Insert("People", {"Name", "Class"}, {value, std::string("7A")});
        // The value is also usable as a where-condition value.
        ASSERT_EQ(db->Select("People", {{"Name", value}, {"Class", std::string("7A")}}), 1);
        EXPECT_EQ(db->Query().FieldByName("Name").AsString(), value);
        // Still one row without a condition: neither the insert nor the lookup ran any part of the
        // value as SQL.
        EXPECT_EQ(db->Select("People"), 1);
    }
}

// Pasted into the statement, the first value would give Name='x' or '1'='1' and match both rows,
// and the second would delete both. As plain values they equal no stored name, so Select returns 0
// and Ann and Bob remain.
TEST_F(SimpleDbTest, SqlLookingConditionMatchesNothing) {
    db->Insert("People", {"Name"}, {std::string("Ann")});
    db->Insert("People", {"Name"}, {std::string("Bob")});
    EXPECT_EQ(db->Select("People", {{"Name", std::string("x' or '1'='1")}}), 0);
    db->Delete("People", {{"Name", std::string("Ann' or 1=1 --")}});
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(SimpleDbTest, SelectWithoutRowsIsAtEndAtOnce) {
    EXPECT_EQ(db->Select("People"), 0);
    EXPECT_TRUE(db->Query().Eof());
    EXPECT_EQ(db->Select("People", {{"Name", std::string("nobody")}}), 0);
    EXPECT_TRUE(db->Query().Eof());
    // The column exists, but with no current row there is nothing to read, so this throws instead
    // of giving an empty field.
    EXPECT_THROW(db->Query().FieldByName("Name"), DbError);
}

// Select reports its count up front, while Names() steps to the end; both must arrive at 3. The
// names are inserted out of alphabetical order so that a sorted result would show.
TEST_F(SimpleDbTest, SelectCountMatchesRowsSteppedThroughInTableOrder) {
    for (const char* name : {"c", "a", "b"}) db->Insert("People", {"Name"}, {std::string(name)});
    EXPECT_EQ(db->Select("People"), 3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(SimpleDbTest, FieldsReadNullAsEmptyAndZero) {
    db->Insert("People", {"Name"}, {nullptr});
    ASSERT_EQ(db->Select("People"), 1);
    auto& q = db->Query();
    EXPECT_TRUE(q.FieldByName("name").IsNull());  // column names ignore case
    EXPECT_EQ(q.FieldByName("Name").AsString(), "");
    // Age was not given in the Insert, so it is NULL as well and reads as 0.
    EXPECT_EQ(q.FieldByName("AGE").AsInteger(), 0);
    EXPECT_THROW(q.FieldByName("Missing"), DbError);
}

TEST_F(SimpleDbTest, IntegerFieldsReadAsTextAndBack) {
    db->Insert("People", {"Name", "Age"}, {std::string("12"), std::int64_t{13}});
    ASSERT_EQ(db->Select("People"), 1);
    auto& q = db->Query();
    EXPECT_EQ(q.FieldByName("Age").AsString(), "13");
    EXPECT_EQ(q.FieldByName("Name").AsInteger(), 12);
    // Without a condition this changes the only row. Text that is not a number must then throw, so
    // that it cannot be mistaken for a stored 0.
    db->Update("People", {"Name"}, {std::string("twelve")});
    ASSERT_EQ(db->Select("People"), 1);
    EXPECT_THROW(db->Query().FieldByName("Name").AsInteger(), DbError);
}

TEST_F(SimpleDbTest, UpdateWithoutConditionChangesEveryRow) {
    for (const char* name : {"a", "b", "c"}) db->Insert("People", {"Name"}, {std::string(name)});
    db->Update("People", {"Class", "Age"}, {std::string("7B"), std::int64_t{9}});
    // Conditions are joined by "and", so a count of 3 shows that both columns were set in each
    // row.
    EXPECT_EQ(db->Select("People", {{"Class", std::string("7B")}, {"Age", std::int64_t{9}}}), 3);
}

TEST_F(SimpleDbTest, UpdateAndDeleteWithConditionTouchOnlyMatches) {
    for (const char* name : {"a", "b", "c"}) db->Insert("People", {"Name"}, {std::string(name)});
    db->Update("People", {"Class"}, {std::string("7C")}, {{"Name", std::string("b")}});
    EXPECT_EQ(db->RowsAffected(), 1);
    EXPECT_EQ(db->Select("People", {{"Class", std::string("7C")}}), 1);
    db->Delete("People", {{"Name", std::string("a")}});
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "c"}));
    db->DeleteAll("People");
    EXPECT_EQ(db->Select("People"), 0);
}

// The row found by Select is still unread when the second Insert runs, yet Query() is at its end
// afterwards. A loop over a result therefore must not run statements on the same object.
TEST_F(SimpleDbTest, FurtherStatementDiscardsEarlierRows) {
    db->Insert("People", {"Name"}, {std::string("a")});
    ASSERT_EQ(db->Select("People"), 1);
    db->Insert("People", {"Name"}, {std::string("b")});
    EXPECT_TRUE(db->Query().Eof());
}

TEST_F(SimpleDbTest, SqlErrorCarriesSqliteMessageAndConnectionStaysUsable) {
    try {
        db->Select("Nowhere");
        // Reached only if Select did not throw; it records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no such table: Nowhere"), std::string::npos);
    }
    EXPECT_THROW(db->Insert("People", {"NoColumn"}, {std::string("x")}), DbError);
    db->Insert("People", {"Name"}, {std::string("after")});
    EXPECT_EQ(Names(), (std::vector<std::string>{"after"}));
}

// SQL parameters can stand for values but not for table or column names, so names are checked
// before use. A refusal is std::invalid_argument, distinct from the DbError that SQLite's own
// errors give.
TEST_F(SimpleDbTest, NamesMustBePlainIdentifiers) {
    EXPECT_THROW(db->Select("People; drop table People"), std::invalid_argument);
    EXPECT_THROW(db->Select("People", {{"Name=1 or Name", std::string("x")}}),
                 std::invalid_argument);
    // Two columns with one value: the lists must have the same length.
    EXPECT_THROW(db->Insert("People", {"Name", "Class"}, {std::string("x")}),
                 std::invalid_argument);
    // An empty condition list is refused, so a list left empty by mistake cannot clear the table;
    // DeleteAll is the explicit way.
    EXPECT_THROW(db->Delete("People", {}), std::invalid_argument);
}

TEST_F(SimpleDbTest, TransactionCommitAndRollback) {
    // The transaction is opened on the connection that db itself uses, so the Inserts made through
    // db belong to it.
    auto& connection = db->Connection();
    connection.StartTransaction();
    EXPECT_TRUE(connection.InTransaction());
    db->Insert("People", {"Name"}, {std::string("kept")});
    connection.Commit();
    connection.StartTransaction();
    db->Insert("People", {"Name"}, {std::string("dropped")});
    connection.Rollback();
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
}

TEST(SimpleDbOpen, MissingFileFailsAndIsNotCreated) {
    TempDir dir;
    const std::string path = dir.File("absent.db");
    EXPECT_THROW(TSimpleDb db(path), DbError);
    // SQLite's default open mode would create an empty database here, and a mistyped path would go
    // unnoticed.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THROW(TSimpleDb db(dir.File("no/such/folder/x.db")), DbError);
}

TEST(SimpleDbOpen, CreateFileRefusesExistingFileAndCleansUpOnBadSchema) {
    TempDir dir;
    const std::string path = dir.File("x.db");
    { std::ofstream(path) << "keep me"; }
    EXPECT_THROW(TSimpleDb::CreateFile(path, "CREATE TABLE a (b)"), DbError);
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");

    const std::string bad = dir.File("sub/bad.db");
    EXPECT_THROW(TSimpleDb::CreateFile(bad, "CREATE TABLE oops ("), DbError);
    // A leftover file would also block the next attempt, since CreateFile refuses a path that
    // exists.
    EXPECT_FALSE(std::filesystem::exists(bad));
}

// Accounts and password hashes are in it: no other local user reads it,
// whatever the umask.
TEST(SimpleDbOpen, ANewFileIsTheOwnersAlone) {
    TempDir dir;
    const std::string path = dir.File("own.db");
    // With a mask of 0 no permission bits are taken away, so the 0600 found below must come from
    // CreateFile itself. The mask belongs to the whole process and is put back before the
    // assertions, which may leave the test early.
    const mode_t old = ::umask(0);
    TSimpleDb::CreateFile(path, "CREATE TABLE a (b)");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zavu
