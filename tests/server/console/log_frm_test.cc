// The log window: the command log with the times the console saw its lines
// (the log's own bytes unchanged), and the login log with its columns,
// filter and CSV export, over the real server and store.
#include "server/console/ui/log_frm.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <fstream>
#include <iterator>

#include "common/sys_strings.h"
#include "server/console/app/lesson_models.h"
#include "server/console/app/line_times.h"
#include "server/db/roster.h"
#include "support/raw_client.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

TEST(LineTimesTest, NewLinesGetTheTimeOfTheLookThatFoundThem) {
    using Lines = std::vector<std::string>;
    using Times = std::vector<std::int64_t>;
    LineTimes times;
    times.Update({"a", "b"}, 10);
    times.Update({"a", "b", "c"}, 20);
    EXPECT_EQ(times.Times(), (Times{10, 10, 20}));
    times.Update({"b", "c", "c", "d"}, 30);  // the oldest dropped, two appended
    EXPECT_EQ(times.Lines(), (Lines{"b", "c", "c", "d"}));
    EXPECT_EQ(times.Times(), (Times{10, 20, 30, 30}));
    times.Update({"c", "d"}, 40);  // repeats do not confuse the overlap
    EXPECT_EQ(times.Times(), (Times{30, 30}));
    times.Update({}, 50);  // cleared
    times.Update({"c"}, 60);
    EXPECT_EQ(times.Times(), (Times{60}));
}

class LogFrmTest : public ConsoleTest {};

TEST_F(LogFrmTest, LoginLogShowsColumnsFiltersAndExportsCsv) {
    Start();
    console->AddGroup("7A");
    ASSERT_EQ(console->AddUsers("li", "7A").added.size(), 1u);
    console->Db().SetStopTimeTable(true);
    SysLog().Clear();
    const auto port = static_cast<std::uint16_t>(Port());
    ASSERT_GT(test::Command(port, "LOGIN 7A li 750284", "127.0.0.2").size(), 4u);
    test::Command(port, "LOGIN 7A li guess", "127.0.0.3");

    TLogFrm& log = program->Log();
    log.ShowSysLog();
    // The command log: GETSYSLOG's lines as they are, the console's times beside them.
    ASSERT_EQ(log.LogList->topLevelItemCount(), 2);
    EXPECT_EQ(log.LogList->topLevelItem(1)->text(1), "LOGIN 7A li");
    EXPECT_EQ(log.LogList->topLevelItem(1)->text(0).toStdString(),
              LocalTimeText(clock->UnixTime()));

    LoginLogModel& model = log.LoginModel();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(LoginLogModel::kAddress, Qt::Horizontal, Qt::DisplayRole), "地址");
    EXPECT_EQ(model.Text(0, LoginLogModel::kAddress), "127.0.0.2");
    EXPECT_EQ(model.Text(0, LoginLogModel::kResult), "ok");
    EXPECT_EQ(model.Text(1, LoginLogModel::kResult), "wrong-password");
    EXPECT_EQ(model.Text(1, LoginLogModel::kTime).toStdString(), LocalTimeText(clock->UnixTime()));

    log.Filter->setText("wrong");
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Text(0, LoginLogModel::kAddress), "127.0.0.3");

    const std::string file = dir.File("export.csv");
    prompter.saveFiles.push_back(QString::fromStdString(file));
    log.ExportButton->click();
    EXPECT_TRUE(prompter.errors.empty());
    std::ifstream in(file, std::ios::binary);
    const std::string csv{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(csv, "\xEF\xBB\xBFtime,address,class,name,result\r\n" +
                       LocalTimeText(clock->UnixTime()) + ",127.0.0.3,7A,li,wrong-password\r\n");

    // A folder that cannot be written: the teacher is told, nothing half-written.
    prompter.saveFiles.push_back(QString::fromStdString(dir.File("missing/dir/x.csv")));
    log.ExportButton->click();
    EXPECT_EQ(prompter.errors.size(), 1u);
}

}  // namespace
}  // namespace zavu::testing
