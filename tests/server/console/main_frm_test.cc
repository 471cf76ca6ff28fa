// The main window over a real store and the real request server: first
// start, saving and restarting, folders that take effect before saving,
// classes, students, the current class and hiding instead of closing.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <map>
#include <sstream>

#include "server/admin/admin_cli.h"
#include "server/console/app/student_list_model.h"
#include "server/console/app/time_table_model.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/time_table_frm.h"
#include "server/console/ui/ui_style.h"
#include "server/net/zavu_server.h"
#include "support/qt_wait.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

std::vector<std::string> Names(StudentListModel& model) {
    std::vector<std::string> names;
    for (int i = 0; i < model.rowCount(); ++i) {
        names.push_back(model.Text(i, StudentListModel::kName).toStdString());
    }
    return names;
}

std::vector<std::string> ComboItems(QComboBox& combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo.count(); ++i) items.push_back(combo.itemText(i).toStdString());
    return items;
}

void Choose(QComboBox& combo, const QString& text) {
    const int index = combo.findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo.setCurrentIndex(index);
    emit combo.activated(index);
}

class MainFrmTest : public ConsoleTest {
  protected:
    // A class with students added through the window.
    void AddClass(const QString& name, const QStringList& students = {}) {
        prompter.inputs.push_back(name);
        QTest::mouseClick(Main().Button4, Qt::LeftButton);
        if (students.isEmpty()) return;
        Choose(*Main().ComboBox1, name);
        prompter.dialogs.push_back(
            [this, students](QDialog& dialog) { return TypeAndAdd(dialog, students.join('\n')); });
        QTest::mouseClick(Main().Button7, Qt::LeftButton);
    }

    // What a teacher does in the open add-students dialog: type, press
    // "添加", wait for the store. The dialog's result as exec() would give it.
    int TypeAndAdd(QDialog& dialog, const QString& text) {
        auto& add = static_cast<TAddUserFrm&>(dialog);
        add.Memo1->setPlainText(text);
        QTest::mouseClick(add.Button1, Qt::LeftButton);
        console->WaitForIdle();
        return dialog.result();
    }
};

TEST_F(MainFrmTest, FirstStartOnEmptySettingTable) {
    ASSERT_FALSE(std::filesystem::exists(DbPath()));
    Start();
    EXPECT_TRUE(std::filesystem::exists(DbPath()));
    EXPECT_EQ(Main().windowTitle(), QStringLiteral("Lumora校园版服务端V1.21"));
    EXPECT_TRUE(Main().RootPathEdit->text().isEmpty());
    EXPECT_TRUE(Main().PublicPathEdit->text().isEmpty());
    EXPECT_FALSE(Main().CheckBox2->isChecked());
    EXPECT_FALSE(Main().CheckBox3->isChecked());
    EXPECT_EQ(Main().TrayIcon->toolTip(), QStringLiteral("云盘服务端"));

    Main().Timer1Timer();
    // An empty time table is paused; without a root the window stays.
    EXPECT_TRUE(Main().CheckBox4->isChecked());
    EXPECT_TRUE(console->Paused());
    EXPECT_TRUE(Main().isVisible());
    EXPECT_FALSE(Main().isMinimized());

    AddClass("A1", {"Tom"});
    AddClass("B2");
    EXPECT_EQ(Ask(Port(), "GLIST"), (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(Ask(Port(), "ULIST A1"), std::vector<std::string>{});
    EXPECT_TRUE(prompter.errors.empty()) << prompter.errors.front();
}

TEST_F(MainFrmTest, SavedSettingsComeBackAfterRestart) {
    struct Case {
        bool studentList;
        std::vector<std::string> ulist;
    };
    for (const Case& c : {Case{true, {"Tom"}}, Case{false, {}}}) {
        SCOPED_TRACE(c.studentList);
        Start();
        if (Main().ComboBox1->findText("A1") < 0) AddClass("A1", {"Tom"});
        const std::string root = dir.File("root");
        std::filesystem::create_directories(root);
        prompter.folders.push_back(QString::fromStdString(root));
        QTest::mouseClick(Main().Button1, Qt::LeftButton);
        if (Main().CheckBox2->isChecked() != c.studentList) {
            QTest::mouseClick(Main().CheckBox2, Qt::LeftButton);
        }
        QTest::mouseClick(Main().Button3, Qt::LeftButton);  // "保存"
        Restart();
        EXPECT_EQ(Main().RootPathEdit->text().toStdString(), root);
        EXPECT_EQ(Main().CheckBox2->isChecked(), c.studentList);
        EXPECT_EQ(Ask(Port(), "ULIST A1"), c.ulist);
        // A configured server goes to the tray by itself, and only into a
        // tray: without one it stays in sight.
        tray = false;
        Main().Timer1Timer();
        EXPECT_TRUE(Main().isVisible());
        EXPECT_FALSE(Main().isMinimized());
        tray = true;
        Main().Timer1Timer();
        EXPECT_FALSE(Main().isVisible());
        Stop();
    }
}

// The boxes take effect and are stored at once; the folders still wait for
// "保存". An empty time table pauses only until the end of the run.
TEST_F(MainFrmTest, TickedBoxesAreStoredAtOnceWithoutSave) {
    struct Stored {
        std::string root;
        int studentList = -1, autoRun = -1;
        bool paused = false;
    };
    const auto readStore = [this] {
        TZavuDiskDb store(DbPath(), FastOptions(clock));
        Stored s;
        std::string publicPath;
        int userList = 0;
        store.GetSetting(s.root, publicPath, s.studentList, userList, s.autoRun);
        s.paused = StoredPause(DbPath());
        return s;
    };

    Start();
    Main().Timer1Timer();
    EXPECT_TRUE(console->Paused()) << "an empty time table admits every class";
    EXPECT_FALSE(readStore().paused);
    AddClass("A1", {"Tom"});
    console->Db().AddTimeTable(3, "8:00", "9:00", "A1");  // not on this Monday
    Restart();
    Main().Timer1Timer();
    EXPECT_FALSE(Main().CheckBox4->isChecked());
    EXPECT_FALSE(console->Paused());
    prompter.folders.push_back(QString::fromStdString(dir.File("unsaved")));
    QTest::mouseClick(Main().Button1, Qt::LeftButton);

    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        for (QCheckBox* box : {Main().CheckBox2, Main().CheckBox3, Main().CheckBox4}) {
            if (box->isChecked() != on) QTest::mouseClick(box, Qt::LeftButton);
        }
        const Stored stored = readStore();
        EXPECT_EQ(stored.studentList, on ? 1 : 0);
        EXPECT_EQ(stored.autoRun, on ? 1 : 0);
        EXPECT_EQ(stored.paused, on);
        EXPECT_EQ(stored.root, "") << "a folder counts from \"保存\"";

        Restart();
        EXPECT_EQ(Main().CheckBox2->isChecked(), on);
        EXPECT_EQ(Main().CheckBox3->isChecked(), on);
        EXPECT_EQ(Main().CheckBox4->isChecked(), on);
        EXPECT_EQ(console->Paused(), on);
        EXPECT_EQ(Ask(Port(), "ULIST A1"),
                  on ? std::vector<std::string>{"Tom"} : std::vector<std::string>{});
        EXPECT_TRUE(Main().RootPathEdit->text().isEmpty());
    }
    EXPECT_TRUE(prompter.errors.empty()) << prompter.errors.front();
}

// Admin commands run in a shell while the console runs (another connection
// to its store): the request server and the window's boxes, classes, use
// and quotas and the time table show them within two seconds.
TEST_F(MainFrmTest, AdminCommandsInAShellShowWithinTwoSeconds) {
    Start();
    AddClass("A1", {"Tom"});
    Choose(*Main().ComboBox1, "A1");
    EXPECT_EQ(Ask(Port(), "ULIST A1"), std::vector<std::string>{}) << "the list starts off";
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"settings", "set", "student-list", "on"},
             {"timetable", "pause", "on"},
             {"class", "add", "B2"},
             {"class", "quota", "A1", "1M"},
             {"timetable", "add", "3", "8:00", "9:00", "B2"},
         }) {
        std::ostringstream out, err;
        ASSERT_EQ(RunAdminCommand(DbPath(), args, out, err, FastOptions(clock)), 0) << err.str();
    }
    const bool shown = test::WaitUntil(
        [&] {
            return Main().CheckBox2->isChecked() && Main().CheckBox4->isChecked() &&
                   ComboItems(*Main().ComboBox1) == std::vector<std::string>{"A1", "B2"} &&
                   Main().Model().Text(0, StudentListModel::kUse).endsWith("1.0 MiB") &&
                   program->TimeTable().Model().rowCount() == 1;
        },
        2000);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Main().ComboBox1->currentText().toStdString(), "A1") << "the chosen class stays";
    EXPECT_TRUE(console->Paused());
    EXPECT_EQ(Ask(Port(), "ULIST A1"), std::vector<std::string>{"Tom"});
}

TEST_F(MainFrmTest, SavedRootOnAMissingDiskIsReportedAndTheWindowStays) {
    Start();
    const std::string root = dir.File("usb/students");
    std::filesystem::create_directories(root);
    prompter.folders.push_back(QString::fromStdString(root));
    QTest::mouseClick(Main().Button1, Qt::LeftButton);
    QTest::mouseClick(Main().Button3, Qt::LeftButton);
    std::filesystem::remove_all(dir.File("usb"));
    Restart();
    Main().Timer1Timer();
    EXPECT_EQ(prompter.errors, std::vector<std::string>{"学生组根目录不存在：" + root});
    EXPECT_TRUE(Main().isVisible());
    EXPECT_EQ(Main().RootPathEdit->text().toStdString(), root);
}

TEST_F(MainFrmTest, UnsavedRootFolderServesLoginsUntilTheEnd) {
    Start();
    Main().Timer1Timer();  // pauses the empty time table: every class may log in
    AddClass("A1", {"Tom"});
    const std::string root = dir.File("unsaved");
    prompter.folders.push_back(QString::fromStdString(root));
    QTest::mouseClick(Main().Button1, Qt::LeftButton);
    EXPECT_EQ(Main().RootPathEdit->text().toStdString(), root);

    const auto reply = Ask(Port(), "LOGIN A1 Tom 750284");
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 7u);
    EXPECT_EQ((*reply)[0], root + "\\A1\\Tom");

    // Cancelling the chooser keeps the folder.
    prompter.folders.push_back(ScriptedPrompter::Answer::Cancel());
    QTest::mouseClick(Main().Button1, Qt::LeftButton);
    EXPECT_EQ(Main().RootPathEdit->text().toStdString(), root);

    Restart();
    EXPECT_TRUE(Main().RootPathEdit->text().isEmpty());
    Main().Timer1Timer();
    const auto after = Ask(Port(), "LOGIN A1 Tom 750284");
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 7u);
    EXPECT_EQ(after->front().rfind(root, 0), std::string::npos) << after->front();
}

TEST_F(MainFrmTest, NameHeaderClicksSortDescendingThenAscending) {
    Start();
    AddClass("A1", {"b", "c", "a"});
    StudentListModel& model = Main().Model();
    EXPECT_EQ(Names(model), (std::vector<std::string>{"a", "b", "c"}));
    QHeaderView* header = Main().ListView1->horizontalHeader();
    emit header->sectionClicked(StudentListModel::kName);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"c", "b", "a"}));
    emit header->sectionClicked(StudentListModel::kName);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MainFrmTest, CurrentClassLink) {
    Start();
    AddClass("A1", {"Tom"});
    AddClass("B2");
    Main().Timer1Timer();  // empty table: paused
    Choose(*Main().ComboBox1, "B2");

    QTest::mouseClick(Main().Label9, Qt::LeftButton);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages.back(), "课程表已暂停：所有班级都可以登录。");
    EXPECT_EQ(Main().ComboBox1->currentIndex(), -1);

    // Not paused, Monday 9:00 inside a period of "a1": the combo's match
    // ignores letter case and the list is reloaded.
    console->Db().AddTimeTable(1, "8:00", "10:00", "a1");
    QTest::mouseClick(Main().CheckBox4, Qt::LeftButton);
    EXPECT_FALSE(console->Paused());
    QTest::mouseClick(Main().Label9, Qt::LeftButton);
    EXPECT_EQ(prompter.messages.back(), "当前班级：a1\n现在只有这个班级可以登录。");
    EXPECT_EQ(Main().ComboBox1->currentText(), QStringLiteral("A1"));
    EXPECT_EQ(Names(Main().Model()), std::vector<std::string>{"Tom"});

    clock->Set(1, 11, 0);
    console->Db().SetCurrWeekTemp(1);  // forces the next refresh
    QTest::mouseClick(Main().Label9, Qt::LeftButton);
    EXPECT_EQ(prompter.messages.back(), "当前班级：无\n现在没有哪个班级可以登录。");
}

TEST_F(MainFrmTest, CloseBoxOnlyHides) {
    for (const bool trayAvailable : {true, false}) {
        SCOPED_TRACE(trayAvailable);
        tray = trayAvailable;
        Start();
        const int port = Port();
        EXPECT_FALSE(Main().close());
        if (trayAvailable) {
            EXPECT_FALSE(Main().isVisible());
        } else {
            // No tray to come back from: minimised, never hidden.
            EXPECT_TRUE(Main().isVisible());
            EXPECT_TRUE(Main().isMinimized());
        }
        EXPECT_TRUE(CanConnect(port));

        QSignalSpy exited(&Main(), &TSMainFrm::exitRequested);
        QTest::mouseClick(Main().Button6, Qt::LeftButton);  // "退出"
        EXPECT_EQ(exited.count(), 1);
        EXPECT_FALSE(Main().isVisible());
        EXPECT_FALSE(CanConnect(port));
        Stop();
    }
}

TEST_F(MainFrmTest, ClassNamesCheckedBeforeStoring) {
    Start();
    AddClass("Class1");
    AddClass("class1");                                             // differs only in letter case
    AddClass("");                                                   // empty text
    prompter.inputs.push_back(ScriptedPrompter::Answer::Cancel());  // cancelled
    QTest::mouseClick(Main().Button4, Qt::LeftButton);
    AddClass("a/b");  // cannot be a folder
    AddClass("..");
    AddClass("7 A");        // a space cannot be sent in LOGIN
    AddClass("初一(1)班");  // the student program cuts its list entry at "("
    EXPECT_EQ(ComboItems(*Main().ComboBox1), std::vector<std::string>{"Class1"});
    EXPECT_EQ(console->Groups(), std::vector<std::string>{"Class1"});
    EXPECT_EQ(prompter.errors.size(), 4u);
    EXPECT_EQ(prompter.asked.front(), "添加班级|班级名称：");

    // The combo stays sorted.
    AddClass("B");
    AddClass("a");
    EXPECT_EQ(ComboItems(*Main().ComboBox1), (std::vector<std::string>{"a", "B", "Class1"}));
}

// Several selected students are reset at once after one question; the
// one the store no longer holds is named, the others are reset anyway.
TEST_F(MainFrmTest, SeveralSelectedStudentsAreResetTogether) {
    Start();
    AddClass("A1", {"张三", "李四", "王五"});
    for (const char* name : {"张三", "李四", "王五"}) console->Db().ChangePSW("A1", name, "own");
    Main().RefreshListView("A1");
    auto select = [&](const char* name) {
        Main().ListView1->selectionModel()->select(
            Main().Model().index(Main().Model().FindName(QString::fromUtf8(name)), 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select("张三");
    select("王五");
    console->Db().DeleteUser("王五", "A1");  // gone meanwhile (another window, the shell)
    prompter.confirms.push_back(true);
    QTest::mouseClick(Main().ResetButton, Qt::LeftButton);
    console->WaitForIdle();
    ASSERT_FALSE(prompter.confirmed.empty());
    EXPECT_NE(prompter.confirmed.back().find("这 2 名学生"), std::string::npos)
        << prompter.confirmed.back();
    ASSERT_EQ(prompter.errors.size(), 1u);
    EXPECT_NE(prompter.errors[0].find("王五"), std::string::npos) << prompter.errors[0];
    std::map<std::string, bool> initial;
    for (const UserRow& row : console->Users("A1")) initial[row.UserName] = row.hasInitialPassword;
    EXPECT_EQ(initial, (std::map<std::string, bool>{{"张三", true}, {"李四", false}}));
}

TEST_F(MainFrmTest, StudentsAddFindDeleteAndReset) {
    Start();
    AddClass("A1", {"张三", "李四", "", "张三", "王五"});
    EXPECT_EQ(program->AddUser().windowTitle(), QStringLiteral("添加学生到班级A1"));
    EXPECT_EQ(Main().Model().rowCount(), 3);

    // Cancelled: nothing added, the list is reloaded all the same.
    prompter.dialogs.push_back([](QDialog& dialog) {
        static_cast<TAddUserFrm&>(dialog).Memo1->setPlainText("赵六");
        return int(QDialog::Rejected);
    });
    QTest::mouseClick(Main().Button7, Qt::LeftButton);
    EXPECT_EQ(Main().Model().rowCount(), 3);

    // A name that cannot be a folder: the others are stored, the refused
    // line stays in the box with its reason until it is corrected.
    prompter.dialogs.push_back([this](QDialog& dialog) {
        auto& add = static_cast<TAddUserFrm&>(dialog);
        EXPECT_EQ(TypeAndAdd(dialog, "赵六\nx/y"), int(QDialog::Rejected));  // still open
        EXPECT_EQ(add.Memo1->toPlainText(), QStringLiteral("x/y"));
        EXPECT_TRUE(add.RefusedNote()->text().contains(QStringLiteral("“x/y”：不能包含“/”或“\\”")))
            << add.RefusedNote()->text().toStdString();
        EXPECT_EQ(add.focusWidget(), add.Memo1);
        EXPECT_EQ(Main().Model().rowCount(), 4);  // 赵六 is listed already
        return TypeAndAdd(dialog, "x-y");
    });
    QTest::mouseClick(Main().Button7, Qt::LeftButton);
    EXPECT_TRUE(prompter.errors.empty());
    EXPECT_EQ(Main().Model().rowCount(), 5);

    Main().Edit1->setText("四");
    QTest::mouseClick(Main().Button9, Qt::LeftButton);
    const QModelIndexList selected = Main().ListView1->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(Main().Model().Row(selected.first().row()).UserName, "李四");
    for (const char* missing : {"", "赵"}) {
        Main().Edit1->setText(missing);
        QTest::mouseClick(Main().Button9, Qt::LeftButton);
        EXPECT_EQ(prompter.messages.back(), "未找到");
    }

    // Reset: the column shows whether the initial password is still set.
    const int row = selected.first().row();
    EXPECT_EQ(Main().Model().Text(row, StudentListModel::kPassword), QStringLiteral("初始密码"));
    console->Db().ChangePSW("A1", "李四", "secret");
    Main().RefreshListView("A1");
    Main().Edit1->setText("李四");
    QTest::mouseClick(Main().Button9, Qt::LeftButton);
    int at = Main().ListView1->selectionModel()->selectedRows().first().row();
    EXPECT_EQ(Main().Model().Text(at, StudentListModel::kPassword), QStringLiteral("已修改"));
    prompter.confirms.push_back(true);
    QTest::mouseClick(Main().ResetButton, Qt::LeftButton);
    console->WaitForIdle();
    at = Main().Model().FindName("李四");
    EXPECT_EQ(Main().Model().Text(at, StudentListModel::kPassword), QStringLiteral("初始密码"));

    // Delete the selected student; the class keeps the others.
    Main().ListView1->selectRow(Main().Model().FindName("王五"));
    QTest::mouseClick(Main().Button8, Qt::LeftButton);
    EXPECT_EQ(Names(Main().Model()), (std::vector<std::string>{"x-y", "张三", "李四", "赵六"}));

    // "－" asks first, naming the number of students; the list keeps its
    // lines and the students stay in the store.
    prompter.confirms.push_back(true);
    QTest::mouseClick(Main().Button5, Qt::LeftButton);
    ASSERT_FALSE(prompter.confirmed.empty());
    EXPECT_NE(prompter.confirmed.back().find("有 4 名学生"), std::string::npos)
        << prompter.confirmed.back();
    EXPECT_EQ(Main().ComboBox1->count(), 0);
    EXPECT_EQ(Main().Model().rowCount(), 4);
    EXPECT_TRUE(console->Groups().empty());
    EXPECT_EQ(console->Users("A1").size(), 4u);
}

TEST_F(MainFrmTest, AutostartBoxWritesTheEntryAtOnce) {
    Start();
    const auto entry =
        std::filesystem::path(dir.File("config")) / "autostart" / "zavuDiskServer.desktop";
    QTest::mouseClick(Main().CheckBox3, Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(console->Settings().AutoRun, 1);
    QTest::mouseClick(Main().CheckBox3, Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(console->Settings().AutoRun, 0);
}

TEST(ConsoleStartTest, FailuresNameTheirReason) {
    TempDir dir;
    // A port that is taken.
    TZavuServer blocker;  // real server holding a port
    blocker.Start(0);
    ConsoleOptions taken;
    taken.dbPath = dir.File("a.db");
    taken.port = blocker.Port();
    ServerConsole first(taken);
    // A taken port is told, but the store opens so that the window can
    // offer another port for the next start.
    ASSERT_NO_THROW(first.Start());
    EXPECT_TRUE(first.Started());
    const std::string& error = first.ListenError();
    EXPECT_NE(error.find(std::to_string(blocker.Port())), std::string::npos) << error;
    EXPECT_NE(error.find("已被另一个程序占用"), std::string::npos) << error;
    EXPECT_EQ(first.AddressText().rfind("未在监听：", 0), 0u) << first.AddressText();
    // A database path that is a folder.
    std::filesystem::create_directories(dir.File("folder.db"));
    ConsoleOptions folder;
    folder.dbPath = dir.File("folder.db");
    folder.port = 0;
    ServerConsole second(folder);
    EXPECT_THROW(second.Start(), StartError);
    EXPECT_FALSE(second.Started());
}

}  // namespace
}  // namespace zavu::testing
