// The weekly time table and the current class.
#include <gtest/gtest.h>

#include "db_test_util.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

using testing::StoreTest;
using Names = std::vector<std::string>;

class TimeTableTest : public StoreTest {
  protected:
    // Moves the tick past the refresh interval, so the next call refreshes.
    void NextMinute() { clock->tick += TZavuDiskDb::kRefreshIntervalMs + 1; }
    std::string Current() { return db->CurrentGroup().GroupName; }
};

TEST_F(TimeTableTest, TuesdayPeriodBoundaries) {
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    struct Case {
        int day, hour, minute, second;
        const char* group;
    } cases[] = {
        {2, 7, 59, 59, ""}, {2, 8, 0, 0, ""},     {2, 8, 0, 1, "7A"},
        {2, 8, 1, 0, "7A"}, {2, 9, 39, 59, "7A"}, {2, 9, 40, 0, ""},
        {3, 8, 30, 0, ""},  {6, 8, 30, 0, ""},    {7, 8, 30, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                     std::to_string(c.minute) + ":" + std::to_string(c.second));
        clock->Set(c.day, c.hour, c.minute, c.second);
        NextMinute();
        EXPECT_EQ(Current(), c.group);
    }
}

TEST_F(TimeTableTest, TimeFormsWithSecondsAndLeadingZeros) {
    db->AddTimeTable(1, "08:05:30", "8:06", "7B");
    clock->Set(1, 8, 5, 30);
    NextMinute();
    EXPECT_EQ(Current(), "");
    clock->Set(1, 8, 5, 31);
    NextMinute();
    EXPECT_EQ(Current(), "7B");
}

TEST_F(TimeTableTest, FirstMatchingRowInTableOrderWins) {
    db->AddTimeTable(2, "8:00", "10:00", "7B");
    db->AddTimeTable(2, "7:00", "11:00", "7A");
    clock->Set(2, 9, 0);
    EXPECT_EQ(Current(), "7B");
    db->DeleteTimeTable(db->TimeTableRows().front().Id);
    NextMinute();
    EXPECT_EQ(Current(), "7A");
    db->DeleteTimeTableAll();
    NextMinute();
    EXPECT_EQ(Current(), "");
}

TEST_F(TimeTableTest, PeriodPastMidnightNeverMatches) {
    db->AddTimeTable(2, "22:00", "2:00", "night");
    for (int hour : {23, 1, 22, 2}) {
        clock->Set(2, hour, 30);
        NextMinute();
        EXPECT_EQ(Current(), "") << hour;
    }
}

TEST_F(TimeTableTest, StarRowAdmitsEveryClass) {
    db->AddTimeTable(2, "8:00", "9:40", "*");
    Names batch{"Tom"};
    db->AddUser(batch, "any class", "");
    clock->Set(2, 8, 30);
    EXPECT_TRUE(db->Login("any class", "Tom", "750284").ok);
    clock->Set(2, 10, 0);
    NextMinute();
    EXPECT_FALSE(db->Login("any class", "Tom", "750284").ok);
}

TEST_F(TimeTableTest, FirstCallRefreshesWhateverTheTick) {
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    clock->Set(2, 8, 30);
    clock->tick = 5000;  // shortly after boot
    EXPECT_EQ(Current(), "7A");
}

TEST_F(TimeTableTest, RefreshesAtMostOncePerMinuteAcrossTickWrap) {
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    clock->Set(2, 8, 30);
    clock->tick = 0xFFFFFFFFu - 1000;
    EXPECT_EQ(Current(), "7A");
    clock->Set(2, 10, 0);
    clock->tick += 60000;  // wraps; exactly one minute: the result stands
    EXPECT_EQ(Current(), "7A");
    clock->tick += 1;
    EXPECT_EQ(Current(), "");
    // Rows added are seen at the next refresh only.
    db->AddTimeTable(2, "9:50", "10:30", "7C");
    EXPECT_EQ(Current(), "");
    NextMinute();
    EXPECT_EQ(Current(), "7C");
}

TEST_F(TimeTableTest, TemporaryWeekdayAppliesAtOnce) {
    db->AddTimeTable(1, "8:00", "9:40", "monday class");
    db->AddTimeTable(3, "8:00", "9:40", "wednesday class");
    clock->Set(1, 8, 30);
    EXPECT_EQ(Current(), "monday class");
    db->SetCurrWeekTemp(3);
    EXPECT_EQ(db->CurrWeekTemp(), 3);
    EXPECT_EQ(Current(), "wednesday class");  // no minute waited
    // On a Saturday the temporary weekday still applies.
    clock->Set(6, 8, 30);
    NextMinute();
    EXPECT_EQ(Current(), "wednesday class");
    db->SetCurrWeekTemp(-1);
    EXPECT_EQ(Current(), "");
}

TEST_F(TimeTableTest, PauseAdmitsAllAndKeepsDataHost) {
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    Exec("UPDATE TimeTable SET ServerIP='10.1.1.1', ServerPort=9000");
    clock->Set(2, 8, 30);
    EXPECT_EQ(Current(), "7A");
    db->SetStopTimeTable(true);
    EXPECT_TRUE(db->StopTimeTable());
    CurrGroup paused = db->CurrentGroup();
    EXPECT_EQ(paused.GroupName, "*");
    EXPECT_EQ(paused.DataHost, "10.1.1.1");
    EXPECT_EQ(paused.DataPort, "9000");
    // Resuming takes effect at the next refresh.
    db->SetStopTimeTable(false);
    EXPECT_EQ(Current(), "*");
    NextMinute();
    EXPECT_EQ(Current(), "7A");
}

TEST_F(TimeTableTest, PausedWithoutRefreshHasEmptyDataHost) {
    db->SetStopTimeTable(true);
    CurrGroup paused = db->CurrentGroup();
    EXPECT_EQ(paused.GroupName, "*");
    EXPECT_EQ(paused.DataHost, "");
    EXPECT_EQ(paused.DataPort, "");
}

TEST_F(TimeTableTest, UnreadableRowStopsTheScanUntilTheNextRefresh) {
    Exec(
        "INSERT INTO TimeTable (Week, BeginTime, EndTime, GroupName) VALUES "
        "(2, '8:00', '9:40', '7A'), (2, '25:00', '26:00', 'bad')");
    clock->Set(2, 10, 0);
    try {
        db->EnsureCurrGroup();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("'25:00' is not a time"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(Current(), "");  // within the minute: no retry, nothing current
    clock->Set(2, 8, 30);
    NextMinute();
    EXPECT_EQ(Current(), "7A");  // the good row comes first
}

TEST_F(TimeTableTest, RowsAreStoredAsGivenAndBadTimesRefused) {
    db->AddTimeTable(5, "16:05", "17:45:00", "7A 7B");
    EXPECT_THROW(db->AddTimeTable(5, "8h", "9:00", "7A"), std::invalid_argument);
    EXPECT_THROW(db->AddTimeTable(5, "8:00", "", "7A"), std::invalid_argument);
    auto rows = db->TimeTableRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Week, 5);
    EXPECT_EQ(rows[0].BeginTime, "16:05");
    EXPECT_EQ(rows[0].EndTime, "17:45:00");
    EXPECT_EQ(rows[0].GroupName, "7A 7B");
    EXPECT_EQ(rows[0].ServerIP, "");
    EXPECT_EQ(rows[0].ServerPort, "");
}

}  // namespace
}  // namespace zavu

namespace zavu {
namespace {

using std::chrono::minutes;

// SCHEDULE: open now, or the next start of a period that admits the class.
TEST_F(TimeTableTest, ScheduleOfAClass) {
    for (const char* group : {"7A", "7B", "7C", "7"}) db->AddGroup(group);
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    db->AddTimeTable(4, "13:05", "14:00", "7A 7B");
    db->AddTimeTable(1, "8:00", "9:00", "7B");
    clock->Set(2, 8, 30);  // Tuesday 2024-01-02
    using State = ClassSchedule::State;
    struct Case {
        const char* group;
        State state;
        const char* next;
    } cases[] = {
        {"7A", State::kOpen, ""},
        {"7", State::kClosed, ""},  // a part of a listed name is no name of the list
        {"7B", State::kClosed, "2024-01-04 13:05"},
        {"7C", State::kClosed, ""},
        {"8A", State::kUnknown, ""},
    };
    for (const auto& c : cases) {
        auto s = db->Schedule(c.group);
        EXPECT_EQ(s.state, c.state) << c.group;
        EXPECT_EQ(s.nextStart, c.next) << c.group;
    }
    // Late on Sunday, the coming Monday's period; across a month's end.
    clock->Advance(std::chrono::hours(24 * 5 + 15));  // Sunday 2024-01-07 23:30
    EXPECT_EQ(db->Schedule("7B").nextStart, "2024-01-08 08:00");
    EXPECT_EQ(db->Schedule("7A").nextStart, "2024-01-09 08:00");
    clock->Advance(std::chrono::hours(24 * 7 * 3));  // Sunday 2024-01-28
    EXPECT_EQ(db->Schedule("7A").nextStart, "2024-01-30 08:00");
    EXPECT_EQ(db->Schedule("7B").nextStart, "2024-01-29 08:00");
    db->SetStopTimeTable(true);
    EXPECT_EQ(db->Schedule("7C").state, State::kOpen);
}

// The periods that began since a login: only another class's count, also
// one that has ended again, and across the week's end.
TEST_F(TimeTableTest, OtherClassBeganSinceAMark) {
    db->AddTimeTable(2, "8:00", "9:40", "7A");
    db->AddTimeTable(2, "9:50", "10:30", "7A 7B");
    db->AddTimeTable(2, "10:40", "11:20", "7B");
    db->AddTimeTable(1, "8:00", "9:00", "7B");
    db->AddTimeTable(3, "8:00", "9:00", "*");
    clock->Set(2, 8, 30);
    const LessonMark login = db->MarkNow();
    struct Case {
        minutes after;
        bool began;
    } cases[] = {
        {minutes(0), false},      {minutes(70), false},  // 9:40: the bell
        {minutes(100), false},                           // 10:10: 7A's own again
        {minutes(129), false},    {minutes(131), true},  // 10:41: 7B's
        {minutes(60 * 24), true},                        // and still a day later
    };
    auto start = clock->tick.load();
    for (const auto& c : cases) {
        clock->tick =
            start + static_cast<std::uint32_t>(std::chrono::milliseconds(c.after).count());
        EXPECT_EQ(db->OtherClassBegan("7A", login), c.began) << c.after.count();
    }
    // Sunday evening to Monday 8:30: Monday's 7B period began.
    clock->Set(7, 22, 0);
    clock->tick = 0;
    const LessonMark sunday = db->MarkNow();
    clock->tick = 10 * 3600 * 1000 + 30 * 60 * 1000;
    EXPECT_TRUE(db->OtherClassBegan("7A", sunday));
    EXPECT_FALSE(db->OtherClassBegan("7B", sunday));
    // A login saved at 7:30, seen at 9:00 on Tuesday: 7A's period began at 8:00.
    clock->Set(2, 9, 0);
    clock->tick = 5000000;
    EXPECT_FALSE(db->OtherClassBegan("7A", db->MarkBefore(90 * 60)));
    EXPECT_TRUE(db->OtherClassBegan("7B", db->MarkBefore(90 * 60)));
    EXPECT_FALSE(db->OtherClassBegan("7B", db->MarkBefore(30 * 60)));
    // A week or more: any other class's period has begun.
    const LessonMark old = db->MarkNow();
    clock->tick += 7u * 24 * 3600 * 1000;
    EXPECT_TRUE(db->OtherClassBegan("7A", old));
    db->SetStopTimeTable(true);
    EXPECT_FALSE(db->OtherClassBegan("7A", old));
}

}  // namespace
}  // namespace zavu
