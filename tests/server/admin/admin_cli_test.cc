/*
 * Runs the server's admin commands against a store file in a temporary directory and checks the
 * exit code, the printed text and what the store holds afterwards. The fixture tests call the
 * commands in-process. What one command leaves for the next is in the file at db_, so results are
 * read back through a newly opened store. The program tests start the built server binary through
 * a shell, to cover its environment, its exit status and a server that is running while commands
 * change its database. Exit code 0 means done, 1 refused, and 2 partly done.
 */
#include "server/admin/admin_cli.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_server.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "tests/server/admin/admin_run.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

using test::Outcome;

// Each test gets its own fixture object, and so its own directory and store. Commands go in
// through Run, and the helpers below read the file directly, so a wrong listing cannot hide a
// wrong store.
class AdminCliTest : public ::testing::Test {
  protected:
    Outcome Run(const std::vector<std::string>& args) { return test::RunAdmin(db_, args); }
    // A fresh store on the same file, as the running server would see it.
    std::unique_ptr<TZavuDiskDb> Open() {
        // Minimal hashing cost, as RunAdmin uses for the commands, keeps the many store openings
        // and logins quick.
        ZavuDiskDbOptions options;
        options.passwordCost = PasswordCost::Minimal();
        return std::make_unique<TZavuDiskDb>(db_, options);
    }
    // The store is a temporary that is closed at the end of the statement, so the next Run does
    // not find it still open.
    std::vector<std::string> Groups() {
        std::vector<std::string> groups;
        Open()->GroupListAdmin(groups);
        return groups;
    }
    std::vector<std::string> Names(const std::string& group) {
        std::vector<std::string> names;
        for (const UserRow& row : Open()->Users(group)) names.push_back(row.UserName);
        return names;
    }
    // Writes the bytes as given; binary mode keeps CR LF and a byte-order mark untouched. The
    // stream is a temporary that closes at the semicolon, so the text is on disk before a command
    // reads it. There is one file per test, and a second call overwrites the first.
    std::string WriteNames(const std::string& text) {
        const std::string file = tmp_.File("names.txt");
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // Must stay declared before db_, whose initializer asks it for a path; members are built in
    // the order of declaration.
    TempDir tmp_;
    const std::string db_ = tmp_.File("store/zavuDisk.db");
};

// A name is checked when it is added, a refusal leaves the list alone, and deleting a class takes
// away the class but not its students.
TEST_F(AdminCliTest, ClassesAreAddedListedAndDeletedWithTheConsolesRules) {
    EXPECT_EQ(Run({"class", "add", "A1"}).code, 0);
    EXPECT_EQ(Run({"class", "add", "二班"}).code, 0);
    Outcome list = Run({"class", "list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "A1\n二班\n");

    // Refused names: nothing stored, the reason named.
    struct Case {
        std::string name, reason;
    };
    // The first row differs from the stored A1 in letter case alone, so names are compared without
    // regard to case. The others each break one rule: brackets, a slash, the parent folder's name,
    // a space, a control character, length and emptiness.
    const Case refused[] = {
        {"a1", "已经存在"},
        {"B(1)", "半角括号"},
        {"a/b", "“/”"},
        {"..", "“..”"},
        {"A 1", "空格"},
        {"tab\there", "控制字符"},
        {std::string(256, 'x'), "太长"},
        {"", "不能为空"},
    };
    for (const Case& c : refused) {
        Outcome o = Run({"class", "add", c.name});
        EXPECT_EQ(o.code, 1) << c.name;
        EXPECT_THAT(o.err, HasSubstr(c.reason)) << c.name;
    }
    // Checked once after all the refusals: a single name that slipped through would show here as a
    // third entry.
    EXPECT_EQ(Groups(), (std::vector<std::string>{"A1", "二班"}));

    // Deleting keeps the students' accounts (the store's rule).
    ASSERT_EQ(Run({"student", "add", "A1", WriteNames("Tom\n")}).code, 0);
    Outcome gone = Run({"class", "delete", "A1"});
    EXPECT_EQ(gone.code, 0);
    // The output counts the students the class had, here just Tom.
    EXPECT_THAT(gone.out, HasSubstr("1 名学生"));
    EXPECT_EQ(Groups(), std::vector<std::string>{"二班"});
    // Tom's row is still found under the deleted class's name, since Users looks up by that name
    // and not by the class list.
    EXPECT_EQ(Names("A1"), std::vector<std::string>{"Tom"});
    // The class is gone now, so deleting it again is refused like any unknown class.
    EXPECT_EQ(Run({"class", "delete", "A1"}).code, 1);
}

// One bad line does not stop the rest of a names file: good names are stored, repeats are counted,
// and refused lines are reported one by one on the error output.
TEST_F(AdminCliTest, StudentFileStoresValidNamesAndListsRefusedLines) {
    // With a root set before the students are added, their folders are made at once, which the
    // directory check below relies on.
    const fs::path root = tmp_.path() / "students";
    ASSERT_EQ(Run({"settings", "set", "root", root.string()}).code, 0);
    ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
    // A Windows editor's file: byte-order mark, CR LF, a blank line, a
    // repeat, a name with a space and one with a tab.
    const std::string file =
        WriteNames("\xEF\xBB\xBFTom\r\nJer ry\r\n\r\nAnna\r\nTom\r\nx\ty\r\n张三\r\n");
    // The seven lines come out as three stored (Tom, Anna, 张三), one repeat (the second Tom), two
    // refused (the space and the tab) and one blank line that counts for nothing.
    Outcome o = Run({"student", "add", "A1", file});
    EXPECT_EQ(o.code, 2) << "some names stored, some lines refused: partly done";
    EXPECT_THAT(o.out, HasSubstr("已添加 3 名学生"));
    EXPECT_THAT(o.out, HasSubstr("1 个名字已在班级中或重复"));
    EXPECT_THAT(o.err, HasSubstr("“Jer ry”：不能包含空格"));
    EXPECT_THAT(o.err, HasSubstr("控制字符"));
    // File order is kept, and Tom compares equal only if the byte-order mark and the carriage
    // return were stripped from his line.
    EXPECT_EQ(Names("A1"), (std::vector<std::string>{"Tom", "Anna", "张三"}));
    EXPECT_TRUE(fs::is_directory(root / "A1" / "张三"));

    // Adding the same file again stores nothing new.
    Outcome again = Run({"student", "add", "A1", WriteNames("Tom\nAnna\n")});
    // Names already in the class are no error: with nothing refused the exit code is 0, even
    // though nothing was added.
    EXPECT_EQ(again.code, 0);
    EXPECT_THAT(again.out, HasSubstr("已添加 0 名学生"));

    Outcome list = Run({"student", "list", "A1"});
    EXPECT_EQ(list.code, 0);
    // The second column marks a student who still has the initial password; it disappears once the
    // password is changed, as the reset test shows.
    EXPECT_EQ(list.out, "Tom\t初始密码\nAnna\t初始密码\n张三\t初始密码\n");

    // Only refused lines: nothing done.
    EXPECT_EQ(Run({"student", "add", "A1", WriteNames("a/b\n")}).code, 1);

    // Bad input: a missing file, an unknown class. Nothing changes.
    EXPECT_EQ(Run({"student", "add", "A1", tmp_.File("missing.txt")}).code, 1);
    EXPECT_EQ(Run({"student", "add", "Z9", WriteNames("Ben\n")}).code, 1);
    EXPECT_EQ(Run({"student", "list", "Z9"}).code, 1);
    EXPECT_EQ(Names("A1").size(), 3u);
    // Z9 was never added, so the refused command must not leave Ben behind under a class that does
    // not exist.
    EXPECT_TRUE(Names("Z9").empty());
}

// Follows one password through its life: the initial one works, a change shuts it out, and a reset
// makes it work again.
TEST_F(AdminCliTest, ResetPasswordGivesTheInitialPasswordBack) {
    // Set before Tom is added, so that abc123 is the password he starts with and the one the reset
    // returns to.
    ASSERT_EQ(Run({"settings", "set", "initial-password", "abc123"}).code, 0);
    ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
    ASSERT_EQ(Run({"student", "add", "A1", WriteNames("Tom\n")}).code, 0);
    {
        // The block closes this store before the next commands open the same file.
        auto db = Open();
        // Stopping the time table admits every class, so the logins below depend on the password
        // and not on the hour the test runs.
        db->SetStopTimeTable(true);
        EXPECT_TRUE(db->Login("A1", "Tom", "abc123").ok);
        db->ChangePSW("A1", "Tom", "secret");
        EXPECT_FALSE(db->Login("A1", "Tom", "abc123").ok);
    }
    // The initial-password mark is gone after the change, which leaves the bare name.
    EXPECT_EQ(Run({"student", "list", "A1"}).out, "Tom\n");
    EXPECT_EQ(Run({"student", "reset-password", "A1", "Tom"}).code, 0);
    // Opened after the reset, so the login checks what was written to the file.
    auto db = Open();
    db->SetStopTimeTable(true);
    EXPECT_TRUE(db->Login("A1", "Tom", "abc123").ok);

    Outcome unknown = Run({"student", "reset-password", "A1", "Nobody"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_THAT(unknown.err, HasSubstr("没有学生“Nobody”"));
    EXPECT_EQ(Run({"student", "delete", "A1", "Tom"}).code, 0);
    EXPECT_TRUE(Names("A1").empty());
}

TEST_F(AdminCliTest, TimeTableRefusesBadRowsAndStoresGoodOnes) {
    ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
    // Days run from 1 to 7, so 0 and 8 fall just outside and a day's name is no number. Then come
    // a malformed end, a malformed start, an unknown class, and two deletions: of a row that does
    // not exist and of an id that is not a number.
    const std::vector<std::vector<std::string>> bad = {
        {"timetable", "add", "0", "8:00", "9:00", "A1"},
        {"timetable", "add", "8", "8:00", "9:00", "A1"},
        {"timetable", "add", "Mon", "8:00", "9:00", "A1"},
        {"timetable", "add", "1", "8:00", "9:xx", "A1"},
        {"timetable", "add", "1", "eight", "9:00", "A1"},
        {"timetable", "add", "1", "8:00", "9:00", "Z9"},
        {"timetable", "delete", "1"},
        {"timetable", "delete", "x"},
    };
    for (const auto& args : bad) {
        EXPECT_EQ(Run(args).code, 1) << args[2] << " " << args[3];
    }
    EXPECT_TRUE(Open()->TimeTableRows().empty());

    ASSERT_EQ(Run({"timetable", "add", "3", "8:00", "9:40", "A1"}).code, 0);
    const auto rows = Open()->TimeTableRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Week, 3);
    EXPECT_EQ(rows[0].GroupName, "A1");
    // The store chooses the id, so it is read back and used for both the listing and the deletion.
    const std::string id = std::to_string(rows[0].Id);
    // Day 3 is printed as 星期三, Wednesday, so the week counts from Monday as 1.
    EXPECT_THAT(Run({"timetable", "list"}).out, HasSubstr(id + "\t星期三\t8:00\t9:40\tA1\n"));

    // Adding a row leaves the pause off. The pause is kept in the store, so a later command sees
    // it and the listing reports it.
    EXPECT_FALSE(StoredPause(db_));
    EXPECT_EQ(Run({"timetable", "pause", "on"}).code, 0);
    EXPECT_TRUE(StoredPause(db_));
    EXPECT_THAT(Run({"timetable", "list"}).out, HasSubstr("暂停"));
    EXPECT_EQ(Run({"timetable", "pause", "off"}).code, 0);
    EXPECT_FALSE(StoredPause(db_));
    EXPECT_EQ(Run({"timetable", "pause", "maybe"}).code, 1);

    EXPECT_EQ(Run({"timetable", "delete", id}).code, 0);
    EXPECT_TRUE(Open()->TimeTableRows().empty());
}

// Stores four good values first, so that a bad one that got through would show as a changed value
// and not just as a missing one.
TEST_F(AdminCliTest, SettingsAreCheckedBeforeAnythingIsStored) {
    ASSERT_EQ(Run({"settings", "set", "root", "/srv/zavudisk/students"}).code, 0);
    ASSERT_EQ(Run({"settings", "set", "public", "/srv/zavudisk/resources"}).code, 0);
    ASSERT_EQ(Run({"settings", "set", "port", "18800"}).code, 0);
    ASSERT_EQ(Run({"settings", "set", "initial-password", "x9y8z7"}).code, 0);
    // Ports must lie in 1 to 65535 and be digits only, so 0, 65536, a space and a minus sign fail.
    // Folders must be absolute and not empty. The initial password follows the rules for length
    // and spaces.
    const std::vector<std::vector<std::string>> bad = {
        {"settings", "set", "port", "0"},
        {"settings", "set", "port", "65536"},
        {"settings", "set", "port", "18 800"},
        {"settings", "set", "port", "-1"},
        {"settings", "set", "root", "students"},
        {"settings", "set", "public", ""},
        {"settings", "set", "initial-password", ""},
        {"settings", "set", "initial-password", "a b"},
        {"settings", "set", "initial-password", "x9"},  // shorter than min-password-length
    };
    for (const auto& args : bad) EXPECT_EQ(Run(args).code, 1) << args[2] << "=" << args[3];

    auto db = Open();
    std::string root, publicPath;
    int groupList = 0, userList = 0, autoRun = 0;
    // Fills all five arguments in one call; the three numbers are needed by the signature and are
    // not checked here.
    db->GetSetting(root, publicPath, groupList, userList, autoRun);
    EXPECT_EQ(root, "/srv/zavudisk/students");
    EXPECT_EQ(publicPath, "/srv/zavudisk/resources");
    EXPECT_EQ(db->Port(), 18800);
    EXPECT_EQ(db->InitialPassword(), "x9y8z7");
    EXPECT_THAT(Run({"settings", "show"}).out, HasSubstr("port\t18800\n"));
}

// The settings of how long a login lasts and who reads the log: each by
// its name here or its Config key, checked before it is stored.
TEST_F(AdminCliTest, LoginSettingsAreChecked) {
    // The rows run in order on one store. A refused row therefore expects the value left by the
    // row before it: after LoginIdleMinutes is set to 0, the refused -1 must still show 0.
    struct Case {
        std::string key, value;
        int code;
        std::string shown;  // "settings show" afterwards
    } cases[] = {
        {"seed-password-change", "5", 0, "seed-password-change\t5\n"},
        {"seed-password-change", "off", 0, "seed-password-change\toff\n"},
        {"SeedPasswordChange", "on", 0, "seed-password-change\ton\n"},
        {"seed-password-change", "0", 1, "seed-password-change\ton\n"},
        {"seed-password-change", "1441", 1, "seed-password-change\ton\n"},
        {"seed-password-change", "soon", 1, "seed-password-change\ton\n"},
        {"login-idle-minutes", "45", 0, "login-idle-minutes\t45\n"},
        {"LoginIdleMinutes", "0", 0, "login-idle-minutes\t0\n"},
        {"login-idle-minutes", "-1", 1, "login-idle-minutes\t0\n"},
        {"restore-logins-minutes", "0", 0, "restore-logins-minutes\t0\n"},
        {"RestoreLoginsMinutes", "10", 0, "restore-logins-minutes\t10\n"},
        {"restore-logins-minutes", "", 1, "restore-logins-minutes\t10\n"},
        {"syslog-to-all", "1", 0, "syslog-to-all\t1\n"},
        {"SysLogToAll", "0", 0, "syslog-to-all\t0\n"},
        {"syslog-to-all", "yes", 1, "syslog-to-all\t0\n"},
        {"min-password-length", "8", 0, "min-password-length\t8\n"},
        {"MinPasswordLength", "4", 0, "min-password-length\t4\n"},
        {"min-password-length", "0", 1, "min-password-length\t4\n"},
        {"min-password-length", "65", 1, "min-password-length\t4\n"},
        {"min-password-length", "six", 1, "min-password-length\t4\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run({"settings", "set", c.key, c.value}).code, c.code) << c.key << "=" << c.value;
        EXPECT_THAT(Run({"settings", "show"}).out, HasSubstr(c.shown)) << c.key << "=" << c.value;
    }
    EXPECT_EQ(Run({"settings", "set", "LastAlive", "1"}).code, 1);  // the server's own note
    auto db = Open();
    EXPECT_EQ(db->RestoreLoginsMinutes(), 10);
    // The last accepted value was on, which the store keeps as this constant; the three refused
    // values after it changed nothing.
    EXPECT_EQ(db->SeedPasswordChange(), TZavuDiskDb::kSeedChangeAlways);
    EXPECT_EQ(db->MinPasswordLength(), 4);
    // The initial password follows the same length.
    EXPECT_EQ(Run({"settings", "set", "initial-password", "abc"}).code, 1);
    // The minimum is 4 from the table above, so abc with three characters fails and abcd just
    // passes.
    EXPECT_EQ(Run({"settings", "set", "initial-password", "abcd"}).code, 0);
}

// A store set up here keeps the class list on, as one without a Setting
// row has it; both list switches are settings of their own.
TEST_F(AdminCliTest, TheListSwitchesStartAsWithoutARowAndAreSetByName) {
    ASSERT_EQ(Run({"settings", "set", "root", "/srv/zavudisk/students"}).code, 0);
    SettingRow row = Open()->StoredSetting();
    EXPECT_EQ(row.UserList, 1) << "GLIST answers";
    EXPECT_EQ(row.GroupList, 0) << "ULIST stays quiet, as the console starts";
    EXPECT_THAT(Run({"settings", "show"}).out, HasSubstr("class-list\ton\nstudent-list\toff\n"));

    // Each row gives both columns as they stand after it, so setting one switch must leave the
    // other as it was. These switches take on and off; 1 is refused here, unlike for
    // syslog-to-all.
    struct Case {
        std::string key, value;
        int code;
        int userList, groupList;  // the row afterwards
    } cases[] = {
        {"class-list", "off", 0, 0, 0}, {"student-list", "on", 0, 0, 1},
        {"class-list", "on", 0, 1, 1},  {"class-list", "1", 1, 1, 1},
        {"student-list", "", 1, 1, 1},  {"student-list", "off", 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        EXPECT_EQ(Run({"settings", "set", c.key, c.value}).code, c.code);
        row = Open()->StoredSetting();
        EXPECT_EQ(row.UserList, c.userList);
        EXPECT_EQ(row.GroupList, c.groupList);
        EXPECT_EQ(row.RootPath, "/srv/zavudisk/students") << "the folders stay";
    }
}

// Every value "settings show" lists is a setting "settings set" takes back
// as shown, so the listing can be copied into commands.
TEST_F(AdminCliTest, SettingsShowListsWhatSettingsSetTakes) {
    ASSERT_EQ(Run({"settings", "set", "root", tmp_.File("students")}).code, 0);
    ASSERT_EQ(Run({"settings", "set", "public", tmp_.File("resources")}).code, 0);
    // A size with a unit, to check that it is shown as it was typed and not as a plain number of
    // bytes.
    ASSERT_EQ(Run({"settings", "set", "keep-budget", "500M"}).code, 0);
    const std::string shown = Run({"settings", "show"}).out;
    for (const char* key : {"versions-path", "keep-days", "keep-budget", "free-space-percent",
                            "class-list", "student-list", "collect-path", "force-first-change"}) {
        // The line break in front ties the key to the start of a line, so it cannot match the tail
        // of a longer key.
        EXPECT_THAT(shown, HasSubstr(std::string("\n") + key + "\t")) << key;
    }
    EXPECT_THAT(shown, HasSubstr("\nkeep-budget\t500M\n"));
    std::istringstream lines(shown);
    // Splits each line at its first tab into key and value and feeds both back. A new setting that
    // is shown but cannot be set fails here without being added to any table.
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string key = line.substr(0, tab);
        if (key == "database") continue;  // where the settings are, not one of them
        const Outcome o = Run({"settings", "set", key, line.substr(tab + 1)});
        EXPECT_EQ(o.code, 0) << line << "\n" << o.err;
    }
    // Setting every value to itself must leave the listing the same to the byte.
    EXPECT_EQ(Run({"settings", "show"}).out, shown);
}

// Collections must never land where students see them, also through a
// link or a class whose name makes the path reach into the student root.
TEST_F(AdminCliTest, TheCollectFolderIsNeverWhereStudentsLook) {
    const fs::path top = tmp_.path();
    fs::create_directories(top / "zavu/students");
    fs::create_directories(top / "zavu/resources");
    // A second way into the student root. The path link/x does not begin with the root's text, yet
    // it lands inside it.
    fs::create_directory_symlink(top / "zavu/students", top / "link");
    ASSERT_EQ(Run({"settings", "set", "root", (top / "zavu/students").string()}).code, 0);
    ASSERT_EQ(Run({"settings", "set", "public", (top / "zavu/resources").string()}).code, 0);
    ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
    EXPECT_THAT(Run({"settings", "show"}).out,
                HasSubstr("collect-path\t" + (top / "zavu/collected").string() + "\n"))
        << "the default beside the root";
    struct Case {
        std::string value;
        int code;
    } cases[] = {
        {(top / "work").string(), 0},
        {(top / "zavu/students").string(), 1},
        {(top / "zavu/students/A1/作业").string(), 1},
        {(top / "zavu/resources/c").string(), 1},
        {(top / "link/x").string(), 1},
        {(top / "zavu/students/../collected2").string(), 0},
        {"collected", 1},
        {"", 1},
    };
    std::string stored;
    for (const auto& c : cases) {
        const Outcome o = Run({"settings", "set", "collect-path", c.value});
        EXPECT_EQ(o.code, c.code) << c.value << o.err;
        // The store keeps the normal form: zavu/students/../collected2 leaves the student root
        // again and is kept as zavu/collected2. After a refused row the variable still holds the
        // last accepted path.
        if (c.code == 0) stored = fs::path(c.value).lexically_normal().string();
        EXPECT_EQ(Open()->CollectPath(), stored) << c.value << ": a refusal keeps the old one";
    }
    EXPECT_THAT(Run({"settings", "show"}).out, HasSubstr("collect-path\t" + stored + "\n"));
    // A class named like the root's folder would put its collections in it.
    ASSERT_EQ(Run({"class", "add", "students"}).code, 0);
    // Under zavu this class would collect into zavu/students, which is the student root itself;
    // under work it gets work/students, which is outside.
    EXPECT_EQ(Run({"settings", "set", "CollectPath", (top / "zavu").string()}).code, 1);
    EXPECT_EQ(Run({"settings", "set", "CollectPath", (top / "work").string()}).code, 0);
}

TEST_F(AdminCliTest, LogoutRemovesTheSavedLoginOfAnAddress) {
    ASSERT_EQ(Run({"class", "list"}).code, 0);  // makes the store
    {
        // The logins are saved in a block of their own, so the store is closed before the logout
        // commands run.
        auto db = Open();
        db->SaveLogin({"10.0.0.1", "A1", "Tom", "/srv\\A1\\Tom", 100});
        db->SaveLogin({"::1", "A1", "Anna", "/srv\\A1\\Anna", 100});
        db->SaveLogin({"10.0.0.3", "A1", "Ben", "/srv\\A1\\Ben", 100});
    }
    struct Case {
        std::string address;
        int code;
    } cases[] = {
        {"10.0.0.1", 0},        {"10.0.0.1", 1},  // gone now
        {"0:0::1", 0},                            // written another way
        {"::ffff:10.0.0.3", 0},                   // IPv4 as IPv6 text
        {"10.0.0.9", 1},        {"10.0.0", 1},   {"'; DROP TABLE Logins; --", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Run({"logout", c.address}).code, c.code) << c.address;
    // Three accepted rows for three saved logins, so none may be left.
    EXPECT_TRUE(Open()->SavedLogins(0).empty());
    // The command takes exactly one address; none or two are refused.
    EXPECT_EQ(Run({"logout"}).code, 1);
    EXPECT_EQ(Run({"logout", "10.0.0.1", "more"}).code, 1);
}

// Without a root there is nowhere to make a folder, so the student is stored and the output says
// when the folder will come. Once a root is set, the next student gets one at once and the notice
// is gone.
TEST_F(AdminCliTest, StudentsAddedWithoutARootGetTheirFoldersAtFirstLogin) {
    ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
    Outcome o = Run({"student", "add", "A1", WriteNames("Tom\n")});
    EXPECT_EQ(o.code, 0);
    EXPECT_THAT(o.out, HasSubstr("第一次登录时创建"));
    ASSERT_EQ(Run({"settings", "set", "root", (tmp_.path() / "students").string()}).code, 0);
    Outcome withRoot = Run({"student", "add", "A1", WriteNames("Anna\n")});
    EXPECT_THAT(withRoot.out, ::testing::Not(HasSubstr("第一次登录时创建")));
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "students" / "A1" / "Anna"));
}

// A wrong command line does nothing (exit 1) and says why in one line,
// followed by that command's own help, not the whole program's.
TEST_F(AdminCliTest, WrongCommandLinesShowTheCommandsOwnHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* own;      // in the help shown
        const char* foreign;  // not in it ("" when the whole help is right)
    } cases[] = {
        {{}, "class add", ""},
        {{"frobnicate"}, "class add", ""},
        {{"class"}, "class add", "timetable add"},
        {{"class", "add"}, "class add", "timetable add"},
        {{"class", "add", "A1", "extra"}, "class add", "settings set"},
        {{"class", "rename", "A1"}, "class quota", "student add"},
        {{"student", "add", "A1"}, "student add", "class add"},
        {{"timetable", "add", "1", "8:00"}, "timetable add", "class add"},
        {{"settings", "set", "colour", "red"}, "settings set class-list", "timetable add"},
        {{"log", "--since", "yesterday"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, 1);
        // The reason and the help go to the error output, so a script that reads standard output
        // gets nothing from a failed command.
        EXPECT_EQ(o.out, "");
        EXPECT_THAT(o.err, HasSubstr(c.own));
        // An empty text is found in any string, so the negative check would fail for the rows that
        // leave this field empty.
        if (*c.foreign) {
            EXPECT_THAT(o.err, ::testing::Not(HasSubstr(c.foreign)));
        }
    }
    EXPECT_TRUE(Groups().empty());
}

// ---- the real program ----

struct ProgramRun {
    int code = -1;
    std::string output;  // standard output and error together
};

// The arguments are pasted into a shell command unquoted. Callers can therefore chain commands
// with & and ;, and must put quotes around anything the shell would read as its own, such as
// brackets.
ProgramRun RunProgram(const std::string& env, const std::string& args) {
    const std::string command = "env " + env + " " + ZAVU_HEADLESS_SERVER + " " + args + " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Reads up to 4096 bytes at a time until end of file, so the output is complete before pclose
    // closes the pipe and collects the status.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Binds to port 0 on the loopback address, which makes the system pick an unused port, and asks
// the socket which one it got. Closing it frees the number for the server.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(HeadlessProgramTest, ServesTheConsolesDatabaseWithItsStoredFoldersAndPort) {
    TempDir tmp;
    // XDG_DATA_HOME points into the temporary directory, so the program's default database is made
    // there and not in the user's own data folder. The empty LC_ALL lets LANG decide the language.
    const std::string env = "LANG=C.UTF-8 LC_ALL= XDG_DATA_HOME=" + tmp.File("data");

    ProgramRun help = RunProgram(env, "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_THAT(help.output, HasSubstr("timetable pause on|off"));

    // No folder chosen yet: a clear refusal, not a server on "".
    ProgramRun noRoot = RunProgram(env, "--bind 127.0.0.1");
    EXPECT_EQ(noRoot.code, 1);
    EXPECT_THAT(noRoot.output, HasSubstr("settings set root"));

    // The commands default to the console's database under XDG_DATA_HOME.
    const int port = FreePort();
    ASSERT_EQ(RunProgram(env, "class add A1").code, 0);
    ASSERT_EQ(RunProgram(env, "settings set root " + tmp.File("students")).code, 0);
    ASSERT_EQ(RunProgram(env, "settings set port " + std::to_string(port)).code, 0);
    EXPECT_TRUE(fs::exists(tmp.path() / "data/zavudisk/zavuDisk.db"));

    // The server takes its port from there; SIGTERM ends it cleanly.
    ProgramRun serve = RunProgram(env, "--bind 127.0.0.1 & pid=$!; sleep 1; kill $pid; wait $pid");
    EXPECT_EQ(serve.code, 0) << serve.output;
    // "port N" first (scripts read it), then for the technician: where, the
    // two folders and the time table (empty: paused).
    EXPECT_EQ(serve.output.rfind("port " + std::to_string(port) + "\n", 0), 0u) << serve.output;
    EXPECT_THAT(serve.output, HasSubstr("监听：127.0.0.1，端口 " + std::to_string(port) + "\n"));
    EXPECT_THAT(serve.output, HasSubstr("学生文件夹：" + tmp.File("students") + "\n"));
    // No public folder was set, so its line ends right after the label.
    EXPECT_THAT(serve.output, HasSubstr("资源文件夹：\n"));
    EXPECT_THAT(serve.output, HasSubstr("时间表：暂停"));

    // Messages follow the locale like the windows do (the catalogue comes
    // with Qt; a build without Qt speaks the Chinese source texts).
    const std::string data = "XDG_DATA_HOME=" + tmp.File("data");
    // LANGUAGE is emptied as well, since it could otherwise take precedence over LANG. The single
    // quotes keep the shell from reading the brackets.
    EXPECT_THAT(RunProgram("LC_ALL= LANGUAGE= LANG=zh_CN.UTF-8 " + data, "class add 'B(1)'").output,
                HasSubstr("不能包含半角括号"));
#ifdef ZAVU_ADMIN_WITH_QT
    EXPECT_THAT(RunProgram("LC_ALL= LANGUAGE= LANG=en_US.UTF-8 " + data, "class add 'B(1)'").output,
                HasSubstr("cannot contain the brackets"));
    EXPECT_THAT(RunProgram("LC_ALL= LANGUAGE= LANG=en_US.UTF-8 " + data, "--help").output,
                HasSubstr("Usage:"));
    const ProgramRun nobody =
        RunProgram("LC_ALL= LANGUAGE= LANG=en_US.UTF-8 " + data, "versions A1 nobody");
    EXPECT_EQ(nobody.code, 1);
    EXPECT_THAT(nobody.output, HasSubstr("Class “A1” has no student “nobody”"));
#endif

    ProgramRun unknown = RunProgram(env, "--frobnicate");
    EXPECT_EQ(unknown.code, 1);
    EXPECT_THAT(unknown.output, HasSubstr("--frobnicate"));
    EXPECT_NE(unknown.output.rfind("port ", 0), 0u) << "never started serving";
}

// What an admin command (a process of its own) changes reaches a running
// server within two seconds, without a restart; it says so, and the folders
// and the port say they wait for the next start.
TEST(HeadlessProgramTest, AdminCommandsReachTheRunningServerWithinTwoSeconds) {
    TempDir tmp;
    const std::string db = tmp.File("zavuDisk.db");
    const std::string names = tmp.File("names.txt");
    std::ofstream(names) << "Tom\n";
    // A period of A1 tomorrow: the time table is in force and admits no one now.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Turns the C weekday, where Sunday is 0, into the store's day for tomorrow, where Monday is
    // 1. Sunday gives 0 + 1 = 1, Monday, and Saturday gives 6 + 1 = 7, Sunday.
    const std::string tomorrow = std::to_string((local.tm_wday + 7) % 7 + 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"class", "add", "A1"},
          {"class", "add", "B1"},
          {"student", "add", "B1", names},
          {"timetable", "add", tomorrow, "8:00", "9:00", "A1"}}) {
        // This setup is done before the server starts, so the checks below see only changes made
        // while it runs.
        ASSERT_EQ(test::RunAdmin(db, args).code, 0) << ::testing::PrintToString(args);
    }
    test::HeadlessOptions options;
    options.program = ZAVU_HEADLESS_SERVER;
    options.root = tmp.File("students");
    options.publicPath = tmp.File("public");
    options.db = db;
    // The time table has to be in force at the start, or the first login would succeed and the
    // pause would prove nothing.
    options.pauseTimeTable = false;
    test::HeadlessServer server(options);
    const std::uint16_t port = server.port();

    // Sends one command and returns the data of the reply. A reply without data becomes a question
    // mark, so it cannot pass for the empty list that some checks wait for.
    auto lines = [&](const std::string& line, const std::string& source = {}) {
        const auto data = test::FrameData(test::Command(port, line, source));
        return data.value_or("?");
    };
    int address = 10;  // each LOGIN from an address of its own, so none is slowed
    auto logsIn = [&] {
        const std::string reply =
            lines("LOGIN B1 Tom 750284", "127.0.0." + std::to_string(address++));
        // Success is recognised by Tom's own folder at the end of a reply line.
        return reply.find("\\B1\\Tom\r\n") != std::string::npos;
    };
    // Runs the real program on the same database file, so the server has to notice a change made
    // by another process.
    auto run = [&](const std::string& args) {
        return RunProgram("LANG=C.UTF-8 LC_ALL= LANGUAGE=", "--db " + db + " " + args);
    };
    // Takes effect within two seconds of the command's end.
    auto within2s = [](const std::function<bool()>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!holds()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };

    // Tom is in B1, which has no period at all, so he is kept out until the time table is paused.
    EXPECT_FALSE(logsIn());
    ProgramRun pause = run("timetable pause on");
    ASSERT_EQ(pause.code, 0) << pause.output;
    EXPECT_TRUE(within2s(logsIn)) << "the pause admits every class";
    ASSERT_EQ(run("timetable pause off").code, 0);
    // Switching back must take effect as well; a server that only ever loosened its rules would
    // fail here.
    EXPECT_TRUE(within2s([&] { return !logsIn(); }));

    EXPECT_EQ(lines("GLIST"), "A1\r\nB1\r\n");
    ProgramRun off = run("settings set class-list off");
    ASSERT_EQ(off.code, 0);
    EXPECT_THAT(off.output, HasSubstr("两秒内生效"));
    EXPECT_TRUE(within2s([&] { return lines("GLIST").empty(); }));
    // The student list starts switched off, so the reply is empty although B1 has Tom in it.
    EXPECT_EQ(lines("ULIST B1"), "");
    ASSERT_EQ(run("settings set student-list on").code, 0);
    EXPECT_TRUE(within2s([&] { return lines("ULIST B1") == "Tom\r\n"; }));

    // The folders and the port: logged-in students work in the folders.
    for (const std::string& args :
         {"settings set root " + tmp.File("other"), std::string("settings set port 18999")}) {
        ProgramRun later = run(args);
        // The new value is accepted and stored now; only its effect waits.
        EXPECT_EQ(later.code, 0) << args;
        EXPECT_THAT(later.output, HasSubstr("下次启动时生效")) << args;
    }
    // After all these changes the server must still shut down with exit code 0.
    EXPECT_EQ(server.Stop(), 0);
}

#ifndef ZAVU_ADMIN_WITH_QT
// Without Qt there is no PDF writer: the command says so and writes nothing.
TEST_F(AdminCliTest, CardsSayTheyNeedTheBuildWithQt) {
    ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
    const Outcome o = Run({"student", "cards", "A1", "--pdf", tmp_.File("c.pdf")});
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("Qt"));
    // The path was given on the command line, so this checks that the refusal came before the file
    // was created.
    EXPECT_FALSE(fs::exists(tmp_.File("c.pdf")));
}
#endif

}  // namespace
}  // namespace zavu
