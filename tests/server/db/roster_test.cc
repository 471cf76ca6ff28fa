// The teacher's view of a lesson in the store: the roster (who is logged
// in, stale rows of a server that stopped saying it is alive), the classes
// the time table admits now, the login log's 30 days and its CSV form.
#include "server/db/roster.h"

#include <gtest/gtest.h>

#include <chrono>

#include "server/db/db_test_util.h"

namespace zavu::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

class RosterTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::vector<std::string> names{"li", "an", "zhou"};
        db->AddGroup("7A");
        db->AddUser(names, "7A", "");
        clock->Set(2, 10, 0);
    }
    void LogIn(const std::string& ip, const std::string& id) {
        db->SaveLogin({ip, "7A", id, "/r/7A/" + id, clock->UnixTime()});
    }
};

TEST_F(RosterTest, StudentsNotLoggedInComeFirstAndStaleRowsAreMarked) {
    db->SetLastAlive(clock->UnixTime());
    const std::int64_t t0 = clock->UnixTime();
    LogIn("127.0.0.2", "zhou");
    clock->Advance(minutes(1));
    LogIn("127.0.0.3", "an");
    db->NoteActivity("127.0.0.3", t0 + 60, t0 + 90);
    db->NoteActivity("127.0.0.3", t0, t0 + 95);  // an older login of the address: ignored

    Roster roster = ReadRoster(*db, "7A");
    EXPECT_FALSE(roster.stale);
    ASSERT_EQ(roster.lines.size(), 3u);
    EXPECT_EQ(roster.lines[0].name, "li");
    EXPECT_FALSE(roster.lines[0].loggedIn);
    EXPECT_EQ(roster.lines[1].name, "an");
    EXPECT_EQ(roster.lines[1].ip, "127.0.0.3");
    EXPECT_EQ(roster.lines[1].since, t0 + 60);
    EXPECT_EQ(roster.lines[1].lastSeen, t0 + 90);
    EXPECT_EQ(roster.lines[2].name, "zhou");
    EXPECT_EQ(roster.lines[2].lastSeen, t0);  // no command yet: the login time

    clock->Advance(minutes(1));  // alive two minutes ago: still fresh
    EXPECT_FALSE(ReadRoster(*db, "7A").stale);
    clock->Advance(std::chrono::seconds(1));
    EXPECT_TRUE(ReadRoster(*db, "7A").stale);

    // With LoginIdleMinutes 1, zhou (silent past the minute and the minute
    // activity may lag) counts as gone; an stays.
    db->SetLoginIdleMinutes(1);
    roster = ReadRoster(*db, "7A");
    ASSERT_EQ(roster.lines.size(), 3u);
    EXPECT_EQ(roster.lines[1].name, "zhou");
    EXPECT_FALSE(roster.lines[1].loggedIn);
    EXPECT_EQ(roster.lines[2].name, "an");
    EXPECT_TRUE(roster.lines[2].loggedIn);
}

TEST_F(RosterTest, ClassesNowFollowTheTimeTable) {
    db->AddGroup("7B");
    db->AddGroup("8C");
    db->AddTimeTable(2, "9:00", "10:30", "7A");
    db->AddTimeTable(2, "10:31", "11:00", "7A 7B");
    using Classes = std::vector<std::string>;
    EXPECT_EQ(db->ClassesNow(), Classes{"7A"});
    clock->Advance(minutes(40));
    EXPECT_EQ(db->ClassesNow(), (Classes{"7A", "7B"}));
    clock->Advance(hours(1));
    EXPECT_EQ(db->ClassesNow(), Classes{});
    db->SetStopTimeTable(true);
    EXPECT_EQ(db->ClassesNow(), (Classes{"7A", "7B", "8C"}));
}

TEST_F(RosterTest, LoginLogKeepsThirtyDays) {
    const std::int64_t t0 = clock->UnixTime();
    db->AddLoginLog({t0, "127.0.0.2", "7A", "li", "ok"});
    db->AddLoginLog({t0, "127.0.0.3", "7B", "wang", "not-scheduled"});
    clock->Advance(hours(24 * 30));
    EXPECT_EQ(db->LoginLog(0).size(), 2u);  // exactly 30 days old: kept
    EXPECT_EQ(db->LoginLog(0, "7B").size(), 1u);
    EXPECT_EQ(db->LoginLog(t0 + 1).size(), 0u);

    clock->Advance(std::chrono::seconds(1));
    EXPECT_EQ(db->LoginLog(0).size(), 0u);  // past the keeping time, not shown
    db->AddLoginLog({clock->UnixTime(), "127.0.0.4", "7A", "an", "wrong-password"});
    EXPECT_EQ(Sql("SELECT count(*) FROM LoginLog", {}), "1");  // and gone from the file
}

TEST(LoginLogCsvTest, QuotesCellsAndDisarmsFormulas) {
    const std::int64_t t = 1704196800;
    const std::string csv = LoginLogCsv(
        {{t, "127.0.0.2", "7A", "li", "ok"}, {t, "127.0.0.3", "=HYPERLINK(\"x\")", "a,b", "ok"}},
        true);
    const std::string when = LocalTimeText(t);
    EXPECT_EQ(csv, "\xEF\xBB\xBFtime,address,class,name,result\r\n" + when +
                       ",127.0.0.2,7A,li,ok\r\n" + when +
                       ",127.0.0.3,\"'=HYPERLINK(\"\"x\"\")\",\"a,b\",ok\r\n");
    EXPECT_EQ(LoginLogCsv({}, false), "time,address,class,name,result\r\n");
}

TEST(LocalMinuteTest, ParsesOnlyWholeValidMinutes) {
    const auto at = ParseLocalMinute("2024-01-02 12:30");
    ASSERT_TRUE(at);
    EXPECT_EQ(LocalTimeText(*at), "2024-01-02 12:30:00");
    for (const char* bad : {"2024-02-31 10:00", "2024-01-02 25:00", "2024-01-02",
                            "2024/01/02 12:30", "2024-01-02 12:30x", "2024-1-2 12:30"}) {
        EXPECT_FALSE(ParseLocalMinute(bad)) << bad;
    }
}

}  // namespace
}  // namespace zavu::testing
