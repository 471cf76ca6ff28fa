// The extension commands over real loopback TCP against a real server on a
// real store: EXTLIST, WHOAMI, SCHEDULE (with a test clock), PASSWD and
// LOGOUT, and the hex form of passwords.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "common/text.h"
#include "server/db/db_test_util.h"
#include "server/net/hex_password.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using test::TestServer;
using Lines = std::vector<std::string>;

// Writes a password as it must stand in a PASSWD line: Hex("pw") gives 7077. Empty text needs the
// "-" mark, because an empty word would vanish between the spaces and DecodeHexPassword rejects ""
// itself.
std::string Hex(const std::string& text) {
    if (text.empty()) return "-";
    return HexEncode(text);
}

// Each test gets its own server, store and clock, so logins and changed passwords do not carry
// over. Logins belong to the client's address; tests play several students by passing different
// 127.0.0.x sources, and leaving the source out means 127.0.0.1.
class ExtensionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock->Set(2, 10, 0);  // Tuesday 2024-01-02 10:00
        // The first argument is the weekday, with 1 for Monday. At Tuesday 10:00 only this period,
        // 9:00 to 10:30, is running, so 7A is open while the other classes are closed.
        srv.store().AddTimeTable(2, "9:00", "10:30", "7A");
        srv.store().AddTimeTable(3, "8:00", "9:40", "7B 7D");
        srv.store().AddTimeTable(1, "14:00", "15:00", "7B");
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7A", "wang", "pw2");
        // These classes need no students, but they must exist for SCHEDULE to know them. 7C stays
        // without a period, and 7E is deliberately never added, which is what gives "unknown".
        srv.store().AddGroup("7B");
        srv.store().AddGroup("7C");
        srv.store().AddGroup("7D");
    }
    // "done" for the orderly close, "reset" otherwise.
    std::string End(const std::string& line, const std::string& source = {}) {
        return test::SendEndsWithReset(srv.port(), line + "\r\n", source, 3000) ? "reset" : "done";
    }

    // Must stay declared before srv: members are initialised in declaration order and srv's
    // options take this pointer. The test keeps its share so that it can move the time while the
    // server runs.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    TestServer srv{test::StoreOptions(clock)};
};

TEST_F(ExtensionTest, ExtListNamesEveryExtensionWithoutLogin) {
    // The vectors are compared element by element, so the order of the names counts as well as
    // their presence. A new extension has to be added here at its place in the reply.
    EXPECT_EQ(srv.Lines("EXTLIST"),
              (Lines{"EXTLIST", "WHOAMI", "SCHEDULE", "PASSWD", "LOGOUT", "SETATTR", "LISTX",
                     "SPACE", "LASTERR", "MUSTCHANGE", "PUTATTR", "VLIST", "VGET", "VPAGE", "LISTL",
                     "SYMLINK", "READLINK", "LOGINSTATE"}));
    EXPECT_EQ(srv.Lines("EXTLIST", "127.0.0.2"), srv.Lines("EXTLIST"));
    // Words are still exact: anything else closes without a reply.
    for (const char* line : {"extlist", "Whoami", "LOGOUT2", "PASSWD\t7A"})
        EXPECT_EQ(test::Command(srv.port(), line), "") << line;
}

TEST_F(ExtensionTest, WhoAmIFollowsTheLogin) {
    srv.AddStudent("七年级", "张三", "密码");
    EXPECT_EQ(srv.Lines("WHOAMI"), Lines{});
    // A successful login replies with seven lines and a refused one with none, so the size alone
    // tells them apart.
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    EXPECT_EQ(srv.Lines("WHOAMI"), (Lines{"7A", "li"}));
    EXPECT_EQ(srv.Lines("WHOAMI", "127.0.0.2"), Lines{});
    // 七年级 has no period in SetUp's time table, so the table is paused before its student logs in.
    // 7A needed no such step because its period is running.
    srv.store().SetStopTimeTable(true);
    ASSERT_EQ(srv.Login("七年级", "张三", "密码", "127.0.0.3")->size(), 7u);
    EXPECT_EQ(srv.Lines("WHOAMI", "127.0.0.3"), (Lines{"七年级", "张三"}));  // in the code page
}

TEST_F(ExtensionTest, ScheduleFromTheTimeTable) {
    struct Case {
        std::string group;
        Lines reply;
    } cases[] = {
        {"7A", {"open"}},
        {"7B", {"closed", "2024-01-03 08:00"}},  // its next period, tomorrow
        {"7D", {"closed", "2024-01-03 08:00"}},  // named inside a period's class text
        {"7C", {"closed"}},                      // no period within 7 days
        {"7E", {"unknown"}},
        {"", {"unknown"}},
        {"7A li pw", {"unknown"}},  // the whole parameter is the class
    };
    for (const auto& c : cases) EXPECT_EQ(srv.Lines("SCHEDULE " + c.group), c.reply) << c.group;
    // Next Monday's period is six days ahead; after Tuesday's start, next week's.
    clock->Advance(std::chrono::hours(24));  // Wednesday 10:00
    // Wednesday's 8:00 to 9:40 period is already over at 10:00, so the search goes past it to
    // Monday 14:00, which comes before the following Wednesday.
    EXPECT_EQ(srv.Lines("SCHEDULE 7B"), (Lines{"closed", "2024-01-08 14:00"}));
    EXPECT_EQ(srv.Lines("SCHEDULE 7A"), (Lines{"closed", "2024-01-09 09:00"}));
    // A paused time table admits every class; a password never matters.
    srv.store().SetStopTimeTable(true);
    EXPECT_EQ(srv.Lines("SCHEDULE 7C", "127.0.0.2"), Lines{"open"});
    // Pausing the table opens only classes that exist; the check for an unknown class still
    // applies.
    EXPECT_EQ(srv.Lines("SCHEDULE 7E"), Lines{"unknown"});
}

TEST_F(ExtensionTest, PasswdChecksTheOldPasswordForTheLoggedInStudent) {
    // Returns only the first reply line, so a reason given after "refused" is not compared here. A
    // missing or empty reply becomes a text that equals none of the expected words.
    auto passwd = [&](const std::string& rest, const std::string& source = {}) {
        auto lines = srv.Lines("PASSWD " + rest, source);
        return lines && !lines->empty() ? (*lines)[0] : std::string("<no reply>");
    };
    EXPECT_EQ(passwd("7A li " + Hex("pw") + " " + Hex("new")), "not-logged-in");
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    struct Case {
        std::string rest, source;
        const char* reply;
    } cases[] = {
        {"7A wang " + Hex("pw2") + " " + Hex("x"), "", "not-logged-in"},
        {"7A li " + Hex("pw") + " " + Hex("x"), "127.0.0.2", "not-logged-in"},
        {"7A li " + Hex("wrong") + " " + Hex("new-pw"), "", "wrong-password"},
        {"7A li " + Hex("PW") + " " + Hex("new-pw"), "", "wrong-password"},
        {"7A li " + Hex("pw") + " -", "", "refused"},  // empty new password
        {"7A li " + Hex("pw") + " " + Hex("a\r\nb"), "", "refused"},
        {"7A li " + Hex("pw") + " 7", "", "refused"},  // odd digits
        {"7A li " + Hex("pw") + " zz", "", "refused"},
        {"7A li " + Hex("pw"), "", "refused"},
        {"7A li " + Hex("pw") + " " + Hex("a") + " " + Hex("b"), "", "refused"},
        {"7A li " + Hex("pw") + " " + Hex("new pass 新"), "", "ok"},
        {"7A li " + Hex("pw") + " " + Hex("again-pw"), "", "wrong-password"},  // changed
    };
    for (const auto& c : cases) EXPECT_EQ(passwd(c.rest, c.source), c.reply) << c.rest;
    EXPECT_EQ(srv.Login("7A", "li", "pw", "127.0.0.4")->size(), 0u);
    EXPECT_EQ(srv.Login("7A", "li", "new pass 新", "127.0.0.4")->size(), 7u);
    EXPECT_EQ(srv.Login("7A", "wang", "pw2", "127.0.0.5")->size(), 7u);  // untouched
    // Upper-case hex reads the same.
    std::string upper = Hex("new pass 新");
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(passwd("7A li " + upper + " " + Hex("p2-pass")), "ok");
}

// One rule for a new password, told on the line after `refused`: at least
// min-password-length characters (not bytes), never the initial password.
TEST_F(ExtensionTest, PasswdRefusesAWeakNewPasswordAndSaysWhy) {
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    struct Case {
        std::string fresh;
        int minLength;
        Lines reply;
    } cases[] = {
        {"1", 6, {"refused", "min-length 6"}},
        {"12345", 6, {"refused", "min-length 6"}},
        {"新密码五字", 6, {"refused", "min-length 6"}},  // 15 bytes, 5 characters
        {srv.store().InitialPassword(), 6, {"refused", "initial"}},
        {"1234567", 8, {"refused", "min-length 8"}},
        {"a\nbcdefg", 6, {"refused"}},
        {"新密码六个字", 6, {"ok"}},
    };
    // Every refused case must leave "pw" in force, since each line sends it as the old password.
    // The one accepted case therefore has to stay last. "a\nbcdefg" has eight characters, so its
    // bare "refused" comes from the line break and not from the length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fresh);
        srv.store().SetMinPasswordLength(c.minLength);
        EXPECT_EQ(srv.Lines("PASSWD 7A li " + Hex("pw") + " " + Hex(c.fresh)), c.reply);
    }
    EXPECT_EQ(srv.Login("7A", "li", "新密码六个字", "127.0.0.4")->size(), 7u);
}

TEST_F(ExtensionTest, PasswdStoreFailureEndsWithoutReply) {
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(srv.dbFile().c_str(), &db), SQLITE_OK);
    // Dropping the table through a second connection makes the password change fail inside the
    // running server's store, after a login that still worked.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE Users", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(test::Command(srv.port(), "PASSWD 7A li " + Hex("pw") + " " + Hex("new-pw")), "");
}

TEST_F(ExtensionTest, LogoutEndsTheAddressLoginOnly) {
    const std::string z = srv.StudentFolder("7A", "li");
    TestServer::WriteFile(srv.LocalStudentFolder("7A", "li") + "/a.txt", "A");
    EXPECT_EQ(End("LOGOUT"), "reset");  // nothing to end: harmless
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    ASSERT_EQ(srv.Login("7A", "wang", "pw2", "127.0.0.2")->size(), 7u);
    EXPECT_EQ(End("LOGOUT"), "done");
    EXPECT_EQ(srv.Lines("WHOAMI"), Lines{});
    // a.txt is still on disk, so the empty answer comes from the ended login and not from a
    // missing file.
    EXPECT_EQ(test::Command(srv.port(), "GET " + z + "\\a.txt"), "");
    EXPECT_TRUE(test::SendEndsWithReset(
        srv.port(), "PUT " + z + "\\b.txt\r\n" + test::StreamFrame("B"), {}, 3000));
    EXPECT_FALSE(std::filesystem::exists(srv.LocalStudentFolder("7A", "li") + "/b.txt"));
    EXPECT_EQ(End("LOGOUT"), "reset");
    EXPECT_EQ(End("LOGOUT ignored"), "reset");
    EXPECT_EQ(srv.Lines("WHOAMI", "127.0.0.2"), (Lines{"7A", "wang"}));
    // The store forgets it too: no restart brings it back.
    EXPECT_FALSE(srv.store().SavedLoginOf("127.0.0.1"));
    EXPECT_TRUE(srv.store().SavedLoginOf("127.0.0.2"));
}

TEST(HexPasswordTest, Decoding) {
    // nullopt means the text is no valid password word, while "" is a valid empty password,
    // written only as "-". "-1", "+1" and "0x" have an even length, so they must fail on their
    // characters; a general number parser might accept a sign or prefix.
    struct Case {
        std::string text;
        std::optional<std::string> password;
    } cases[] = {
        {"-", ""},
        {"7077", "pw"},
        {"E696B0", "新"},
        {"20", " "},
        {"", std::nullopt},
        {"7", std::nullopt},
        {"7g", std::nullopt},
        {"--", std::nullopt},
        {"70 77", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"0x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHexPassword(c.text), c.password) << c.text;
}

}  // namespace
}  // namespace zavu
