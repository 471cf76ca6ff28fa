// The list models alone: the student list's text order and the time
// table's key comparison.
#include <gtest/gtest.h>

#include "server/console/app/student_list_model.h"
#include "server/console/app/time_table_model.h"

namespace zavu {
namespace {

UserRow Student(std::int64_t id, const char* name) {
    UserRow row;
    row.Id = id;
    row.UserName = name;
    row.UserId = name;
    row.GroupName = "A1";
    return row;
}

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
    model.ColumnClicked(StudentListModel::kId);
    EXPECT_EQ(Column(model, StudentListModel::kId),
              (std::vector<std::string>{"10", "100", "2", "9"}));

    // A reload resets to names ascending.
    model.SetRows({Student(1, "c"), Student(2, "a"), Student(3, "b")});
    EXPECT_EQ(Column(model, StudentListModel::kName), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(model.SortWay(), 1);
    EXPECT_EQ(model.FindName("b"), 1);
    EXPECT_EQ(model.FindName(""), -1);
    EXPECT_EQ(model.FindName("x"), -1);
}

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
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    EXPECT_EQ(WeekdayName(1), QStringLiteral("星期一"));
    EXPECT_EQ(WeekdayName(5), QStringLiteral("星期五"));
    EXPECT_EQ(WeekdayName(6), QStringLiteral("6"));
}

}  // namespace
}  // namespace zavu
