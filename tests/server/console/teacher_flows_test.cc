// The console as a teacher uses it, over a real store and the real request
// server: classes chosen and deleted, bulk adds with refused lines and the
// window kept responsive while passwords are hashed, the server settings
// dialog, the address line, the tip dialog without a picture, Qt's own
// texts in Chinese, titles with room, and windows that fit and resize.
#include <sqlite3.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "server/console/app/student_list_model.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/money_frm.h"
#include "server/console/ui/qt_translations.h"
#include "server/console/ui/settings_dialog.h"
#include "server/console/ui/time_table_frm.h"
#include "server/console/ui/ui_style.h"
#include "server/net/zavu_server.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

class TeacherFlowsTest : public ConsoleTest {
  protected:
    void AddClass(const QString& name) {
        prompter.inputs.push_back(name);
        QTest::mouseClick(Main().Button4, Qt::LeftButton);
    }
    // Opens the add-students dialog on the chosen class; `inDialog` acts in it.
    void InAddDialog(std::function<int(TAddUserFrm&)> inDialog) {
        prompter.dialogs.push_back(
            [inDialog](QDialog& dialog) { return inDialog(static_cast<TAddUserFrm&>(dialog)); });
        QTest::mouseClick(Main().Button7, Qt::LeftButton);
    }
    int Press(TAddUserFrm& add, const QString& text) {
        add.Memo1->setPlainText(text);
        QTest::mouseClick(add.Button1, Qt::LeftButton);
        console->WaitForIdle();
        return add.result();
    }
};

TEST_F(TeacherFlowsTest, ANewClassIsChosenAtOnceSoStudentsGoThere) {
    Start();
    AddClass("A1");
    InAddDialog([this](TAddUserFrm& add) { return Press(add, "Tom"); });
    AddClass("B2");
    EXPECT_EQ(Main().ComboBox1->currentText(), QStringLiteral("B2"));
    EXPECT_EQ(Main().Model().rowCount(), 0);  // B2's (empty) list, not A1's
    InAddDialog([this](TAddUserFrm& add) { return Press(add, "Ann"); });
    EXPECT_EQ(console->Users("B2").size(), 1u);
    EXPECT_EQ(console->Users("A1").size(), 1u);
    EXPECT_EQ(program->AddUser().windowTitle(), QStringLiteral("添加学生到班级B2"));

    // Naming a class that exists (letter case aside) chooses that one.
    AddClass("a1");
    EXPECT_EQ(Main().ComboBox1->currentText(), QStringLiteral("A1"));
    EXPECT_EQ(Main().Model().rowCount(), 1);
    EXPECT_EQ(console->Groups().size(), 2u);
}

TEST_F(TeacherFlowsTest, DeletingAClassAsksAndCancelKeepsIt) {
    Start();
    AddClass("Empty");
    AddClass("A1");
    InAddDialog([this](TAddUserFrm& add) { return Press(add, "Tom\nAnn\nBob"); });

    prompter.confirms.push_back(false);
    QTest::mouseClick(Main().Button5, Qt::LeftButton);
    ASSERT_EQ(prompter.confirmed.size(), 1u);
    EXPECT_EQ(prompter.confirmed[0].rfind("删除班级|确定要删除班级“A1”吗？", 0), 0u)
        << prompter.confirmed[0];
    EXPECT_NE(prompter.confirmed[0].find("有 3 名学生"), std::string::npos);
    EXPECT_EQ(Main().ComboBox1->currentText(), QStringLiteral("A1"));
    EXPECT_EQ(console->Groups().size(), 2u);

    Main().ComboBox1->setCurrentIndex(Main().ComboBox1->findText("Empty"));
    prompter.confirms.push_back(true);
    QTest::mouseClick(Main().Button5, Qt::LeftButton);
    EXPECT_NE(prompter.confirmed.back().find("没有学生"), std::string::npos);
    EXPECT_EQ(console->Groups(), std::vector<std::string>{"A1"});
}

TEST_F(TeacherFlowsTest, BulkAddStoresEveryValidNameAndKeepsTheRestForCorrection) {
    Start();
    AddClass("A1");
    InAddDialog([this](TAddUserFrm& add) { return Press(add, "Tom"); });

    // 45 names pasted with one bad line, a blank line and a name the class holds.
    QStringList lines;
    for (int i = 1; i <= 44; ++i) lines << QStringLiteral("学生%1").arg(i);
    lines << ""
          << "Tom"
          << "Li/Lei";
    InAddDialog([&](TAddUserFrm& add) {
        EXPECT_EQ(Press(add, lines.join('\n')), int(QDialog::Rejected));  // stays open
        EXPECT_EQ(add.Memo1->toPlainText(), QStringLiteral("Li/Lei"));
        const QString note = add.RefusedNote()->text();
        EXPECT_TRUE(add.RefusedNote()->isVisibleTo(&add));
        EXPECT_TRUE(note.startsWith(QStringLiteral("已添加 44 名学生。1 个重名已剔除。")))
            << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("“Li/Lei”：不能包含“/”或“\\”")))
            << note.toStdString();
        EXPECT_EQ(add.focusWidget(), add.Memo1);
        // "取消" now ends it; what was stored stays.
        QTest::mouseClick(add.Button2, Qt::LeftButton);
        return add.result();
    });
    EXPECT_EQ(console->Users("A1").size(), 45u);
    EXPECT_EQ(Main().Model().rowCount(), 45);

    // Opened again: an empty box and no old note.
    InAddDialog([](TAddUserFrm& add) {
        EXPECT_TRUE(add.Memo1->toPlainText().isEmpty());
        EXPECT_FALSE(add.RefusedNote()->isVisibleTo(&add));
        return int(QDialog::Rejected);
    });
}

TEST_F(TeacherFlowsTest, AStoreFailureDuringABulkAddKeepsTheTextAndTheWindow) {
    Start();
    AddClass("A1");
    // Another program broke the table under the running console.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "ALTER TABLE Users RENAME TO Gone", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    InAddDialog([this](TAddUserFrm& add) {
        EXPECT_EQ(Press(add, "Tom\nAnn"), int(QDialog::Rejected));
        // The add's failure (and the list's reload failing the same way).
        EXPECT_FALSE(prompter.errors.empty());
        EXPECT_EQ(add.Memo1->toPlainText(), QStringLiteral("Tom\nAnn"));
        EXPECT_FALSE(add.RefusedNote()->isVisibleTo(&add));
        EXPECT_FALSE(add.Busy());
        EXPECT_TRUE(add.Button1->isEnabled());
        return int(QDialog::Rejected);
    });
    EXPECT_TRUE(Main().Button7->isEnabled());
}

TEST_F(TeacherFlowsTest, HashingRunsOffTheWindowsThread) {
    // Real password cost: each hash takes tens of milliseconds, so 40 of
    // them on the window's thread would starve a 10 ms timer for the whole
    // add. Counted ticks prove the event loop ran meanwhile; no time bound.
    passwordCost = PasswordCost::Production();
    Start();
    AddClass("A1");
    QStringList names;
    for (int i = 0; i < 40; ++i) names << QStringLiteral("s%1").arg(i);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    InAddDialog([&](TAddUserFrm& add) {
        add.Memo1->setPlainText(names.join('\n'));
        QTest::mouseClick(add.Button1, Qt::LeftButton);
        // Returned at once: the dialog is busy and cannot be closed.
        EXPECT_TRUE(console->Busy());
        EXPECT_TRUE(add.Busy());
        EXPECT_FALSE(add.Button1->isEnabled());
        QSignalSpy closed(&add, &QDialog::finished);
        add.reject();  // Esc or the close box while the store works
        EXPECT_EQ(closed.count(), 0);
        const int before = ticks;
        console->WaitForIdle();
        EXPECT_GE(ticks - before, 3);
        EXPECT_FALSE(add.Busy());
        return add.result();
    });
    EXPECT_EQ(console->Users("A1").size(), 40u);

    // A password reset goes the same way.
    Main().ListView1->selectRow(0);
    prompter.confirms.push_back(true);
    QTest::mouseClick(Main().ResetButton, Qt::LeftButton);
    EXPECT_TRUE(console->Busy());
    EXPECT_FALSE(Main().ResetButton->isEnabled());
    console->WaitForIdle();
    EXPECT_TRUE(Main().ResetButton->isEnabled());
    EXPECT_TRUE(prompter.errors.empty());
}

TEST_F(TeacherFlowsTest, SettingsDialogChecksStoresAndTellsWhenThePortApplies) {
    Start();
    Main().Timer1Timer();  // empty time table: every class may log in
    struct Step {
        const char *password, *port, *url;
        const char* error;  // "" when the values are stored
    } steps[] = {
        {"", "18783", "", "初始密码不能为空"},
        {"12 34", "18783", "", "初始密码不能包含空格或控制字符"},
        {"1234", "18783", "", "密码至少要有 6 个字符"},  // the students' rule
        {"123456", "70000", "", "端口必须是 1 到 65535 之间的数字"},
        {"123456", "http", "", "端口必须是 1 到 65535 之间的数字"},
        {"123456", "18790", "ftp://x/y.png", "打赏图片地址必须以 http:// 或 https:// 开头"},
        {"123456", "18790", " http://127.0.0.1:9/tip.png ", ""},
    };
    prompter.dialogs.push_back([&](QDialog& dialog) {
        auto& settings = static_cast<SettingsDialog&>(dialog);
        // Opened on the stored values.
        EXPECT_EQ(settings.PasswordEdit()->text(), QStringLiteral("750284"));
        EXPECT_EQ(settings.PortEdit()->text(), QStringLiteral("18783"));
        for (const Step& step : steps) {
            SCOPED_TRACE(step.port);
            prompter.errors.clear();
            settings.PasswordEdit()->setText(step.password);
            settings.PortEdit()->setText(step.port);
            settings.UrlEdit()->setText(step.url);
            QTest::mouseClick(settings.OkButton(), Qt::LeftButton);
            if (*step.error) {
                EXPECT_EQ(prompter.errors, std::vector<std::string>{step.error});
                EXPECT_EQ(settings.result(), int(QDialog::Rejected));
            } else {
                EXPECT_TRUE(prompter.errors.empty());
            }
        }
        return settings.result();
    });
    QTest::mouseClick(Main().SettingsLink(), Qt::LeftButton);
    EXPECT_EQ(prompter.messages,
              std::vector<std::string>{"端口已改为 18790，下次启动服务端时生效。"});
    EXPECT_EQ(console->Db().Port(), 18790);
    EXPECT_EQ(console->Db().TipPictureUrl(), "http://127.0.0.1:9/tip.png");

    // The new initial password is what a new student logs in with.
    AddClass("A1");
    InAddDialog([](TAddUserFrm& add) {
        add.Memo1->setPlainText("Tom");
        QTest::mouseClick(add.Button1, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    console->WaitForIdle();
    const auto reply = Ask(Port(), "LOGIN A1 Tom 123456");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), 7u);

    // Cancel stores nothing.
    prompter.dialogs.push_back([](QDialog& dialog) {
        static_cast<SettingsDialog&>(dialog).PortEdit()->setText("20000");
        QTest::mouseClick(static_cast<SettingsDialog&>(dialog).CancelButton(), Qt::LeftButton);
        return dialog.result();
    });
    QTest::mouseClick(Main().SettingsLink(), Qt::LeftButton);
    EXPECT_EQ(console->Db().Port(), 18790);
}

TEST_F(TeacherFlowsTest, AddressLineNamesThePortAndCurrentClassSpeaksInWords) {
    Start();
    const QString address = Main().AddressLabel()->text();
    EXPECT_TRUE(address.startsWith(QStringLiteral("本机地址："))) << address.toStdString();
    EXPECT_TRUE(address.endsWith(QStringLiteral("端口：%1").arg(Port()))) << address.toStdString();
    for (const std::string& ip : ServerConsole::Addresses()) {
        EXPECT_TRUE(address.contains(QString::fromStdString(ip))) << ip;
        EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    }

    struct Case {
        bool paused;
        std::string current, text;
    } cases[] = {
        {true, "*", "课程表已暂停：所有班级都可以登录。"},
        {false, "*", "当前班级：*\n现在所有班级都可以登录。"},
        {false, "", "当前班级：无\n现在没有哪个班级可以登录。"},
        {false, "7A", "当前班级：7A\n现在只有这个班级可以登录。"},
        {false, "7A 7B", "当前班级：7A 7B\n现在只有这些班级可以登录。"},
    };
    for (const Case& c : cases) {
        console->SetPaused(c.paused);
        EXPECT_EQ(console->CurrentClassText(c.current), c.text);
    }
}

TEST_F(TeacherFlowsTest, AWindowNotListeningStaysAndSaysWhy) {
    TZavuServer blocker;
    blocker.Start(0);
    console = std::make_unique<ServerConsole>([&] {
        ConsoleOptions options;
        options.port = blocker.Port();
        options.dbOptions = FastOptions(clock);
        return options;
    }());
    console->Start();
    program = std::make_unique<ServerProgram>(*console, prompter, [] { return true; });
    console->SetRootPath(dir.path());  // a configured server would hide
    Main().RootPathEdit->setText(QString::fromStdString(dir.path()));
    Main().show();
    Main().Timer1Timer();
    EXPECT_TRUE(Main().isVisible());
    EXPECT_TRUE(Main().AddressLabel()->text().startsWith(QStringLiteral("未在监听：")));
    // The store works: classes can still be managed.
    AddClass("A1");
    EXPECT_EQ(console->Groups(), std::vector<std::string>{"A1"});
}

TEST_F(TeacherFlowsTest, TipDialogWithoutAnAddressSaysSo) {
    Start();
    QTest::mouseClick(Main().Label6, Qt::LeftButton);
    TMoneyFrm& money = program->Money();
    EXPECT_TRUE(money.isVisible());
    EXPECT_FALSE(money.Fetching());
    EXPECT_TRUE(money.Image1->text().startsWith(QStringLiteral("还没有设置打赏图片的地址")))
        << money.Image1->text().toStdString();
}

// The test runs under LANG=C.UTF-8 (CMakeLists.txt): a bare system's
// locale, where Qt alone would speak English beside Chinese captions.
TEST(QtTextsTest, QtsOwnDialogsSpeakTheProgramsLanguageUnderTheCLocale) {
    ASSERT_EQ(QLocale::system().language(), QLocale::C) << "run under LANG=C.UTF-8";
    QTranslator* chinese = InstallConsoleTranslations(*QCoreApplication::instance());
    ASSERT_NE(chinese, nullptr) << "qtbase_zh_CN.qm missing (qt6-translations-l10n)";
    {
        auto box = MakeMessageBox(nullptr, QMessageBox::Question, ProgramCaption(),
                                  QStringLiteral("*"), QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
        const auto chooser = MakeFolderChooser(nullptr, QStringLiteral("学生组根目录："));
        // A desktop's chooser would follow the C locale into English.
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        auto* buttons = chooser->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        auto* lookIn = chooser->findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        EXPECT_EQ(lookIn->text(), QStringLiteral("查找范围："));
        auto* newFolder = chooser->findChild<QWidget*>(QStringLiteral("newFolderButton"));
        EXPECT_TRUE(newFolder == nullptr || newFolder->isHidden());
    }
    QCoreApplication::removeTranslator(chinese);
    delete chinese;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST(TitleRoomTest, MessageBoxesAreAtLeastAsWideAsTheirTitle) {
    for (const QString& title :
         {ProgramCaption(), QStringLiteral("删除班级"), QStringLiteral("你的打赏是我的动力")}) {
        auto box = MakeMessageBox(nullptr, QMessageBox::Information, title, QStringLiteral("*"),
                                  QMessageBox::Ok);
        box->layout()->activate();
        EXPECT_GE(box->layout()->totalMinimumSize().width(), TitleRoom(title))
            << title.toStdString();
        QFont font = ConsoleFont();
        font.setPixelSize(16);
        EXPECT_GT(TitleRoom(title), QFontMetrics(font).horizontalAdvance(title));
    }
}

TEST_F(TeacherFlowsTest, WindowsFitTheScreenAndTheListGrowsWithTheWindow) {
    Start();
    // Designed size where there is room.
    const QRect wide(0, 0, 1920, 1040);
    EXPECT_EQ(FittedSize(QSize(575, 592), Main().minimumSizeHint(), wide), QSize(575, 592));

    // A 1600 x 900 screen at a scale of 1.5 offers about 1066 x 570 logical
    // pixels once a panel takes its share: the whole window must still fit,
    // with its bottom buttons and credit line inside.
    const QRect scaled(0, 0, 1066, 570);
    const QSize fitted = FittedSize(QSize(575, 592), Main().minimumSizeHint(), scaled);
    EXPECT_LE(fitted.height() + 48, scaled.height());
    Main().resize(fitted);
    QCoreApplication::processEvents();
    for (QWidget* w :
         {static_cast<QWidget*>(Main().Button6), static_cast<QWidget*>(Main().Button7),
          static_cast<QWidget*>(Main().ResetButton), static_cast<QWidget*>(Main().Label6)}) {
        const QRect inWindow(w->mapTo(&Main(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(Main().rect().contains(inWindow)) << w->metaObject()->className();
    }

    // Taller window: every extra pixel goes to the student list.
    const int listBefore = Main().ListView1->height();
    Main().resize(fitted + QSize(0, 300));
    QCoreApplication::processEvents();
    EXPECT_EQ(Main().ListView1->height(), listBefore + 300);

    // The other windows resize too, within their minimum.
    for (QWidget* window : {static_cast<QWidget*>(&program->TimeTable()),
                            static_cast<QWidget*>(&program->AddUser())}) {
        EXPECT_LT(window->minimumSizeHint().height(), window->height());
        EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }
}

}  // namespace
}  // namespace zavu::testing
