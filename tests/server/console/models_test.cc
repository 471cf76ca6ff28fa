// The list models alone: the student list's text order and the time
// table's key comparison.
#include <gtest/gtest.h>

#include "server/console/app/lesson_now.h"
#include "server/console/app/student_list_model.h"
#include "server/console/app/time_table_model.h"

namespace zavu {
namespace {

// The name doubles as the user id and the class is fixed; the remaining fields keep the defaults
// of UserRow, so a test varies just the id and the name.
UserRow Student(std::int64_t id, const char* name) {
    UserRow row;
    row.Id = id;
    row.UserName = name;
    row.UserId = name;
    row.GroupName = "A1";
    return row;
}

// Reads the cells through the model row by row, so the result is in the order the model currently
// sorts to, not the order given to SetRows.
std::vector<std::string> Column(const StudentListModel& model, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < model.rowCount(); ++i) texts.push_back(model.Text(i, column).toStdString());
    return texts;
}

TEST(StudentListModelTest, ColumnsSortAsTextWithDirectionToggling) {
    StudentListModel model;
    model.SetRows({Student(9, "b"), Student(10, "a"), Student(100, "B"), Student(2, "c")});
    EXPECT_EQ(model.SortCol(), StudentListModel::kName);
    EXPECT_EQ(model.SortWay(), 1);

    // Ids compare as text: "10" before "100" before "2" before "9", but the
    // first click after a reload is descending.
    model.ColumnClicked(StudentListModel::kId);
    EXPECT_EQ(Column(model, StudentListModel::kId),
              (std::vector<std::string>{"9", "2", "100", "10"}));
    // A second click on the same column flips the direction, so the list from above must come back
    // exactly reversed.
    model.ColumnClicked(StudentListModel::kId);
    EXPECT_EQ(Column(model, StudentListModel::kId),
              (std::vector<std::string>{"10", "100", "2", "9"}));

    // A reload resets to names ascending.
    model.SetRows({Student(1, "c"), Student(2, "a"), Student(3, "b")});
    // Ids 1, 2, 3 belong to c, a, b here. A sort still standing on the id column would give c, a,
    // b, so this order shows that the reload went back to names.
    EXPECT_EQ(Column(model, StudentListModel::kName), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(model.SortWay(), 1);
    // The answer is a row in sorted order: "b" was handed in third but sits at row 1. Empty text
    // and an unknown name both give -1.
    EXPECT_EQ(model.FindName("b"), 1);
    EXPECT_EQ(model.FindName(""), -1);
    EXPECT_EQ(model.FindName("x"), -1);
}

// Sets only the two fields the order depends on, the weekday and the begin time.
TimeTableRow Period(std::int64_t week, const char* begin) {
    TimeTableRow row;
    row.Week = week;
    row.BeginTime = begin;
    return row;
}

TEST(TimeTableModelTest, CompareByWeekdayThenBeginTime) {
    struct Case {
        TimeTableRow a, b;
        int sign;
    };
    // The weekday decides first, so day 1 at 8:00 precedes day 2 at 7:00. Begin times compare as
    // times and not as text, which is why "8:00" ties with "08:00".
    const Case cases[] = {
        {Period(1, "8:00"), Period(2, "7:00"), -1},
        {Period(2, "7:00"), Period(1, "23:59"), 1},
        {Period(1, "8:00"), Period(1, "08:00"), 0},
        {Period(1, "8:00:00"), Period(1, "8:00:04"), 0},  // under 4.32 s apart tie
        {Period(1, "8:00:00"), Period(1, "8:00:05"), -1},
        {Period(5, "8:00"), Period(7, "1:00"), -1},  // a day without a name keeps its place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.BeginTime + " / " + c.b.BeginTime);
        const int result = CompareTimeTableRows(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign matters: 3 becomes 1 - 0 = 1 and
        // -3 becomes 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    EXPECT_EQ(WeekdayName(1), QStringLiteral("星期一"));
    EXPECT_EQ(WeekdayName(5), QStringLiteral("星期五"));
    EXPECT_EQ(WeekdayName(6), QStringLiteral("6"));
}

// The weekday, the time and the pause are all passed in, so no clock or store is needed.
TEST(LessonNowTest, TheClassesAdmittedNowAndUntilWhen) {
    const std::vector<std::string> classes{"7A", "7B", "8A"};
    auto row = [](std::int64_t week, const char* begin, const char* end, const char* group) {
        TimeTableRow r;
        r.Week = week;
        r.BeginTime = begin;
        r.EndTime = end;
        r.GroupName = group;
        return r;
    };
    // The order of these rows is part of the test, because the earlier of two overlapping rows
    // wins. "*" admits every class, and the full-width comma separates two classes in one row.
    const std::vector<TimeTableRow> rows{
        row(1, "8:00", "8:45", "7A"),
        row(1, "8:45", "9:30", "7A"),  // a double lesson
        row(1, "9:40", "10:25", "7B，8A"),
        row(1, "10:00", "11:00", "8A"),  // overlaps: the earlier row wins
        row(2, "8:00", "8:45", "*"),
        row(3, "8:00", "7:00", "7B"),  // reversed: admits nobody
        row(3, "8:00", "9:00", "8A"),
        row(4, "x", "9:00", "7A"),  // unreadable
    };
    using State = LessonNow::State;
    using Names = std::vector<std::string>;
    // Times are milliseconds since midnight: 8:10 is 490 minutes, or 29,400,000. A whole day is
    // 86,400,000, which fits an int.
    constexpr int kMinute = 60 * 1000;
    auto at = [](int h, int m) { return (h * 60 + m) * kMinute; };
    // At 8:10 the first row matches, and the next one starts at its end, 8:45, with the same
    // class, so "until" runs on to 09:30. It is written with two-digit hours even where the row
    // says "8:45", and stays empty when no class is admitted or the table is paused.
    struct Case {
        const char* what;
        int weekday, ms;
        bool paused;
        State state;
        Names classes;
        const char* until;
    } cases[] = {
        {"in a double lesson", 1, at(8, 10), false, State::kOpen, {"7A"}, "09:30"},
        {"its second half", 1, at(9, 0), false, State::kOpen, {"7A"}, "09:30"},
        {"the first moment is not inside", 1, at(8, 0), false, State::kNone, {}, ""},
        {"the break", 1, at(9, 35), false, State::kNone, {}, ""},
        {"a row of two classes", 1, at(9, 50), false, State::kOpen, {"7B", "8A"}, "10:25"},
        {"an overlap: table order", 1, at(10, 10), false, State::kOpen, {"7B", "8A"}, "10:25"},
        {"after the overlap", 1, at(10, 30), false, State::kOpen, {"8A"}, "11:00"},
        {"every class", 2, at(8, 30), false, State::kOpen, classes, "08:45"},
        {"another weekday", 5, at(8, 30), false, State::kNone, {}, ""},
        {"a reversed row is skipped", 3, at(8, 30), false, State::kOpen, {"8A"}, "09:00"},
        {"an unreadable row admits nobody", 4, at(8, 30), false, State::kNone, {}, ""},
        {"paused", 5, at(8, 30), true, State::kPaused, classes, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The full class list goes in because "*" and a pause answer with all of it; the paused
        // case uses weekday 5, which has no rows at all.
        const LessonNow now = LessonAt(rows, classes, c.weekday, c.ms, c.paused);
        EXPECT_EQ(now.state, c.state);
        EXPECT_EQ(now.classes, c.classes);
        EXPECT_EQ(now.until, c.until);
    }
}

}  // namespace
}  // namespace zavu
