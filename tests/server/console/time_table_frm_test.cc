// The time-table editor over a real store: validation (as `timetable add`),
// overlap warnings, listing order, double click, deleting and the temporary
// weekday.
#include "server/console/ui/time_table_frm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "server/console/app/time_table_model.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

// Drives the time-table window as a user would, by filling its fields and clicking its buttons,
// then compares three things: the messages caught by the prompter, the rows in the store and the
// rows in the list's model. The window, the console and the store belong to the fixture and start
// afresh for each test. Add and Listed are the two ends of most checks, one typing a row in and
// the other reading the whole list back as text. Answers to confirmations must be queued before
// the click that asks for them.
class TimeTableFrmTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Start();
        // A row is refused if it names a class the store does not hold, so the classes used below
        // are made first. "Z9" and "Y" are left out on purpose, for the refusals.
        for (const char* group : {"A1", "A", "B", "C", "E", "W3"}) console->Db().AddGroup(group);
    }
    TTimeTableFrm& Frm() { return program->TimeTable(); }

    // weekIndex counts from 0 for 星期一, so 4 is 星期五. All four fields are set on every call, so text
    // kept after a refused row does not leak into the next one.
    void Add(int weekIndex, const QString& group, const QString& begin, const QString& end) {
        Frm().ComboBox1->setCurrentIndex(weekIndex);
        Frm().Edit3->setText(group);
        Frm().Edit1->setText(begin);
        Frm().Edit2->setText(end);
        QTest::mouseClick(Frm().Button2, Qt::LeftButton);
    }

    // One string per row in list order, its columns from the weekday on joined by single spaces,
    // such as "星期一 8:00 8:45 A1".
    std::vector<std::string> Listed() {
        std::vector<std::string> rows;
        TimeTableModel& model = Frm().Model();
        for (int i = 0; i < model.rowCount(); ++i) {
            std::string row;
            for (int c = TimeTableModel::kWeek; c < TimeTableModel::kColumnCount; ++c) {
                row += (c > TimeTableModel::kWeek ? " " : "") + model.Text(i, c).toStdString();
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// The cases also fix the order of the checks. An empty class is reported even though both times
// are wrong too, while an empty time counts as a format error. Equal times are refused like
// reversed ones. Class names may be parted by "、" or a space, and one message names every unknown
// class.
TEST_F(TimeTableFrmTest, AddingChecksTheTexts) {
    EXPECT_EQ(Frm().windowTitle(), QStringLiteral("课程表设置"));
    EXPECT_EQ(Frm().size(), QSize(639, 514));
    struct Case {
        const char* group;
        const char* begin;
        const char* end;
        const char* message;  // nullptr: stored
    };
    const Case cases[] = {
        {"", "25:00", "x", "信息不能为空"},
        {"A1", "25:00", "9:00", "时间格式错误"},
        {"A1", "", "9:00", "时间格式错误"},
        {"A1", "8:00", "", "时间格式错误"},
        {"A1", "8:00", "8:61", "时间格式错误"},
        {"A1", "9:40", "8:00", "结束时间必须晚于开始时间"},
        {"A1", "8:00", "8:00", "结束时间必须晚于开始时间"},
        {"Z9", "8:00", "8:45", "没有这个班级：“Z9”"},
        {"A1、Z9 Y", "8:00", "8:45", "没有这个班级：“Z9”、“Y”"},
        {"A1", "8:00", "8:45", nullptr},
        {"*", "9:40", "10:00", nullptr},  // every class
    };
    // The number of rows the store should hold, compared after every case, so a refused row that
    // was stored all the same shows up at once.
    size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.begin + " " + c.end);
        prompter.messages.clear();
        Add(0, QString::fromUtf8(c.group), QString::fromUtf8(c.begin), QString::fromUtf8(c.end));
        if (c.message) {
            EXPECT_EQ(prompter.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(Frm().Edit3->text(), QString::fromUtf8(c.group));  // kept for fixing
        } else {
            EXPECT_TRUE(prompter.messages.empty());
            EXPECT_TRUE(Frm().Edit1->text().isEmpty() && Frm().Edit3->text().isEmpty());
            ++stored;
        }
        EXPECT_EQ(console->Db().TimeTableRows().size(), stored);
    }
    // Stored and listed as typed.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"星期一 8:00 8:45 A1", "星期一 9:40 10:00 *"}));
}

// Two classes may share the room: an overlapping row is stored, listed and
// named in a warning; touching periods and other weekdays are no overlap.
TEST_F(TimeTableFrmTest, AnOverlappingRowIsStoredWithAWarning) {
    Add(0, "A", "8:00", "9:00");
    struct Case {
        int weekIndex;
        const char* group;
        const char* begin;
        const char* end;
        const char* warning;  // nullptr: none
    } cases[] = {
        {0, "B", "9:00", "10:00", nullptr},
        {1, "B", "8:00", "9:00", nullptr},
        {0, "C", "8:30", "9:30",
         "已添加。注意：与以下时间段重叠：\n星期一 8:00-9:00 A\n星期一 9:00-10:00 B"},
    };
    // Starts at 1 for A's row added above. C's 8:30-9:30 then cuts into both A's 8:00-9:00 and B's
    // 9:00-10:00 on Monday, while B's Tuesday row stays out of the warning.
    size_t stored = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.begin);
        prompter.messages.clear();
        Add(c.weekIndex, c.group, c.begin, c.end);
        EXPECT_EQ(prompter.messages,
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        // The increment belongs to the check: each case must store one row, warned about or not,
        // and the next line uses the new count.
        EXPECT_EQ(console->Db().TimeTableRows().size(), ++stored);
        EXPECT_EQ(Frm().Model().rowCount(), static_cast<int>(stored));
        EXPECT_TRUE(Frm().Edit3->text().isEmpty());
    }
}

TEST_F(TimeTableFrmTest, ListedByWeekdayThenBeginTime) {
    Add(4, "E", "8:00", "9:00");
    Add(0, "B", "13:30", "14:00");
    Add(2, "C", "7:00", "8:00");
    Add(0, "A", "08:05", "9:00");
    // Written straight to the store, past the window's checks, so the list has to be refreshed by
    // hand. Weekday 7 is listed last and as a bare number.
    console->Db().AddTimeTable(7, "6:00", "7:00", "S");  // not made by this window
    Frm().RefreshListView();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"星期一 08:05 9:00 A", "星期一 13:30 14:00 B",
                                                  "星期三 7:00 8:00 C", "星期五 8:00 9:00 E",
                                                  "7 6:00 7:00 S"}));

    // Double click copies a row into the fields; nothing else changes.
    const QModelIndex second = Frm().Model().index(1, 0);
    // The signal is emitted directly with the index of the sorted list's second row, the 13:30
    // one.
    emit Frm().ListView1->doubleClicked(second);
    EXPECT_EQ(Frm().ComboBox1->currentText(), QStringLiteral("星期一"));
    EXPECT_EQ(Frm().Edit1->text(), QStringLiteral("13:30"));
    EXPECT_EQ(Frm().Edit2->text(), QStringLiteral("14:00"));
    EXPECT_EQ(Frm().Edit3->text(), QStringLiteral("B"));
    EXPECT_EQ(Frm().Model().rowCount(), 5);
}

TEST_F(TimeTableFrmTest, DeletingOneOrAll) {
    Add(0, "A", "8:00", "9:00");
    Add(1, "B", "8:00", "9:00");
    QTest::mouseClick(Frm().Button3, Qt::LeftButton);  // no selection: nothing
    EXPECT_EQ(Frm().Model().rowCount(), 2);
    // Row 0 is Monday's, so only Tuesday's row may be left.
    Frm().ListView1->selectRow(0);
    QTest::mouseClick(Frm().Button3, Qt::LeftButton);
    EXPECT_EQ(Listed(), std::vector<std::string>{"星期二 8:00 9:00 B"});

    // A refused confirmation must leave both the store and the list as they were.
    prompter.confirms.push_back(false);
    QTest::mouseClick(Frm().Button4, Qt::LeftButton);
    EXPECT_EQ(prompter.confirmed.back(), "确认删除|确定要删除全部时间表项目吗？");
    EXPECT_EQ(console->Db().TimeTableRows().size(), 1u);
    EXPECT_EQ(Frm().Model().rowCount(), 1);

    prompter.confirms.push_back(true);
    QTest::mouseClick(Frm().Button4, Qt::LeftButton);
    EXPECT_TRUE(console->Db().TimeTableRows().empty());
    EXPECT_EQ(Frm().Model().rowCount(), 0);
}

TEST_F(TimeTableFrmTest, TemporaryWeekdayDecidesTheNextLogin) {
    EXPECT_EQ(Frm().ComboBox2->currentIndex(), -1);
    Add(2, "W3", "8:00", "10:00");               // Wednesday
    EXPECT_EQ(console->CurrentGroupName(), "");  // it is Monday 9:00
    Frm().ComboBox2->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it itself.
    emit Frm().ComboBox2->activated(2);
    // The store counts weekdays from 1, so index 2 becomes 3. Only the weekday is replaced: the
    // clock's 9:00 still applies and falls within W3's 8:00-10:00.
    EXPECT_EQ(console->Db().CurrWeekTemp(), 3);
    EXPECT_EQ(console->CurrentGroupName(), "W3");
}

}  // namespace
}  // namespace zavu::testing
