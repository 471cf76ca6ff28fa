// roster, log and force-first-change from the shell, on a store file with
// a test clock: the class the time table admits now (or the one named),
// the login log's filters and CSV, and the refusals.
#include "server/admin/roster_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "server/admin/admin_cli.h"
#include "server/db/db_test_util.h"
#include "server/db/roster.h"
#include "support/temp_dir.h"
#include "tests/server/admin/admin_run.h"

namespace zavu {
namespace {

using ::testing::HasSubstr;

using test::Outcome;

// Runs roster, log, timetable pause and one setting through RunAdmin on a store whose clock the
// test moves by hand. SetUp fills the store directly: two classes, two time table rows and one
// login at the current test time. Commands and store handles share the clock, so moving it decides
// which lesson is on and how old a login looks.
class RosterCommandsTest : public ::testing::Test {
  protected:
    // It is 10:00 on day 2, inside the first row, which admits 7A alone. The second row starts at
    // 10:31 and names both classes. The sign of life and the login carry the same time, so the
    // login counts as current.
    void SetUp() override {
        clock->Set(2, 10, 0);
        auto db = Open();
        db->AddGroup("7A");
        db->AddGroup("7B");
        std::vector<std::string> a{"li", "an"}, b{"wang"};
        db->AddUser(a, "7A", "");
        db->AddUser(b, "7B", "");
        db->AddTimeTable(2, "9:00", "10:30", "7A");
        db->AddTimeTable(2, "10:31", "11:00", "7A 7B");
        db->SetLastAlive(clock->UnixTime());
        db->SaveLogin({"127.0.0.2", "7A", "an", "/r/7A/an", clock->UnixTime()});
    }
    // The handles use the fixture's clock, and the tests let them go at the end of a block or
    // statement before the next command opens the file.
    std::unique_ptr<TZavuDiskDb> Open() {
        return TZavuDiskDb::OpenOrCreate(db_, testing::FastOptions(clock));
    }
    Outcome Run(const std::vector<std::string>& args) {
        return test::RunAdmin(db_, args, testing::FastOptions(clock));
    }

    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    zavu::testing::TempDir tmp_;
    const std::string db_ = tmp_.File("zavuDisk.db");
};

TEST_F(RosterCommandsTest, RosterShowsTheClassOfTheTimeTableOrTheNamedOne) {
    const std::string since = LocalTimeText(clock->UnixTime());
    Outcome o = Run({"roster"});
    EXPECT_EQ(o.code, 0) << o.err;
    // Students come in the order they were added, li before an. The clock has not moved since
    // SetUp, so both time fields hold the same text.
    EXPECT_EQ(o.out, "班级\t7A\nli\t未登录\nan\t已登录\t127.0.0.2\t" + since + "\t" + since + "\n");

    o = Run({"roster", "7B"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "班级\t7B\nwang\t未登录\n");

    // At 10:03 the first lesson is still on, but the last sign of life is from 10:00, so the login
    // is still shown and marked as out of date.
    clock->Advance(std::chrono::minutes(3));  // the server stopped saying it is alive
    o = Run({"roster", "7A"});
    EXPECT_THAT(o.out, HasSubstr("已登录（过时）\t127.0.0.2"));
    EXPECT_THAT(o.out, HasSubstr("过时。\n"));
}

TEST_F(RosterCommandsTest, RosterAsksWhenTheTimeTableAdmitsSeveralOrNone) {
    // 10:35 falls into the row with two classes. 10:00 would give 7A by itself, but the pause
    // takes the time table out of play. 90 minutes past 10 is 11:30, after the last row. Without a
    // single answer the command prints the choices as an error and no roster.
    struct Case {
        const char* what;
        int minutes;
        bool pause;
        std::string names;
    } cases[] = {
        {"a row naming two classes", 35, false, "7A、7B"},
        {"paused", 0, true, "7A、7B"},
        {"between lessons", 90, false, "7A、7B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock->Set(2, 10, c.minutes);
        ASSERT_EQ(Run({"timetable", "pause", c.pause ? "on" : "off"}).code, 0);
        Outcome o = Run({"roster"});
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_THAT(o.err, HasSubstr(c.names));
    }
    Outcome o = Run({"roster", "8C"});
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("8C"));
    EXPECT_EQ(Run({"roster", "7A", "7B"}).code, 1);
}

TEST_F(RosterCommandsTest, LogFiltersByTimeAndClassAndWritesCsv) {
    const std::int64_t t0 = clock->UnixTime();
    {
        auto db = Open();
        db->AddLoginLog({t0, "127.0.0.2", "7A", "an", "ok"});
        db->AddLoginLog({t0 + 3600, "127.0.0.3", "7B", "wang", "not-scheduled"});
    }
    // Moves past both entries, which lie at 10:00 and 11:00, so neither is in the future when the
    // log is read.
    clock->Advance(std::chrono::hours(2));
    const std::string first = LocalTimeText(t0), second = LocalTimeText(t0 + 3600);
    Outcome o = Run({"log"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, first + "\t127.0.0.2\t7A\tan\tok\n" + second +
                         "\t127.0.0.3\t7B\twang\tnot-scheduled\n");
    EXPECT_EQ(Run({"log", "--class", "7A"}).out, first + "\t127.0.0.2\t7A\tan\tok\n");
    // The first 16 characters are date, hour and minute, which also tries --since without seconds.
    // The entry in that very minute is included, the one an hour before is not.
    EXPECT_EQ(Run({"log", "--since", second.substr(0, 16)}).out,
              second + "\t127.0.0.3\t7B\twang\tnot-scheduled\n");
    // The CSV starts with a UTF-8 byte order mark and a header line, and its lines end in CRLF.
    EXPECT_EQ(Run({"log", "--class", "7B", "--csv"}).out,
              "\xEF\xBB\xBFtime,address,class,name,result\r\n" + second +
                  ",127.0.0.3,7B,wang,not-scheduled\r\n");

    {
        // A LOGIN line's class from the network, with a terminal escape.
        auto db = Open();
        db->AddLoginLog({t0 + 7000, "127.0.0.4", "7A\x1b]0;x\x07\tz", "an", "unknown-student"});
    }
    // The escape, the bell and the tab each become "?", so the terminal gets no command and the
    // line no extra field. 7000 seconds after 10:00 is 11:56:40, so this minute leaves the older
    // entries out.
    EXPECT_THAT(Run({"log", "--since", LocalTimeText(t0 + 7000).substr(0, 16)}).out,
                HasSubstr("\t127.0.0.4\t7A?]0;x??z\tan\tunknown-student\n"));

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"log", "--since", "yesterday"},
          {"log", "--since"},
          {"log", "-x"}}) {
        o = Run(bad);
        EXPECT_EQ(o.code, 1) << bad.back();
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(RosterCommandsTest, ForceFirstChangeIsASetting) {
    EXPECT_THAT(Run({"settings", "show"}).out, HasSubstr("force-first-change\toff\n"));
    EXPECT_EQ(Run({"settings", "set", "force-first-change", "on"}).code, 0);
    EXPECT_TRUE(Open()->ForceFirstChange());
    // The refused value is tried while the setting is on, so a change to the default of off would
    // be noticed.
    EXPECT_EQ(Run({"settings", "set", "ForceFirstChange", "maybe"}).code, 1);
    EXPECT_TRUE(Open()->ForceFirstChange());
    EXPECT_EQ(Run({"settings", "set", "force-first-change", "off"}).code, 0);
    EXPECT_FALSE(Open()->ForceFirstChange());
}

}  // namespace
}  // namespace zavu
