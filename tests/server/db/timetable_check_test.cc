/*
 * Checks the verdict CheckTimeTableRow gives on a row before it is stored. Bad times, an end not
 * after the start and unknown classes make Refused() true, while overlaps with stored rows are
 * only listed. Both tests compare against the rows set up by the fixture, which the check must
 * leave as they are.
 */
#include "server/db/timetable_check.h"

#include <gtest/gtest.h>

#include "tests/server/db/db_test_util.h"

namespace zavu::testing {
namespace {

class TimeTableCheckTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // "8,1" contains a character that also separates classes, so the check has to know it as
        // one whole name.
        for (const char* name : {"7A", "7B", "8,1"}) db->AddGroup(name);
        db->AddTimeTable(2, "8:00", "9:40", "7A");
        // An old row the store would refuse now is passed over.
        Exec(
            "INSERT INTO TimeTable (Week, BeginTime, EndTime, GroupName) "
            "VALUES (2, '25:00', '9:00', '7B')");
    }
};

TEST_F(TimeTableCheckTest, RefusesUnknownClassesAndEmptyPeriods) {
    struct Case {
        const char* what;
        int week;
        std::string begin, end, classes;
        bool badTime, reversed;
        std::vector<std::string> unknown;
    };
    // These rows use weekday 3, which has no stored rows. In "7A,7C 7D" only the last two are
    // reported; " , " holds no name at all, so the whole text is reported.
    const Case cases[] = {
        {"good", 3, "8:00", "9:00", "7A", false, false, {}},
        {"several", 3, "8:00", "9:00", "7A，7B、7A", false, false, {}},
        {"comma inside a class name", 3, "8:00", "9:00", "8,1", false, false, {}},
        {"every class", 3, "8:00", "9:00", "*", false, false, {}},
        {"one unknown of several", 3, "8:00", "9:00", "7A,7C 7D", false, false, {"7C", "7D"}},
        {"case matters as in the login", 3, "8:00", "9:00", "7a", false, false, {"7a"}},
        {"no class", 3, "8:00", "9:00", " , ", false, false, {" , "}},
        {"end before start", 3, "9:40", "8:00", "7A", false, true, {}},
        {"end at start", 3, "9:40", "9:40", "7A", false, true, {}},
        {"not a time", 3, "8:00", "nine", "7A", true, false, {}},
    };
    for (const Case& c : cases) {
        const TimeTableRowCheck check = CheckTimeTableRow(*db, c.week, c.begin, c.end, c.classes);
        EXPECT_EQ(check.badTime, c.badTime) << c.what;
        EXPECT_EQ(check.endNotAfterBegin, c.reversed) << c.what;
        EXPECT_EQ(check.unknownClasses, c.unknown) << c.what;
        EXPECT_EQ(check.Refused(), c.badTime || c.reversed || !c.unknown.empty()) << c.what;
    }
    // The two rows are those from SetUp, including the unreadable one.
    EXPECT_EQ(db->TimeTableRows().size(), 2u) << "checking stores nothing";
}

TEST_F(TimeTableCheckTest, OverlapsOnTheSameWeekdayAreNamedNotRefused) {
    struct Case {
        int week;
        std::string begin, end;
        bool overlaps;
    };
    const Case cases[] = {
        {2, "9:00", "10:00", true}, {2, "7:00", "8:01", true},
        {2, "8:30", "9:00", true},  {2, "9:40", "10:00", false},  // touching ends share no moment
        {2, "7:00", "8:00", false}, {3, "8:30", "9:00", false},
    };
    for (const Case& c : cases) {
        // The new row is for 7B and the stored one for 7A, so an overlap counts whatever the
        // class.
        const TimeTableRowCheck check = CheckTimeTableRow(*db, c.week, c.begin, c.end, "7B");
        EXPECT_FALSE(check.Refused());
        // Must stop the test on a wrong size, because overlaps[0] is read next.
        ASSERT_EQ(check.overlaps.size(), c.overlaps ? 1u : 0u) << c.week << " " << c.begin;
        if (c.overlaps) {
            EXPECT_EQ(check.overlaps[0].GroupName, "7A");
        }
    }
}

}  // namespace
}  // namespace zavu::testing
