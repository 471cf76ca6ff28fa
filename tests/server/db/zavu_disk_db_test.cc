// Accounts, classes, settings, Config and the database file itself.
#include "server/db/zavu_disk_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db_test_util.h"
#include "server/db/folder_name.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FastOptions;
using testing::StoreTest;
using testing::TempDir;
using Names = std::vector<std::string>;

// Reads a table's CREATE statement over its own read-only connection, so the result is what stands
// in the file, not what the store object remembers. An unknown name yields no row and therefore an
// empty string, which is how the first test below tells that a table is absent.
std::string TableSql(const std::string& dbPath, const std::string& table) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "select sql from sqlite_master where name=?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::string sql;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        // The text belongs to the statement and dies with sqlite3_finalize, so it is copied into
        // the string first.
        sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // The statement has to go before the connection: sqlite3_close refuses to close a handle that
    // still has unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return sql;
}

// Builds a database file without going through TZavuDiskDb, so that tests can have tables
// CreateDatabase would not lay out this way. It returns void because the ASSERT macros need that;
// a failing one leaves this helper, not the calling test.
void MakeRawDb(const std::string& path, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    // sqlite3_exec runs several statements separated by ";", which lets callers pass schema and
    // INSERTs as one concatenated string.
    ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
}

// Has neither TimeTable nor Config. Used alone it gives a file the store refuses; with kTimeTable
// appended it gives an old database that opens.
const char* kLegacySchema =
    "CREATE TABLE Users (Id INTEGER PRIMARY KEY AUTOINCREMENT, UserId TEXT, UserName TEXT, "
    "PassWord TEXT, GroupName TEXT);"
    "CREATE TABLE Groups (GroupName TEXT);"
    "CREATE TABLE Setting (RootPath TEXT, PublicPath TEXT, GroupList INTEGER, "
    "UserList INTEGER, AutoRun INTEGER);";
// Compared character by character with what the file holds, so brackets, line breaks and spacing
// all matter. The closing ";" lets it be joined with other statements in MakeRawDb.
const char* kTimeTable =
    "CREATE TABLE [TimeTable]\n(\n[Id] INTEGER PRIMARY KEY AUTOINCREMENT,\n[Week] INTEGER,\n"
    "[BeginTime] DATETIME,\n[EndTime] DATETIME,\n[GroupName] VARCHAR(36),\n"
    "[ServerIP] VARCHAR(36),\n[ServerPort] INTEGER\n);";

// ---- the file ----

TEST_F(StoreTest, NewDatabaseHoldsTheTablesAndExactTimeTableDefinition) {
    // sqlite_master keeps the definition without its final ";".
    std::string definition = kTimeTable;
    definition.pop_back();
    EXPECT_EQ(TableSql(path, "TimeTable"), definition);
    for (const char* table : {"Users", "Groups", "Setting", "Config"}) {
        EXPECT_FALSE(TableSql(path, table).empty()) << table;
    }
    // A fresh file answers with these defaults. Later tests build on them, above all on 750284 as
    // the password that counts as initial.
    EXPECT_EQ(db->InitialPassword(), "750284");
    EXPECT_EQ(db->TipPictureUrl(), "");
    EXPECT_EQ(db->CodePage(), 936);
    EXPECT_EQ(db->Port(), 18783);
    EXPECT_EQ(db->CommandTimeOut(), 30);
    // The fixture's file is already at this path, so creating must fail instead of overwriting it.
    EXPECT_THROW(TZavuDiskDb::CreateDatabase(path), DbError);
}

TEST(StoreFile, OpeningProblemsGiveClearErrors) {
    TempDir dir;
    const std::string missing = dir.File("missing.db");
    EXPECT_THROW(TZavuDiskDb db(missing), DbError);
    // SQLite's plain open would create a missing file. The constructor must not, or a mistyped
    // path would leave an empty database behind.
    EXPECT_FALSE(fs::exists(missing));

    const std::string text = dir.File("notes.db");
    const std::string content = "this is not a database, just some text that is long enough\n";
    { std::ofstream(text) << content; }
    // Caught by hand because the message is checked as well as the type; FAIL() ends the test if
    // the constructor lets the file through.
    try {
        TZavuDiskDb db(text);
        FAIL() << "opened a text file";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("not a zavuDisk database"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(fs::file_size(text), content.size());  // left as it was

    const std::string partial = dir.File("partial.db");
    // Users, Groups and Setting are there but TimeTable is not. A missing TimeTable is an error,
    // while a missing Config is tolerated, as the next test shows.
    MakeRawDb(partial, kLegacySchema);
    try {
        TZavuDiskDb db(partial);
        FAIL() << "opened a database without TimeTable";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no table TimeTable"), std::string::npos) << e.what();
    }
}

TEST(StoreFile, OldDatabaseOpensWithDefaultsAndKeepsPlainPasswords) {
    TempDir dir;
    const std::string path = dir.File("old.db");
    // Stored passwords are plain text here. Tom's equals the default initial password and Ann's
    // does not, which is what the two flags below tell apart.
    MakeRawDb(path, std::string(kLegacySchema) + kTimeTable +
                        "INSERT INTO Users (UserId, UserName, PassWord, GroupName) VALUES "
                        "('tom', 'Tom', '750284', '7A'), ('ann', 'Ann', 'secret', '7A');");
    auto clock = std::make_shared<FakeClock>();
    TZavuDiskDb db(path, FastOptions(clock));
    EXPECT_EQ(db.InitialPassword(), "750284");
    EXPECT_EQ(db.Port(), 18783);
    EXPECT_EQ(db.CommandTimeOut(), 30);
    auto users = db.Users("7A");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(users[0].hasInitialPassword);
    EXPECT_FALSE(users[1].hasInitialPassword);
    // The old file came without Config, so storing a port must work there too. The second store
    // reads the value through its own connection, which shows it reached the file and not just
    // this object.
    db.SetPort(20000);
    EXPECT_EQ(TZavuDiskDb(path, FastOptions(clock)).Port(), 20000);
}

// Card passwords on a database from before the mark: the column is added,
// a plain initial password counts as one the system gave, and a password
// changed between the plan and the storing wins over the card.
TEST(StoreFile, CardPasswordsOnAnOldDatabase) {
    TempDir dir;
    const std::string path = dir.File("old.db");
    MakeRawDb(path, std::string(kLegacySchema) + kTimeTable +
                        "INSERT INTO Users (UserId, UserName, PassWord, GroupName) VALUES "
                        "('tom', 'Tom', '750284', '7A'), ('ann', 'Ann', 'secret', '7A');");
    auto clock = std::make_shared<FakeClock>();
    TZavuDiskDb db(path, FastOptions(clock));
    db.SetStopTimeTable(true);

    // An empty name list stands for the whole class. With false as the last argument a password
    // the student chose is left alone: Ann's entry comes back with an empty password, while Tom,
    // still on 750284, gets a new one. With true, as further down, Ann is planned for too.
    CardPlan plan = db.PlanCards("7A", {}, false);
    ASSERT_EQ(plan.accounts.size(), 2u);
    EXPECT_EQ(plan.accounts[1].password, "");  // Ann chose hers
    const std::string card = plan.accounts[0].password;
    // The length is asserted first because find_first_not_of also gives npos on an empty string,
    // so the digits check alone would let an empty card pass.
    ASSERT_EQ(card.size(), TZavuDiskDb::kCardPasswordDigits);
    EXPECT_EQ(card.find_first_not_of("0123456789"), std::string::npos);
    // Storing the plan replaces Tom's password, so 750284 stops working, and marks his account as
    // one that must change it. Ann's empty entry leaves both her password and her mark untouched.
    ASSERT_TRUE(db.GiveCardPasswords(plan));
    EXPECT_TRUE(db.MustChangePassword("7A", "tom"));
    EXPECT_FALSE(db.MustChangePassword("7A", "ann"));
    EXPECT_FALSE(db.Login("7A", "tom", "750284").ok);
    EXPECT_TRUE(db.Login("7A", "tom", card).ok);
    EXPECT_TRUE(db.Login("7A", "ann", "secret").ok);
    EXPECT_TRUE(db.MustChangePassword("7A", "tom"));  // a login alone keeps the mark

    // Planned for both, then Ann changes hers: nothing of the plan is
    // stored, Tom's row included.
    plan = db.PlanCards("7A", {}, true);
    ASSERT_TRUE(db.ChangePassword("7A", "ann", "secret", "hers-2"));
    EXPECT_FALSE(db.GiveCardPasswords(plan));
    // card was copied from the first plan before plan was assigned again. That it still logs in
    // shows the refused plan did not touch Tom's row.
    EXPECT_TRUE(db.Login("7A", "tom", card).ok);
    EXPECT_TRUE(db.Login("7A", "ann", "hers-2").ok);
    EXPECT_FALSE(db.MustChangePassword("7A", "ann"));
    // His own password ends the mark.
    ASSERT_TRUE(db.ChangePassword("7A", "tom", card, "his-own"));
    EXPECT_FALSE(db.MustChangePassword("7A", "tom"));

    // Names the class does not have come back; the others once each.
    plan = db.PlanCards("7A", {"Ann", "Bob", "Ann"}, false);
    EXPECT_EQ(plan.unknown, std::vector<std::string>{"Bob"});
    ASSERT_EQ(plan.accounts.size(), 1u);
    // Asking for Ann by name gives her a new password even though she chose hers and the last
    // argument is false; the whole-class plan with the same argument left her out.
    EXPECT_FALSE(plan.accounts[0].password.empty());
}

TEST(StoreFile, DefaultPathFollowsXdgDataHome) {
    // Restores the variable when the test ends, also when it ends early, so that tests run later
    // in this process see the old environment. The optional tells a variable that was unset, which
    // is unset again, from one that was set to an empty value.
    struct EnvGuard {
        std::string name;
        std::optional<std::string> old;
        explicit EnvGuard(std::string n) : name(std::move(n)) {
            // The value is copied because a later setenv may invalidate the pointer getenv
            // returned.
            if (const char* v = std::getenv(name.c_str())) old = v;
        }
        ~EnvGuard() { old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str()); }
    } xdg("XDG_DATA_HOME"), home("HOME");

    setenv("XDG_DATA_HOME", "/data/x", 1);
    EXPECT_EQ(TZavuDiskDb::DefaultDbPath(), "/data/x/zavudisk/zavuDisk.db");
    setenv("HOME", "/home/t", 1);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(TZavuDiskDb::DefaultDbPath(), "/home/t/.local/share/zavudisk/zavuDisk.db");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(TZavuDiskDb::DefaultDbPath(), "/home/t/.local/share/zavudisk/zavuDisk.db");

    TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const std::string path = TZavuDiskDb::DefaultDbPath();
    // The temporary directory has no "zavudisk" folder yet, so OpenOrCreate must make it along
    // with the file. The second call finds the file and must open it with its contents: 7A is
    // still there.
    auto db = TZavuDiskDb::OpenOrCreate(path, FastOptions(std::make_shared<FakeClock>()));
    db->AddGroup("7A");
    db.reset();
    db = TZavuDiskDb::OpenOrCreate(path, FastOptions(std::make_shared<FakeClock>()));
    std::vector<std::string> groups;
    db->GroupListAdmin(groups);
    EXPECT_EQ(groups, Names{"7A"});
    EXPECT_TRUE(fs::exists(dir.path() / "zavudisk" / "zavuDisk.db"));
}

// ---- Config ----

TEST_F(StoreTest, ConfigValuesPersistAndBadNumbersAreReported) {
    // The quote would break a statement put together from plain text, so this also checks that
    // values are passed safely to SQL.
    db->SetInitialPassword("it's new");
    db->SetTipPictureUrl("http://teacher/tip.jpg");
    db->SetCodePage(65001);
    db->SetPort(9000);
    db->SetCommandTimeOut(5);
    // Closes the store before the file is opened again, so the values below can come from nowhere
    // but the file.
    db.reset();
    db = std::make_unique<TZavuDiskDb>(path, FastOptions(clock));
    EXPECT_EQ(db->InitialPassword(), "it's new");
    EXPECT_EQ(db->TipPictureUrl(), "http://teacher/tip.jpg");
    EXPECT_EQ(db->CodePage(), 65001);
    EXPECT_EQ(db->Port(), 9000);
    EXPECT_EQ(db->CommandTimeOut(), 5);

    Exec("UPDATE Config SET Value='abc' WHERE Key='Port'");
    db = std::make_unique<TZavuDiskDb>(path, FastOptions(clock));
    // Opening succeeds with the bad value in place; the error comes when the port is asked for.
    // One unreadable setting thus does not lock the whole database.
    EXPECT_THROW(db->Port(), DbError);
}

// ---- classes ----

TEST_F(StoreTest, GroupsKeepTableOrderAndDeleteLeavesStudents) {
    // The second 7A is accepted without an error and adds nothing. The list keeps the order of
    // adding, 9C, 7A, 8B, and is not sorted.
    for (const char* name : {"9C", "7A", "8B", "7A"}) db->AddGroup(name);
    // GroupListAdmin replaces what the vector held, so "stale" must vanish. UserList works the
    // other way and appends.
    std::vector<std::string> groups{"stale"};
    db->GroupListAdmin(groups);
    EXPECT_EQ(groups, (Names{"9C", "7A", "8B"}));

    Names students{"Tom"};
    db->AddUser(students, "7A", "");
    db->DeleteGroup("7A");
    db->GroupListAdmin(groups);
    EXPECT_EQ(groups, (Names{"9C", "8B"}));
    Names left;
    db->UserList("7A", left);
    // Deleting a class takes it off the class list but leaves the accounts that carry its name, so
    // Tom can still be listed under 7A.
    EXPECT_EQ(left, Names{"Tom"});
}

TEST_F(StoreTest, NamesThatCannotBeFoldersAreRefusedAndNothingStored) {
    for (std::string bad : {std::string(""), std::string("."), std::string(".."),
                            std::string("7/A"), std::string("7\\A"), std::string("7A\r")}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(db->AddGroup(bad), InvalidNameError);
        // AddUser drops an empty name instead of refusing it, so that round uses "x/y" to have
        // something bad in the batch. The good name stands first on purpose: Tom must not be
        // stored before the bad one is noticed.
        Names batch{"Tom", bad.empty() ? "x/y" : bad};
        EXPECT_THROW(db->AddUser(batch, "7A", dir.path().string()), InvalidNameError);
        Names ok{"Tom"};
        EXPECT_THROW(db->AddUser(ok, bad, dir.path().string()), InvalidNameError);
    }
    std::vector<std::string> groups, users;
    db->GroupListAdmin(groups);
    db->UserList("7A", users);
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(users.empty());
    // The folder check matters as much as the table check: names have to be tested before the
    // first folder is made, since a refusal would otherwise leave folders without accounts.
    EXPECT_FALSE(fs::exists(dir.path() / "7A"));
}

// ---- students ----

TEST_F(StoreTest, AddUserDropsEmptiesAndDuplicates) {
    Names existing{"Ann"};
    db->AddUser(existing, "7A", "");
    struct Case {
        const char* label;
        Names batch;
        Names added;
    } cases[] = {
        {"nothing new", {"", "Ann", "", "Ann"}, {}},
        {"mixed", {"Tom", "", "Ann", "Tom", "Bob"}, {"Tom", "Bob"}},
        {"untrimmed names differ", {" Tom", "Tom "}, {" Tom", "Tom "}},
        {"quotes kept", {"O'Neil", "a \"b\""}, {"O'Neil", "a \"b\""}},
    };
    // The cases share one class and run in order, each building on the accounts before it. The
    // batch is both input and output: it comes back holding the names really added. In "mixed",
    // Ann exists already and the second Tom repeats the first, which leaves Tom and Bob.
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        db->AddUser(c.batch, "7A", "");
        EXPECT_EQ(c.batch, c.added);
    }
    Names all;
    db->UserList("7A", all);
    EXPECT_EQ(all, (Names{"Ann", "Tom", "Bob", " Tom", "Tom ", "O'Neil", "a \"b\""}));
    // The same name may exist in another class.
    Names other{"Ann"};
    db->AddUser(other, "7B", "");
    EXPECT_EQ(other, Names{"Ann"});
}

TEST_F(StoreTest, AddUserMakesFoldersAndStoresHashedInitialPassword) {
    const fs::path root = dir.path() / "students";
    Names batch{"张三", "O'Neil"};
    db->AddUser(batch, "7 A", root.string());
    EXPECT_TRUE(fs::is_directory(root / "7 A" / "张三"));
    EXPECT_TRUE(fs::is_directory(root / "7 A" / "O'Neil"));

    const std::string stored = StoredPassword("7 A", "张三");
    EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
    EXPECT_NE(stored, StoredPassword("7 A", "O'Neil"));  // own salt each
    // Salted hashes of one password differ, so a stored password has to be verified, not compared
    // as text.
    EXPECT_TRUE(VerifyPassword(stored, "750284"));

    auto users = db->Users("7 A");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].UserId, "张三");
    EXPECT_EQ(users[0].UserName, "张三");
    EXPECT_EQ(users[0].GroupName, "7 A");
    EXPECT_TRUE(users[0].hasInitialPassword);
    // Ids grow in the order of the batch, so Users lists the students as they were entered.
    EXPECT_LT(users[0].Id, users[1].Id);
}

TEST_F(StoreTest, AddUserWithoutRootMakesNoFolder) {
    // No root configured yet: the account is added but no folder is made at
    // the file system root.
    Names batch{"Tom"};
    // The unusual class name makes it unlikely that a folder of that name already exists, which
    // would make the check below fail for no reason.
    db->AddUser(batch, "zavu-test-no-root", "");
    EXPECT_EQ(batch, Names{"Tom"});
    EXPECT_FALSE(fs::exists("/zavu-test-no-root"));
}

TEST_F(StoreTest, UserListAppendsWithoutClearing) {
    Names batch{"Tom", "Ann"};
    db->AddUser(batch, "7A", "");
    Names list{"first"};
    db->UserList("7A", list);
    EXPECT_EQ(list, (Names{"first", "Tom", "Ann"}));
    db->UserList("empty class", list);
    EXPECT_EQ(list.size(), 3u);
    // The name comes first and the class second here, while ChangePSW and ResetPassword take the
    // class first. Both are strings, so the compiler does not notice a swap.
    db->DeleteUser("Tom", "7A");
    list.clear();
    db->UserList("7A", list);
    EXPECT_EQ(list, Names{"Ann"});
}

TEST_F(StoreTest, ChangeAndResetPassword) {
    Names batch{"Tom"};
    db->AddUser(batch, "7A", "");
    EXPECT_TRUE(db->ChangePSW("7A", "Tom", "new 'pw'"));
    EXPECT_TRUE(VerifyPassword(StoredPassword("7A", "Tom"), "new 'pw'"));
    EXPECT_FALSE(db->Users("7A")[0].hasInitialPassword);

    // Unknown account: nothing changes, still true.
    EXPECT_TRUE(db->ChangePSW("7A", "Nobody", "x"));
    EXPECT_EQ(db->Users("7A").size(), 1u);

    // A reset uses the initial password in force at that moment, so Tom gets 123456 and not the
    // default. Unlike ChangePSW, ResetPassword reports an unknown account with false.
    db->SetInitialPassword("123456");
    EXPECT_TRUE(db->ResetPassword("7A", "Tom"));
    EXPECT_TRUE(VerifyPassword(StoredPassword("7A", "Tom"), "123456"));
    EXPECT_TRUE(db->Users("7A")[0].hasInitialPassword);
    EXPECT_FALSE(db->ResetPassword("7A", "Nobody"));

    // Changing back to the initial password counts as initial.
    db->ChangePSW("7A", "Tom", "123456");
    EXPECT_TRUE(db->Users("7A")[0].hasInitialPassword);
}

TEST_F(StoreTest, InitialPasswordFlagPerAccount) {
    // Written straight into the table because AddUser would hash the passwords. The rows cover a
    // plain match, a near miss and no password at all; D, added below, covers the hashed form.
    Exec(
        "INSERT INTO Users (UserId, UserName, PassWord, GroupName) VALUES "
        "('a', 'A', '750284', '7A'), ('b', 'B', '750285', '7A'), ('c', 'C', NULL, '7A')");
    Names batch{"D"};
    db->AddUser(batch, "7A", "");
    std::vector<bool> flags;
    for (const auto& row : db->Users("7A")) flags.push_back(row.hasInitialPassword);
    EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true}));
}

// ---- the Setting row ----

TEST_F(StoreTest, GetSettingOnEmptyTableThenInsertThenUpdate) {
    // With no row in Setting the arguments must keep what the caller put in, so each gets a
    // recognisable value; 7 + 8 + 9 = 24 checks the three numbers at once.
    std::string root = "keep", pub = "keep2";
    int groupList = 7, userList = 8, autoRun = 9;
    db->GetSetting(root, pub, groupList, userList, autoRun);
    EXPECT_EQ(root, "keep");
    EXPECT_EQ(pub, "keep2");
    EXPECT_EQ(groupList + userList + autoRun, 24);

    // The first call inserts the row and the second must update it, hence the count of 1. Each
    // number flips between the calls, so a column left out of the update would show.
    db->SetSetting("/srv/it's", "/srv/pub", 1, 0, 1);
    db->SetSetting("/srv/root", "/srv/pub 2", 0, 1, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM Setting", {}), "1");
    db->GetSetting(root, pub, groupList, userList, autoRun);
    EXPECT_EQ(root, "/srv/root");
    EXPECT_EQ(pub, "/srv/pub 2");
    EXPECT_EQ(groupList, 0);
    EXPECT_EQ(userList, 1);
    EXPECT_EQ(autoRun, 0);
}

TEST_F(StoreTest, SetSettingUpdatesEveryRow) {
    Exec("INSERT INTO Setting VALUES ('a', 'b', 0, 0, 0), ('c', 'd', 0, 0, 0)");
    db->SetSetting("r", "p", 1, 1, 1);
    EXPECT_EQ(Sql("SELECT count(*) FROM Setting WHERE RootPath=?", {"r"}), "2");
}

}  // namespace
}  // namespace zavu

namespace zavu {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, SavedLoginsOfOneAddress) {
    db->SaveLogin({"10.0.0.1", "7A", "li", "/r\\7A\\li", 100});
    db->SaveLogin({"10.0.0.2", "7A", "wang", "/r\\7A\\wang", 200});
    // Returns a copy of the login with time 100. It is kept for later, when the stored login of
    // that address has moved on to time 150.
    auto li = db->SavedLoginOf("10.0.0.1");
    ASSERT_TRUE(li);
    EXPECT_EQ(li->userId, "li");
    EXPECT_EQ(li->time, 100);
    EXPECT_FALSE(db->SavedLoginOf("10.0.0.3"));
    // Removing a login by its details spares a newer one of that address.
    db->SaveLogin({"10.0.0.1", "7A", "li", "/r\\7A\\li", 150});
    // Address, class and name still match the stored login, but the time is 100 against 150, so
    // nothing is removed.
    db->DeleteSavedLogin(*li);
    EXPECT_EQ(db->SavedLoginOf("10.0.0.1")->time, 150);
    // This overload goes by address alone, whatever the time, and tells whether there was
    // something to remove; the second call finds nothing.
    EXPECT_TRUE(db->DeleteSavedLogin("10.0.0.1"));
    EXPECT_FALSE(db->DeleteSavedLogin("10.0.0.1"));
    db->DeleteSavedLogins();
    EXPECT_TRUE(db->SavedLogins(0).empty());
}

TEST_F(StoreTest, LoginConfigDefaultsAndForms) {
    EXPECT_EQ(db->SeedPasswordChange(), TZavuDiskDb::kSeedChangeAlways);
    EXPECT_EQ(db->LoginIdleMinutes(), 0);
    EXPECT_EQ(db->RestoreLoginsMinutes(), 5);
    EXPECT_FALSE(db->SysLogToAll());
    EXPECT_FALSE(db->LastAlive());
    struct Case {
        const char* text;
        int minutes;  // -2: not readable
    } cases[] = {{"on", -1}, {"off", 0}, {"15", 15}, {"0", 0}, {"-3", -2}, {"soon", -2}};
    // INSERT OR REPLACE gives the key a new text each round, and a new store reads it from the
    // file. "-3" is a number but still refused, so a negative text cannot be mistaken for the -1
    // that "on" gives; "off" and "0" both mean 0.
    for (const auto& c : cases) {
        Exec(std::string("INSERT OR REPLACE INTO Config VALUES ('SeedPasswordChange', '") + c.text +
             "')");
        TZavuDiskDb fresh(path, testing::FastOptions(clock));
        if (c.minutes == -2)
            EXPECT_THROW(fresh.SeedPasswordChange(), DbError) << c.text;
        else
            EXPECT_EQ(fresh.SeedPasswordChange(), c.minutes) << c.text;
    }
    // Config still holds "soon" from the last case, and the store opens all the same, because the
    // value is parsed when it is asked for.
    db->SetLastAlive(1704196800);
    db->SetSysLogToAll(true);
    TZavuDiskDb reopened(path, testing::FastOptions(clock));
    EXPECT_EQ(reopened.LastAlive(), 1704196800);
    EXPECT_TRUE(reopened.SysLogToAll());
    Exec("UPDATE Config SET Value='x' WHERE Key='LastAlive'");
    // An unreadable LastAlive counts as having none, whereas an unreadable Port or
    // SeedPasswordChange throws.
    EXPECT_FALSE(TZavuDiskDb(path, testing::FastOptions(clock)).LastAlive());
}

}  // namespace
}  // namespace zavu
