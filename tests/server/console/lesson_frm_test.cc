// The "课堂" panel with real widgets offscreen, the real store and server,
// and two students logged in over loopback from 127.0.0.2 and 127.0.0.3.
#include "server/console/ui/lesson_frm.h"

#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <map>

#include "server/console/app/lesson_models.h"
#include "server/console/ui/ui_style.h"
#include "server/db/roster.h"
#include "support/qt_wait.h"
#include "support/raw_client.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

// Sets up two classes, with 7A in lesson by the time table, and students who log in through the
// real server. The tests read the roster through the panel's model and drive time with the
// fixture's clock.
class LessonFrmTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Start();
        console->AddGroup("7A");
        console->AddGroup("7B");
        ASSERT_EQ(console->AddUsers("li\nan\nzhou", "7A").added.size(), 3u);
        ASSERT_EQ(console->AddUsers("wang", "7B").added.size(), 1u);
        console->AddTimeTable(1, "8:00", "10:00", "7A");
        // The time table has to be running, or the panel would have no current class to select.
        console->Db().SetStopTimeTable(false);
    }
    // Logs a student of 7A in. The source address matters as much as the name: later commands
    // carry no name, so the server knows the student by the address they come from.
    bool LogIn(const std::string& id, const std::string& source) {
        const std::string reply =
            test::Command(static_cast<std::uint16_t>(Port()), "LOGIN 7A " + id + " 750284", source);
        // A longer reply counts as a login; one of up to four characters counts as a refusal.
        return reply.size() > 4;
    }
    // Rows as "name|state|address".
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        RosterModel& model = program->Lesson().Model();
        for (int r = 0; r < model.rowCount(); ++r) {
            rows.push_back((model.Text(r, RosterModel::kName) + "|" +
                            model.Text(r, RosterModel::kState) + "|" +
                            model.Text(r, RosterModel::kAddress))
                               .toStdString());
        }
        return rows;
    }
};

TEST_F(LessonFrmTest, ShowsTheLessonsClassAndFollowsLoginsLive) {
    // Both log in before the panel opens, so its first view must already show them.
    ASSERT_TRUE(LogIn("an", "127.0.0.2"));
    ASSERT_TRUE(LogIn("zhou", "127.0.0.3"));
    TLessonFrm& panel = program->Lesson();
    emit Main().LessonLink->clicked();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.Timer->isActive());
    // At most two seconds between refreshes, which leaves the 5000 ms wait below room for at least
    // two.
    EXPECT_LE(panel.Timer->interval(), 2000);
    EXPECT_EQ(panel.ClassBox->currentText(), "7A");
    EXPECT_EQ(panel.NowLabel->text(), "当前上课：7A（至 10:00）");
    using Lines = std::vector<std::string>;
    // Students who are not logged in come first, so the logout below moves zhou from the last row
    // to above an.
    EXPECT_EQ(Rows(), (Lines{"li|未登录|", "an|已登录|127.0.0.2", "zhou|已登录|127.0.0.3"}));
    EXPECT_EQ(panel.CountLabel->text(), "已登录 2 人，共 3 人");
    // The times whole, with the date and the seconds.
    EXPECT_EQ(panel.Model().Text(1, RosterModel::kSince).toStdString(),
              LocalTimeText(clock->UnixTime()));
    EXPECT_TRUE(ShowsWhole(*panel.Table, 1, RosterModel::kSince));
    EXPECT_TRUE(ShowsWhole(*panel.Table, 1, RosterModel::kLastSeen));

    // A logout shows without any click: the panel refreshes itself.
    EXPECT_EQ(test::Command(static_cast<std::uint16_t>(Port()), "LOGOUT", "127.0.0.3"), "");
    // Polls the rows instead of calling Refresh, so only the panel's own timer can make this pass.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return Rows() == Lines{"li|未登录|", "zhou|未登录|", "an|已登录|127.0.0.2"};
        },
        5000));
    EXPECT_EQ(panel.CountLabel->text(), "已登录 1 人，共 3 人");
}

TEST_F(LessonFrmTest, StartsOnTheMainWindowsClass) {
    // The classes came after the window was made.
    if (Main().ComboBox1->findText("7B") < 0) Main().ComboBox1->addItem("7B");
    Main().ComboBox1->setCurrentIndex(Main().ComboBox1->findText("7B"));
    emit Main().LessonLink->clicked();
    TLessonFrm& panel = program->Lesson();
    // The main window's class wins over the time table, which has 7A in lesson.
    EXPECT_EQ(panel.ClassBox->currentText(), "7B");
    EXPECT_EQ(Rows(), std::vector<std::string>{"wang|未登录|"});
    EXPECT_EQ(panel.CountLabel->text(), "已登录 0 人，共 1 人");
    // From the main window without a class: the time table's class.
    Main().ComboBox1->setCurrentIndex(-1);
    emit Main().LessonLink->clicked();
    // The panel is already open here: following the link again chooses the class anew.
    EXPECT_EQ(panel.ClassBox->currentText(), "7A");
}

// The roster's last activity moves with the student's commands, seconds
// apart, not only once a minute.
TEST_F(LessonFrmTest, LastActivityFollowsTheStudentsCommands) {
    ASSERT_TRUE(LogIn("an", "127.0.0.2"));
    TLessonFrm& panel = program->Lesson();
    panel.show();
    // Refreshes first, so the result does not depend on the timer, and finds the student by name
    // because rows move. An empty string means that he is not listed, which fails the comparisons.
    auto lastSeen = [&] {
        panel.Refresh();
        for (int r = 0; r < panel.Model().rowCount(); ++r)
            if (panel.Model().Text(r, RosterModel::kName) == "an")
                return panel.Model().Text(r, RosterModel::kLastSeen).toStdString();
        return std::string();
    };
    const std::int64_t login = clock->UnixTime();
    EXPECT_EQ(lastSeen(), LocalTimeText(login));
    // after is the total since the login while the clock moves 20 seconds a round: login + 20,
    // then login + 40.
    for (const std::int64_t after : {20, 40}) {
        clock->Advance(std::chrono::seconds(20));
        test::Command(static_cast<std::uint16_t>(Port()), "WHOAMI", "127.0.0.2");
        EXPECT_EQ(lastSeen(), LocalTimeText(login + after));
    }
}

TEST_F(LessonFrmTest, ExitAsksWhileStudentsAreLoggedIn) {
    ASSERT_TRUE(LogIn("an", "127.0.0.2"));
    QSignalSpy exited(&Main(), &TSMainFrm::exitRequested);
    // The answer is queued before the click, because the question is asked while the click is
    // being handled.
    prompter.confirms.push_back(false);
    QTest::mouseClick(Main().Button6, Qt::LeftButton);  // "退出"
    EXPECT_EQ(exited.count(), 0);
    // After a "no" the server must still accept connections, or the students would have lost their
    // drives.
    EXPECT_TRUE(CanConnect(Port()));
    ASSERT_EQ(prompter.confirmed.size(), 1u);
    EXPECT_EQ(prompter.confirmed[0],
              "退出|还有 1 个学生已登录，退出后他们的网盘会断开。确定退出吗？");
    prompter.confirms.push_back(true);
    QTest::mouseClick(Main().Button6, Qt::LeftButton);
    // The count covers both clicks, so 1 means that only the confirmed one asked to exit.
    EXPECT_EQ(exited.count(), 1);
}

TEST_F(LessonFrmTest, AsksWhichClassWhileTheTimeTableIsPaused) {
    // Overrides the set-up: without a running time table no lesson decides the class.
    console->Db().SetStopTimeTable(true);
    TLessonFrm& panel = program->Lesson();
    panel.show();
    // No class is guessed: the box stays empty, the hint names the classes to choose from and no
    // student is listed.
    EXPECT_EQ(panel.ClassBox->currentIndex(), -1);
    EXPECT_TRUE(panel.Hint->text().contains("7A、7B")) << panel.Hint->text().toStdString();
    EXPECT_EQ(panel.NowLabel->text(), "课程表已暂停：所有班级都可以登录");
    EXPECT_EQ(panel.Model().rowCount(), 0);

    panel.ClassBox->setCurrentIndex(panel.ClassBox->findText("7B"));
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the pick is
    // signalled by hand.
    panel.ClassBox->activated(panel.ClassBox->currentIndex());
    EXPECT_EQ(Rows(), std::vector<std::string>{"wang|未登录|"});
    panel.Refresh();  // the pick stays
    EXPECT_EQ(panel.ClassBox->currentText(), "7B");
    // Drops the manual pick and follows the time table again, which is paused and so gives no
    // class.
    panel.FollowButton->click();
    EXPECT_EQ(panel.ClassBox->currentIndex(), -1);
    panel.hide();
    // A hidden panel stops refreshing itself.
    EXPECT_FALSE(panel.Timer->isActive());
}

// The text layer of a PDF, as poppler reads it.
std::string PdfText(const std::string& pdf) {
    std::string text;
    // "-" sends the text to standard output, and 2>&1 adds pdftotext's errors, so a failure shows
    // in the text that the tests print.
    FILE* pipe = popen(("pdftotext '" + pdf + "' - 2>&1").c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
}

TEST_F(LessonFrmTest, CardsOfTheClassShownAreSavedAndOpened) {
    // Gives li a password of his own, so that new cards must leave him alone while an and zhou get
    // new passwords.
    console->Db().ChangePSW("7A", "li", "chosen-1");
    TLessonFrm& panel = program->Lesson();
    panel.show();
    ASSERT_EQ(panel.ClassBox->currentText(), "7A");
    // Reads the store anew at each call, so it shows the state at that moment: true for a student
    // who must still change a password given to him.
    auto marked = [&] {
        std::map<std::string, bool> marks;
        for (const UserRow& row : console->Users("7A")) marks[row.UserName] = row.mustChange;
        return marks;
    };
    using Marks = std::map<std::string, bool>;

    // Those without a password of their own get one; the PDF is opened.
    const std::string first = dir.File("cards.pdf");
    prompter.saveFiles.push_back(QString::fromStdString(first));
    panel.CardsNewAction->trigger();
    EXPECT_EQ(prompter.errors, std::vector<std::string>{});
    EXPECT_EQ(prompter.opened, std::vector<std::string>{first});
    std::string text = PdfText(first);
    EXPECT_EQ(text.find("班级：7B"), std::string::npos);
    for (const char* name : {"li", "an", "zhou"}) EXPECT_NE(text.find(name), std::string::npos);
    // li's card says "已修改" in place of a password, since he chose his own.
    EXPECT_NE(text.find("已修改"), std::string::npos) << text;
    // The password the other tests log in with must not appear: the cards print newly made ones.
    EXPECT_EQ(text.find("750284"), std::string::npos);
    EXPECT_EQ(marked(), (Marks{{"li", false}, {"an", true}, {"zhou", true}}));
    EXPECT_TRUE(panel.Hint->text().contains(QString::fromStdString(first)));

    // A lost card: the student selected in the roster, whatever password he has.
    const int li = [&] {
        for (int r = 0; r < panel.Model().rowCount(); ++r)
            if (panel.Model().Text(r, RosterModel::kName) == "li") return r;
        return -1;
    }();
    // Without this, a row of -1 would select nobody and the cards action would fail for another
    // reason.
    ASSERT_GE(li, 0);
    panel.Table->selectRow(li);
    const std::string second = dir.File("li.pdf");
    prompter.saveFiles.push_back(QString::fromStdString(second));
    panel.CardsSelectedAction->trigger();
    text = PdfText(second);
    EXPECT_NE(text.find("li"), std::string::npos);
    EXPECT_EQ(text.find("zhou"), std::string::npos);
    // Selecting him by hand replaces even a password he chose, so his card now shows the new one.
    EXPECT_EQ(text.find("已修改"), std::string::npos);
    // The mark went from false to true: he must change the password given to him.
    EXPECT_TRUE(marked().at("li"));

    // Every student, only after the teacher agrees; cancelling changes nothing.
    console->Db().ChangePSW("7A", "li", "chosen-2");
    // Refused at the question, so no file name is asked for and none is queued; the second round
    // agrees and then cancels the file dialog.
    prompter.confirms.push_back(false);
    panel.CardsAllAction->trigger();
    prompter.confirms.push_back(true);
    prompter.saveFiles.push_back(ScriptedPrompter::Answer::Cancel());
    panel.CardsAllAction->trigger();
    // Changing the password again had cleared li's mark, so still false shows that no password was
    // replaced before a file was chosen.
    EXPECT_FALSE(marked().at("li"));
    // Still the two PDFs from above.
    EXPECT_EQ(prompter.opened.size(), 2u);
    EXPECT_EQ(prompter.errors, std::vector<std::string>{});

    // Nothing selected: told, nothing asked.
    panel.Table->clearSelection();
    panel.CardsSelectedAction->trigger();
    EXPECT_EQ(prompter.errors.size(), 1u);
}

}  // namespace
}  // namespace zavu::testing
