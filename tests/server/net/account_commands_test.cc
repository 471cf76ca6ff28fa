// ULIST, GLIST, LOGIN and CHGPSW over real loopback TCP against a real
// server on a real store, and a student's whole road from login to files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "common/codepage.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using test::TestServer;
using Lines = std::vector<std::string>;

const std::string kZero(4, '\0');

test::TestServerOptions WithStore() {
    test::TestServerOptions options;
    options.withStore = true;
    return options;
}

class AccountCommandsTest : public ::testing::Test {
  protected:
    TestServer srv{WithStore()};
};

TEST_F(AccountCommandsTest, LoginReplyHasSevenLines) {
    srv.AddStudent("7A", "li", "pw");
    std::time_t before = std::time(nullptr);
    auto lines = srv.Login("7A", "li", "pw");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 7u);
    EXPECT_EQ((*lines)[0], srv.rootPath() + "\\7A\\li");
    EXPECT_EQ((*lines)[1], srv.publicPath());
    EXPECT_EQ((*lines)[2], "li");
    EXPECT_EQ((*lines)[3], "课堂资源");
    ASSERT_TRUE(std::regex_match((*lines)[4], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    std::tm tm{};
    strptime((*lines)[4].c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    tm.tm_isdst = -1;
    EXPECT_LE(std::abs(std::mktime(&tm) - before), 5);
    auto login = srv.server().LoginOf(*srv.server().UserDic().Get("127.0.0.1"));
    EXPECT_EQ(login.FGroup, "7A");
    EXPECT_EQ(login.FName, "li");
    EXPECT_EQ(login.FRootPath, (*lines)[0]);
}

TEST_F(AccountCommandsTest, LoginPasswords) {
    srv.AddStudent("7A", "li", "my secret  pass");
    srv.AddStudent("7A", "nopw", "");
    struct Case {
        std::string line;
        bool ok;
    };
    const Case cases[] = {
        {"LOGIN 7A li my secret  pass", true},
        {"LOGIN 7A li my secret", false},
        {"LOGIN 7A li my secret  pass ", false},
        {"LOGIN 7A nopw", true},  // no second space: empty password
        {"LOGIN 7A nopw ", true},
        {"LOGIN 7A li", false},
        {"LOGIN 7B li my secret  pass", false},
        {"LOGIN 7A Li my secret  pass", false},
        {"LOGIN", false},
        {"LOGIN .. li my secret  pass", false},
    };
    for (const auto& c : cases) {
        auto lines = srv.Lines(c.line);
        ASSERT_TRUE(lines) << c.line;
        EXPECT_EQ(lines->size(), c.ok ? 7u : 0u) << c.line;
    }
}

TEST_F(AccountCommandsTest, FailedLoginKeepsTheEarlierOne) {
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7A", "wang", "pw2");
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    EXPECT_EQ(srv.Login("7A", "wang", "wrong")->size(), 0u);
    EXPECT_EQ(srv.Login("7A", "li", "wrong")->size(), 0u);
    auto login = srv.server().LoginOf(*srv.server().UserDic().Get("127.0.0.1"));
    EXPECT_EQ(login.FName, "li");
    EXPECT_EQ(login.FRootPath, srv.StudentFolder("7A", "li"));
    // Another address is not logged in by it.
    EXPECT_EQ(
        test::Command(srv.port(), "LIST " + srv.StudentFolder("7A", "li") + "\\*", "127.0.0.2"),
        kZero);
}

// CHGPSW has no reply: the orderly close when it stored the password, a
// reset when it did not. Only the student logged in from the sending
// address changes, and only its own password, never to an empty one.
TEST_F(AccountCommandsTest, ChgPswOnlyForTheStudentLoggedInFromThatAddress) {
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7A", "wang", "pw2");
    auto chgpsw = [&](const std::string& line, const std::string& source = {}) {
        return test::SendEndsWithReset(srv.port(), line + "\r\n", source, 3000) ? "reset"
                                                                                : "stored";
    };
    EXPECT_EQ(chgpsw("CHGPSW 7A li before login"), std::string("reset"));
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    struct Case {
        std::string line, source;
        const char* end;
    } cases[] = {
        {"CHGPSW 7A wang stolen", "", "reset"},         // another student
        {"CHGPSW 7A li new pw", "127.0.0.2", "reset"},  // another address
        {"CHGPSW 7B li new pw", "", "reset"},
        {"CHGPSW 7A li ", "", "reset"},  // empty: open to any machine
        {"CHGPSW 7A li", "", "reset"},
        {"CHGPSW 7A li 12345", "", "reset"},   // shorter than min-password-length
        {"CHGPSW 7A li 750284", "", "reset"},  // the initial password
        {"CHGPSW 7A li new pw", "", "stored"},
    };
    for (const auto& c : cases) EXPECT_EQ(chgpsw(c.line, c.source), std::string(c.end)) << c.line;
    EXPECT_EQ(srv.Login("7A", "wang", "stolen", "127.0.0.3")->size(), 0u);
    EXPECT_EQ(srv.Login("7A", "wang", "pw2", "127.0.0.3")->size(), 7u);
    EXPECT_EQ(srv.Login("7A", "li", "", "127.0.0.4")->size(), 0u);
    EXPECT_EQ(srv.Login("7A", "li", "pw", "127.0.0.4")->size(), 0u);
    EXPECT_EQ(srv.Login("7A", "li", "new pw", "127.0.0.4")->size(), 7u);
    // A password of spaces only is a password.
    EXPECT_EQ(chgpsw("CHGPSW 7A li       "), std::string("stored"));
    EXPECT_EQ(srv.Login("7A", "li", "      ", "127.0.0.5")->size(), 7u);
}

// LOGIN makes the student's folder when it is missing, inside the root
// only; a root it cannot use leaves the login as it was.
TEST_F(AccountCommandsTest, LoginMakesTheMissingOwnFolder) {
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7B", "wang", "pw");
    fs::remove_all(srv.LocalStudentFolder("7A", "li"));
    fs::remove_all(srv.rootPath() + "/7B");
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    EXPECT_TRUE(fs::is_directory(srv.LocalStudentFolder("7A", "li")));
    ASSERT_EQ(srv.Login("7B", "wang", "pw", "127.0.0.2")->size(), 7u);
    EXPECT_TRUE(fs::is_directory(srv.LocalStudentFolder("7B", "wang")));
    // The student works there at once.
    EXPECT_FALSE(test::SendEndsWithReset(
        srv.port(),
        "PUT " + srv.StudentFolder("7B", "wang") + "\\a.txt\r\n" + test::StreamFrame("A"),
        "127.0.0.2", 3000));
}

TEST_F(AccountCommandsTest, LoginNeverMakesAFolderOutsideTheRoot) {
    const fs::path outside = srv.dir() + "/outside";
    fs::create_directories(outside);
    // A class folder that is a link out of the root, and names that would
    // leave it (old rows the store no longer accepts).
    srv.AddStudent("7C", "zhao", "pw");
    fs::remove_all(srv.rootPath() + "/7C");
    fs::create_directory_symlink(outside, srv.rootPath() + "/7C");
    srv.AddStudent("7A", "li", "pw");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(srv.dbFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO Users (UserId, UserName, PassWord, GroupName) SELECT "
                           "'../../outside/up', '../../outside/up', PassWord, '7A' FROM Users "
                           "WHERE UserId='li'; INSERT INTO Users (UserId, UserName, PassWord, "
                           "GroupName) SELECT 'x', 'x', PassWord, '..' FROM Users WHERE "
                           "UserId='li'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto lines = srv.Login("7C", "zhao", "pw");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 7u);  // the login stands; only the folder is not made
    EXPECT_EQ(srv.Login("7A", "../../outside/up", "pw", "127.0.0.2")->size(), 0u);
    EXPECT_EQ(srv.Login("..", "x", "pw", "127.0.0.3")->size(), 0u);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(LoginFolderTest, AnUnusableRootLeavesTheLoginAsItWas) {
    test::TestServerOptions options;
    options.withStore = true;
    TestServer srv(options);
    srv.AddStudent("7A", "li", "pw");
    fs::remove_all(srv.rootPath() + "/7A");
    struct Case {
        const char* what;
        std::string root;
    } cases[] = {
        {"unset", ""},
        {"missing", srv.dir() + "/nowhere"},
        {"a file", srv.dir() + "/afile"},
    };
    TestServer::WriteFile(srv.dir() + "/afile", "F");
    for (const auto& c : cases) {
        auto settings = srv.server().Settings();
        settings.RootPath = c.root;
        srv.server().SetSettings(settings);
        auto lines = srv.Login("7A", "li", "pw");
        ASSERT_TRUE(lines) << c.what;
        ASSERT_EQ(lines->size(), 7u) << c.what;
        EXPECT_EQ((*lines)[0], c.root + "\\7A\\li") << c.what;
    }
    EXPECT_FALSE(fs::exists(srv.dir() + "/nowhere"));
    EXPECT_FALSE(fs::exists(srv.rootPath() + "/7A"));
    EXPECT_EQ(TestServer::ReadFile(srv.dir() + "/afile"), "F");
}

TEST_F(AccountCommandsTest, UListFollowsTheStudentListSwitch) {
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7A", "张三", "pw");
    srv.AddStudent("7B", "wang", "pw");
    EXPECT_EQ(srv.Lines("ULIST 7A"), (Lines{"li", "张三"}));
    EXPECT_EQ(srv.Lines("ULIST 7C"), Lines{});
    auto settings = srv.server().Settings();
    settings.GroupList = 0;
    srv.server().SetSettings(settings);
    EXPECT_EQ(test::Command(srv.port(), "ULIST 7A"), kZero);
}

TEST_F(AccountCommandsTest, GListWithoutSettingRowListsEveryClass) {
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7B", "wang", "pw");
    ServerSettings settings;  // what the console holds when no Setting row exists
    srv.store().GetSetting(settings.RootPath, settings.PublicPath, settings.GroupList,
                           settings.UserList, settings.AutoRun);
    srv.server().SetSettings(settings);
    EXPECT_EQ(srv.Lines("GLIST"), (Lines{"7A", "7B"}));
    EXPECT_EQ(srv.Lines("GLIST ignored parameter"), (Lines{"7A", "7B"}));
    EXPECT_EQ(test::Command(srv.port(), "ULIST 7A"), kZero);  // student list starts off
    settings.UserList = 0;
    srv.server().SetSettings(settings);
    EXPECT_EQ(test::Command(srv.port(), "GLIST"), kZero);
}

TEST_F(AccountCommandsTest, LineListsTravelInTheCodePage) {
    srv.AddStudent("七年级", "张三", "密码");
    auto reply = test::Command(srv.port(), "LOGIN 七年级 张三 密码");
    auto data = test::FrameData(reply);
    ASSERT_TRUE(data);
    EXPECT_NE(data->find(*CodePage(936).FromUtf8("课堂资源\r\n")), std::string::npos);
    EXPECT_EQ(data->find("课堂资源"), std::string::npos);  // not UTF-8
    EXPECT_EQ(srv.Lines("ULIST 七年级"), Lines{"张三"});
}

TEST_F(AccountCommandsTest, StoreFailureEndsTheConnectionWithoutReply) {
    srv.AddStudent("7A", "li", "pw");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(srv.dbFile().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // the server notes LastAlive as it starts
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE Users", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(test::Command(srv.port(), "ULIST 7A"), "");
    EXPECT_EQ(test::Command(srv.port(), "LOGIN 7A li pw"), "");
    // The server keeps serving.
    EXPECT_EQ(test::Command(srv.port(), "LIST " + srv.publicPath() + "\\*"), kZero);
}

TEST(AccountWithoutStoreTest, CommandsEndWithoutReply) {
    TestServer srv;
    for (const char* line :
         {"ULIST 7A", "GLIST", "LOGIN 7A li pw", "SCHEDULE 7A", "PASSWD 7A li - 70"})
        EXPECT_EQ(test::Command(srv.port(), line), "") << line;
    // Without a reply to say so, a password not stored ends with a reset.
    EXPECT_TRUE(test::SendEndsWithReset(srv.port(), "CHGPSW 7A li pw\r\n", {}, 3000));
}

// With no student root set, a login's folder would be "\class\id", a place
// below the machine's own root: nothing there may be touched.
TEST_F(AccountCommandsTest, WithoutStudentRootTheOwnFolderHoldsNothing) {
    // Class "tmp" and a student named like a folder that exists in /tmp:
    // without the rule the login would own that folder.
    const std::string id = "zavu-no-root-" + std::to_string(::getpid());
    const fs::path existing = fs::path("/tmp") / id;
    fs::create_directories(existing);
    srv.AddStudent("tmp", id, "pw");
    auto settings = srv.server().Settings();
    settings.RootPath.clear();
    srv.server().SetSettings(settings);

    auto lines = srv.Login("tmp", id, "pw");
    ASSERT_TRUE(lines);
    const std::string z = (*lines)[0];
    EXPECT_EQ(z, "\\tmp\\" + id);
    test::Command(srv.port(), "MKDIR " + z + "\\docs");
    test::Exchange(srv.port(), "PUT " + z + "\\a.txt\r\n" + test::StreamFrame("x"));
    const bool leaked = fs::exists(existing / "docs") || fs::exists(existing / "a.txt");
    std::error_code ec;
    fs::remove_all(existing, ec);
    EXPECT_FALSE(leaked);
}

// A student logs in over TCP, works in the own folder, cannot reach a
// classmate's folder and reads the class resources.
TEST_F(AccountCommandsTest, StudentEndToEnd) {
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7A", "wang", "pw2");
    TestServer::WriteFile(srv.publicPath() + "/lesson.txt", "lesson");
    TestServer::WriteFile(srv.LocalStudentFolder("7A", "wang") + "/w.txt", "W");

    auto lines = srv.Login("7A", "li", "pw");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 7u);
    const std::string z = (*lines)[0], y = (*lines)[1];
    auto cmd = [&](const std::string& line) { return test::Command(srv.port(), line); };

    EXPECT_EQ(cmd("LIST " + z + "\\\\*"), kZero);
    cmd("MKDIR " + z + "\\\\docs");
    EXPECT_EQ(
        test::Exchange(srv.port(), "PUT " + z + "\\docs\\a.txt\r\n" + test::StreamFrame("hi")), "");
    EXPECT_EQ(test::ListingNames(cmd("LIST " + z + "\\\\*")), Lines{"docs"});
    EXPECT_EQ(test::ListingNames(cmd("LIST " + z + "\\docs\\*")), Lines{"a.txt"});
    EXPECT_EQ(cmd("GET " + z + "\\docs\\a.txt"), test::StreamFrame("hi"));
    cmd("MOVE " + z + "\\docs\\a.txt|" + z + "\\\\b.txt");
    EXPECT_EQ(test::ListingNames(cmd("LIST " + z + "\\\\*")), (Lines{"b.txt", "docs"}));

    const std::string wang = srv.StudentFolder("7A", "wang");
    EXPECT_EQ(cmd("LIST " + wang + "\\\\*"), kZero);
    EXPECT_EQ(cmd("GET " + wang + "\\w.txt"), "");
    test::Exchange(srv.port(), "PUT " + wang + "\\w.txt\r\n" + test::StreamFrame("x"));
    cmd("DELETE " + wang + "\\w.txt");
    cmd("MOVE " + z + "\\b.txt|" + wang + "\\b.txt");
    EXPECT_EQ(TestServer::ReadFile(srv.LocalStudentFolder("7A", "wang") + "/w.txt"), "W");
    EXPECT_FALSE(fs::exists(srv.LocalStudentFolder("7A", "wang") + "/b.txt"));

    EXPECT_EQ(test::ListingNames(cmd("LIST " + y + "\\\\*")), Lines{"lesson.txt"});
    EXPECT_EQ(cmd("GET " + y + "\\\\lesson.txt"), test::StreamFrame("lesson"));
    test::Exchange(srv.port(), "PUT " + y + "\\\\lesson.txt\r\n" + test::StreamFrame("x"));
    EXPECT_EQ(TestServer::ReadFile(srv.publicPath() + "/lesson.txt"), "lesson");
}

}  // namespace
}  // namespace zavu
