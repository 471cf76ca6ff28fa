// The "课堂" panel with real widgets offscreen, the real store and server,
// and two students logged in over loopback from 127.0.0.2 and 127.0.0.3.
#include "server/console/ui/lesson_frm.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "server/console/app/lesson_models.h"
#include "server/console/ui/ui_style.h"
#include "support/qt_wait.h"
#include "support/raw_client.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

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
        console->Db().SetStopTimeTable(false);
    }
    bool LogIn(const std::string& id, const std::string& source) {
        const std::string reply =
            test::Command(static_cast<std::uint16_t>(Port()), "LOGIN 7A " + id + " 750284", source);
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
    ASSERT_TRUE(LogIn("an", "127.0.0.2"));
    ASSERT_TRUE(LogIn("zhou", "127.0.0.3"));
    TLessonFrm& panel = program->Lesson();
    emit Main().LessonLink->clicked();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.Timer->isActive());
    EXPECT_LE(panel.Timer->interval(), 2000);
    EXPECT_EQ(panel.ClassBox->currentText(), "7A");
    EXPECT_EQ(panel.NowLabel->text(), "当前上课：7A（至 10:00）");
    using Lines = std::vector<std::string>;
    EXPECT_EQ(Rows(), (Lines{"li|未登录|", "an|已登录|127.0.0.2", "zhou|已登录|127.0.0.3"}));
    EXPECT_FALSE(panel.Model().Text(1, RosterModel::kSince).isEmpty());

    // A logout shows without any click: the panel refreshes itself.
    EXPECT_EQ(test::Command(static_cast<std::uint16_t>(Port()), "LOGOUT", "127.0.0.3"), "");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return Rows() == Lines{"li|未登录|", "zhou|未登录|", "an|已登录|127.0.0.2"};
        },
        5000));
}

TEST_F(LessonFrmTest, AsksWhichClassWhileTheTimeTableIsPaused) {
    console->Db().SetStopTimeTable(true);
    TLessonFrm& panel = program->Lesson();
    panel.show();
    EXPECT_EQ(panel.ClassBox->currentIndex(), -1);
    EXPECT_TRUE(panel.Hint->text().contains("7A、7B")) << panel.Hint->text().toStdString();
    EXPECT_EQ(panel.NowLabel->text(), "课程表已暂停：所有班级都可以登录");
    EXPECT_EQ(panel.Model().rowCount(), 0);

    panel.ClassBox->setCurrentIndex(panel.ClassBox->findText("7B"));
    panel.ClassBox->activated(panel.ClassBox->currentIndex());
    EXPECT_EQ(Rows(), std::vector<std::string>{"wang|未登录|"});
    panel.Refresh();  // the pick stays
    EXPECT_EQ(panel.ClassBox->currentText(), "7B");
    panel.FollowButton->click();
    EXPECT_EQ(panel.ClassBox->currentIndex(), -1);
    panel.hide();
    EXPECT_FALSE(panel.Timer->isActive());
}

}  // namespace
}  // namespace zavu::testing
