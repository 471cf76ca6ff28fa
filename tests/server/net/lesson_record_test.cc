// What the running server writes down for the teacher, over loopback TCP
// with a test clock: each LOGIN's outcome in the login log (never the
// password), the roster's last activity at most once a minute per
// address, and MUSTCHANGE for ForceFirstChange beside a seed-style LOGIN.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "server/db/db_test_util.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using std::chrono::seconds;
using test::TestServer;
using Lines = std::vector<std::string>;

class LessonRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock->Set(2, 10, 0);  // Tuesday 10:00, within 7A's period
        srv.store().AddTimeTable(2, "9:00", "10:30", "7A");
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7B", "wang", "pw");
    }
    std::int64_t LastSeen(const std::string& ip) {
        for (const auto& row : srv.store().LoginRows())
            if (row.login.ip == ip) return row.lastSeen;
        return -1;
    }

    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    TestServer srv{test::StoreOptions(clock)};
};

TEST_F(LessonRecordTest, EveryLoginIsLoggedWithItsOutcomeAndNoPassword) {
    struct Case {
        std::string line, source, result;
    } cases[] = {
        {"LOGIN 7A li pw", "127.0.0.2", "ok"},
        {"LOGIN 7A li Secret#9713", "127.0.0.3", "wrong-password"},
        {"LOGIN 7A nobody Secret#9713", "127.0.0.4", "unknown-student"},
        {"LOGIN 7B wang Secret#9713", "127.0.0.5", "not-scheduled"},
        {"LOGIN .. li Secret#9713", "127.0.0.6", "unknown-student"},
    };
    for (const Case& c : cases) test::Command(srv.port(), c.line + "\r\n", c.source);
    const auto rows = srv.store().LoginLog(0);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(rows[i].ip, cases[i].source);
        EXPECT_EQ(rows[i].result, cases[i].result);
        EXPECT_EQ(rows[i].time, clock->UnixTime());
    }
    EXPECT_EQ(rows[2].group, "7A");
    EXPECT_EQ(rows[2].userId, "nobody");

    std::ifstream file(srv.dbFile(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(bytes.find("Secret#9713"), std::string::npos);
}

// Guesses turned away by the throttle are logged as "slowed", one row per
// address and minute, so a flood cannot fill the disk.
TEST_F(LessonRecordTest, GuessesTurnedAwayAreLoggedAsSlowed) {
    LoginThrottle::Limits limits;
    limits.account.freeFailures = 1000;  // the address's limit alone here
    srv.server().SetLoginLimits(limits);
    const std::string guesser = "127.0.0.7";
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        ASSERT_EQ(srv.Login("7A", "li", "guess", guesser)->size(), 0u);
    std::vector<std::future<void>> burst;
    // Turns half a second apart: more than eight at once cannot all wait.
    for (int i = 0; i < 12; ++i) {
        burst.push_back(
            std::async(std::launch::async, [&] { srv.Login("7A", "li", "guess", guesser); }));
    }
    for (auto& f : burst) f.get();
    std::map<std::string, int> results;
    for (const auto& row : srv.store().LoginLog(0)) ++results[row.result];
    // Every checked guess, and one row for the many turned away in that minute.
    EXPECT_EQ(results["slowed"], 1);
    EXPECT_GE(results["wrong-password"], LoginThrottle::kFreeFailures + 1);
    EXPECT_LT(results["wrong-password"], LoginThrottle::kFreeFailures + 12);
}

TEST_F(LessonRecordTest, ActivityIsWrittenAtMostOncePerIntervalPerAddress) {
    ASSERT_TRUE(srv.Login("7A", "li", "pw", "127.0.0.2"));
    const std::int64_t loginTime = clock->UnixTime();
    EXPECT_EQ(LastSeen("127.0.0.2"), loginTime);
    const std::int64_t interval = LessonRecord::kActivitySeconds;

    clock->Advance(seconds(10));
    test::Command(srv.port(), "LIST " + srv.StudentFolder("7A", "li") + "\\*\r\n", "127.0.0.2");
    EXPECT_EQ(LastSeen("127.0.0.2"), loginTime + 10);  // the first command after the login
    clock->Advance(seconds(interval - 1));
    test::Command(srv.port(), "WHOAMI\r\n", "127.0.0.2");
    EXPECT_EQ(LastSeen("127.0.0.2"), loginTime + 10);  // within the interval: nothing written
    clock->Advance(seconds(1));
    test::Command(srv.port(), "WHOAMI\r\n", "127.0.0.2");
    EXPECT_EQ(LastSeen("127.0.0.2"), loginTime + 10 + interval);

    // An address without a login writes nothing.
    test::Command(srv.port(), "WHOAMI\r\n", "127.0.0.3");
    EXPECT_EQ(LastSeen("127.0.0.3"), -1);
}

TEST_F(LessonRecordTest, MustChangeAnswersForTheLoggedInStudentOnly) {
    std::vector<std::string> names{"zhao"};
    srv.store().AddUser(names, "7A", srv.rootPath());  // keeps the initial password
    const std::string initial = srv.store().InitialPassword();

    EXPECT_EQ(srv.Lines("MUSTCHANGE", "127.0.0.2"), Lines{});  // not logged in
    auto extensions = srv.Lines("EXTLIST");
    ASSERT_TRUE(extensions);
    EXPECT_NE(std::find(extensions->begin(), extensions->end(), "MUSTCHANGE"), extensions->end());

    // A seed-style LOGIN works whatever the setting; only the answer differs.
    auto seedLogin = srv.Login("7A", "zhao", initial, "127.0.0.2");
    ASSERT_TRUE(seedLogin);
    EXPECT_EQ(seedLogin->size(), 7u);
    EXPECT_EQ(srv.Lines("MUSTCHANGE", "127.0.0.2"), Lines{"no"});  // the setting is off

    srv.store().SetForceFirstChange(true);
    seedLogin = srv.Login("7A", "zhao", initial, "127.0.0.2");
    ASSERT_TRUE(seedLogin);
    EXPECT_EQ(seedLogin->size(), 7u);
    EXPECT_EQ(srv.Lines("MUSTCHANGE", "127.0.0.2"), Lines{"yes"});
    ASSERT_TRUE(srv.Login("7A", "li", "pw", "127.0.0.3"));
    EXPECT_EQ(srv.Lines("MUSTCHANGE", "127.0.0.3"), Lines{"no"});  // li chose a password
    // The teacher's log tells the owed change apart from a plain login.
    std::vector<std::string> results;
    for (const auto& row : srv.store().LoginLog(0)) results.push_back(row.result);
    EXPECT_EQ(results, (Lines{"ok", "must-change", "ok"}));

    // "750284" -> "new-pw" in hex.
    EXPECT_EQ(srv.Lines("PASSWD 7A zhao 373530323834 6e65772d7077", "127.0.0.2"), Lines{"ok"});
    EXPECT_EQ(srv.Lines("MUSTCHANGE", "127.0.0.2"), Lines{"no"});
}

}  // namespace
}  // namespace zavu
