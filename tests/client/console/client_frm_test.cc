// The login window with real widgets (offscreen) against real request
// servers on loopback: start-up, class and name lists, login, password
// change, hiding and the exit. Mounting is recorded here; the real mount is
// tested in client_mount_test.cc.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "client/console/ui/password_dlg.h"
#include "client/net/scripted_peer.h"
#include "client_frm_fixture.h"
#include "common/codepage.h"
#include "common/net/socket_io.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"
#include "extension_server.h"
#include "support/server_fixture.h"

namespace zavu::testing {
namespace {

using Strings = std::vector<std::string>;

// Port 0 lets the system pick a free port; the caller then asks the server which one it got.
test::TestServerOptions StoreOn(const std::string& address, std::uint16_t port = 0) {
    test::TestServerOptions options;
    options.withStore = true;
    options.bindAddress = address;
    options.port = port;
    return options;
}

// Two servers on one port, 127.0.0.1 and 127.0.0.2, both offering "A1".
class TwoServersTest : public ClientFrmTest {
  protected:
    void SetUp() override {
        // The base must run first, so that the environment is already redirected when the servers
        // start.
        ClientFrmTest::SetUp();
        first = std::make_unique<test::TestServer>(StoreOn("127.0.0.1"));
        // The setup file has one ServerPort for all hosts, so the second server must reuse the
        // port the first one was given. Different loopback addresses make that possible, and the
        // first server has to be started before its port can be read.
        second = std::make_unique<test::TestServer>(StoreOn("127.0.0.2", first->port()));
        // The names go in as s1, bob, Alice, the reverse of the order expected in the name list,
        // so a list in insertion order would be noticed.
        first->AddStudent("A1", "s1", "pw1");
        first->AddStudent("A1", "bob", "pw2");
        first->AddStudent("A1", "Alice", "pw3");
        first->AddStudent("初一(1)班", "张三", "pw4");
        second->AddStudent("A1", "t1", "pw5");
    }
    std::string Port() const { return std::to_string(first->port()); }
    // SysInited=1 marks the setup as done, so no address is asked for. The extra text lands inside
    // [Setup] and therefore has to consist of complete key lines, each with its newline.
    void Configure(const std::string& hosts, const std::string& extra = {}) {
        WriteConfig("[Setup]\nSysInited=1\nServerPort=" + Port() + "\nServerHost=" + hosts + "\n" +
                    extra);
    }
    // Waits for at least this many entries, because the servers' lists arrive independently. A
    // test that must rule out surplus entries has to wait longer and compare the whole list.
    bool ClassesArrived(size_t count) {
        return WaitUntil([&] { return static_cast<size_t>(window->GroupBox->count()) >= count; });
    }
    // The window started against the first server, logged in as s1.
    bool LogInAsS1() {
        Configure("127.0.0.1");
        Start();
        // The first server offers two classes, A1 and 初一(1)班. Choosing before both are there could
        // miss the entry.
        if (!ClassesArrived(2)) return false;
        Choose("A1(127.0.0.1)");
        Fill("s1", "pw1");
        window->Button2Click();
        return WaitUntil([&] { return window->LoggedIn(); });
    }

    // TearDown has already destroyed the window by the time these are released, so the servers
    // outlive their client.
    std::unique_ptr<test::TestServer> first, second;
};

TEST_F(TwoServersTest, FirstStartAsksForTheAddressAndListsTheClassesOfEveryServer) {
    // Without SysInited the start counts as the first one, which brings up the address prompt.
    WriteConfig("[Setup]\nServerPort=" + Port() + "\n");
    // Ends in a separator on purpose: the empty piece after the last "|" must not become a third
    // server.
    prompter.inputs.push_back("127.0.0.1|127.0.0.2|");
    Start();
    EXPECT_EQ(prompter.asked,
              Strings{"输入服务器IP地址，多个IP用 | 分隔。|服务器IP地址：|127.0.0.1"});
    // The order matters as well as the set: driver, shortcut, driver service, and then the
    // detaching of stale mounts.
    EXPECT_EQ(calls, (Strings{"install", "shortcut", "service", "detach"}));
    ClientConfig written = LoadClientConfig(ConfigFile());
    EXPECT_TRUE(written.SysInited);
    EXPECT_EQ(written.ServerHost, "127.0.0.1|127.0.0.2|");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Desktop/Lumora.desktop"));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "cache/zavudisk/Cache"));

    ASSERT_TRUE(ClassesArrived(3));
    // Three entries are the expected total, so the wait above ends as soon as they exist. This
    // extra time gives a wrong fourth entry the chance to appear before the list is compared.
    Pump();
    Strings entries = ClassEntries();
    // Which server answers first is not fixed, so the entries are put in order before the
    // comparison.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (Strings{"A1(127.0.0.1)", "A1(127.0.0.2)", "初一(1)班(127.0.0.1)"}))
        << "the same class twice, told apart by address; the trailing | adds nothing";
    EXPECT_EQ(window->GroupBox->currentIndex(), -1) << "arriving classes choose nothing";
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->Button1->isEnabled());
}

TEST_F(TwoServersTest, CancelledAddressPromptWritesNoAddress) {
    WriteConfig("[Setup]\nServerPort=" + Port() + "\n");
    // Answers the address prompt with a cancel.
    prompter.inputs.push_back(std::nullopt);
    Start();
    // Compared as a whole: the existing port line is kept and SysInited is added, but no
    // ServerHost line appears. The next start would thus not ask again, although no address was
    // stored.
    EXPECT_EQ(ReadFile(ConfigFile()), "[Setup]\nServerPort=" + Port() + "\nSysInited=1\n");
    ASSERT_TRUE(ClassesArrived(2));
    EXPECT_EQ(window->GroupBox->findText("A1(127.0.0.2)"), -1);
}

TEST_F(TwoServersTest, ChoosingAClassLoadsTheNamesOfThatServer) {
    Configure("127.0.0.1|127.0.0.2");
    Start();
    ASSERT_TRUE(ClassesArrived(3));
    // Text typed beforehand makes it visible that choosing a class clears the name field.
    window->NameBox->setEditText("typed");
    Choose("A1(127.0.0.1)");
    EXPECT_EQ(Names(), (Strings{"Alice", "bob", "s1"})) << "sorted without letter case";
    EXPECT_EQ(window->NameBox->currentText(), "");
    Choose("A1(127.0.0.2)");
    EXPECT_EQ(Names(), Strings{"t1"});
    Choose("初一(1)班(127.0.0.1)");
    EXPECT_EQ(Names(), Strings{"张三"}) << "a class name holding parentheses";

    // A server that does not answer leaves the list as it was.
    window->GroupBox->addItem("A1(127.0.0.9)");
    window->NameBox->setEditText("kept");
    Choose("A1(127.0.0.9)");
    EXPECT_EQ(Names(), Strings{"张三"});
    EXPECT_EQ(window->NameBox->currentText(), "kept");
}

TEST_F(TwoServersTest, LoginMessagesForEmptyFieldsAndWrongPasswords) {
    Configure("127.0.0.1");
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    // Three clicks with three different gaps: no class chosen and both fields empty, then no
    // password, then no name. All give the same message, and they do so within the click, which is
    // why nothing is waited for before the check.
    window->Button2Click();
    Choose("A1(127.0.0.1)");
    Fill("s1", "");
    window->Button2Click();
    Fill("", "pw1");
    window->Button2Click();
    EXPECT_EQ(prompter.messages, Strings(3, "班级、姓名或密码不能为空！"));

    prompter.messages.clear();
    Fill("s1", "wrong");
    // With all fields filled the answer has to come from the server, so this time the test waits
    // until the window is idle. The message now speaks of wrong entries instead of empty ones.
    window->Button2Click();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(prompter.messages, Strings{"班级、姓名或密码错误！"});
    EXPECT_TRUE(mounts.empty());
    EXPECT_TRUE(window->PasswordEdit->isEnabled()) << "the student can try again";
    EXPECT_TRUE(window->Button2->isEnabled());
}

TEST_F(TwoServersTest, UnreachableServerAtLoginIsNamedAndTheWindowStaysUsable) {
    Configure("127.0.0.1", "ClientTimeOut=500\n");
    Start();
    // No server listed this entry; it is added by hand to give the login an address that does not
    // answer. The index is looked up by text because real classes may arrive before or after it.
    window->GroupBox->addItem("A1(127.0.0.9)");
    window->GroupBox->setCurrentIndex(window->GroupBox->findText("A1(127.0.0.9)"));
    Fill("s1", "pw1");
    window->Button2Click();
    // Read straight after the click, before the event loop runs again, so the login's result
    // cannot yet have been handled.
    EXPECT_FALSE(window->Button2->isEnabled()) << "no second login while one is on its way";
    ASSERT_TRUE(Idle());
    EXPECT_EQ(prompter.messages, Strings{"无法连接服务器 127.0.0.9:" + Port() + "。"});
    EXPECT_TRUE(mounts.empty());
    EXPECT_TRUE(window->Button2->isEnabled());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(TwoServersTest, ClassListsThatFailAreNamedInTheWindow) {
    // One dead and one live address: the live server's two classes must appear although the other
    // request fails.
    Configure("127.0.0.9|127.0.0.1", "ClientTimeOut=500\n");
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    const std::string dead = "127.0.0.9:" + Port();
    // Asks whether the label would show if its window did, so the answer does not depend on the
    // window's own visibility.
    ASSERT_TRUE(WaitUntil([&] { return window->ServerLabel->isVisibleTo(window.get()); }));
    EXPECT_EQ(window->ServerLabel->text().toStdString(),
              "无法连接服务器 " + dead + "，列表中没有它的班级。");
    // The old window has to go before the file is rewritten, so that the next start reads the new
    // setup from the beginning.
    window.reset();

    Configure("127.0.0.9", "ClientTimeOut=500\n");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return window->ServerLabel->isVisibleTo(window.get()); }));
    const std::string empty = "无法连接服务器 " + dead + "，班级列表为空。";
    EXPECT_EQ(window->ServerLabel->text().toStdString(), empty);
    // With no class to choose, the usual hint about empty fields would mislead, so the click
    // repeats the label's text. The label's wording differs too: with some classes present it says
    // whose are missing, with none it says that the list is empty.
    window->Button2Click();
    EXPECT_EQ(prompter.messages, Strings{empty}) << "not \"班级、姓名或密码不能为空！\"";
}

// A server whose class list is switched off answers GLIST with no class:
// the window says so and names the setting, instead of an empty list.
TEST_F(TwoServersTest, AServerWithoutClassesIsNamedWithTheSetting) {
    test::TestServerOptions options = StoreOn("127.0.0.3", first->port());
    options.classList = 0;
    test::TestServer closed(options);
    // A class does exist on this server, so its empty list comes from the switched-off setting and
    // not from a lack of classes.
    closed.AddStudent("B1", "u1", "pw6");
    const std::string none = "服务器 127.0.0.3:" + Port() +
                             " 没有列出班级：请老师在服务端添加班级，并打开班级列表（settings set "
                             "class-list on）。";

    // As in the test above, first beside a working server, where the label alone tells of the
    // problem, and then alone, where the login click must repeat it.
    Configure("127.0.0.1|127.0.0.3");
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    ASSERT_TRUE(WaitUntil([&] { return window->ServerLabel->isVisibleTo(window.get()); }));
    EXPECT_EQ(window->ServerLabel->text().toStdString(), none);
    window.reset();

    Configure("127.0.0.3");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return window->ServerLabel->isVisibleTo(window.get()); }));
    window->Button2Click();
    EXPECT_EQ(prompter.messages, Strings{none}) << "not \"班级、姓名或密码不能为空！\"";
}

TEST_F(TwoServersTest, APasswordChangeWithTheServerStoppedKeepsTheOldPassword) {
    Configure("127.0.0.1", "ClientTimeOut=1000\n");
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    Choose("A1(127.0.0.1)");
    Fill("s1", "pw1");
    window->Button2Click();
    ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));

    // Remembered before the stop, so that the server can be restarted below on the port the window
    // was configured with.
    const std::uint16_t port = first->port();
    first->server().Stop();
    // The dialog itself is filled in correctly, so the change gets past the window's own checks
    // and fails at the stopped server.
    prompter.dialogs.push_back([](QDialog& dialog) {
        auto& d = dynamic_cast<PasswordDialog&>(dialog);
        d.OldEdit->setText("pw1");
        d.NewEdit->setText("fresh");
        d.RepeatEdit->setText("fresh");
        return static_cast<int>(QDialog::Accepted);
    });
    window->Button1Click();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(prompter.messages,
              Strings{"密码没有修改：无法连接服务器 127.0.0.1:" + Port() + "。"});
    EXPECT_EQ(exits, 0) << "the student stays logged in";
    EXPECT_TRUE(window->Button1->isEnabled()) << "and may try again";

    // Restarted to ask the server itself which password holds. An accepted login answers with at
    // least five lines and a refused one with an empty list, while a missing optional would mean
    // that no reply came at all.
    first->server().Start(port, "127.0.0.1");
    auto old = first->Login("A1", "s1", "pw1");
    ASSERT_TRUE(old);
    EXPECT_GE(old->size(), 5u) << "the old password still works";
    auto fresh = first->Login("A1", "s1", "fresh");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->empty());
}

TEST_F(TwoServersTest, EnterInThePasswordLogsInAtTheChosenServerAndMounts) {
    Configure("127.0.0.1|127.0.0.2");
    Start();
    ASSERT_TRUE(ClassesArrived(3));
    // A1 exists on both servers, so the login has to take the address from the chosen entry. The
    // account t1 exists on the second server alone.
    Choose("A1(127.0.0.2)");
    Fill("t1", "pw5");
    // A real key event, so the test also covers the connection from the Enter key to the login.
    QTest::keyClick(window->PasswordEdit, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));

    // Safe to read once LoggedIn() is true: the mount step stored the request before its result
    // was handed to the window.
    const MountRequest& request = mounts[0];
    EXPECT_EQ(request.server, "127.0.0.2");
    EXPECT_EQ(request.reply.ownFolder, second->StudentFolder("A1", "t1"));
    EXPECT_EQ(request.reply.resourcesFolder, second->publicPath());
    EXPECT_EQ(request.reply.userName, "t1");
    EXPECT_EQ(request.config.ServerPort, first->port());
    EXPECT_EQ(opened, Strings{(home.path() / "own").string()});
    EXPECT_FALSE(window->isVisible()) << "hidden to the tray";
    EXPECT_FALSE(window->GroupBox->isEnabled());
    EXPECT_FALSE(window->NameBox->isEnabled());
    EXPECT_FALSE(window->PasswordEdit->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
    EXPECT_TRUE(window->Button1->isEnabled());
    // The setter may run on another thread, so the recorded times are read under the same lock it
    // takes.
    std::lock_guard lock(clockMutex);
    EXPECT_EQ(clockSets.size(), 1u) << "the clock follows the server";
}

TEST_F(TwoServersTest, SetClockZeroLeavesTheClockAndNoTrayMinimises) {
    Configure("127.0.0.1", "SetClock=0\n");
    // Must be set before the login, since a successful login decides between hiding to the tray
    // and minimising.
    tray = false;
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    Choose("A1(127.0.0.1)");
    Fill("s1", "pw1");
    // Goes through the button's click signal, where other tests call the handler directly.
    window->Button2->click();
    ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized()) << "without a tray the window must stay findable";
    std::lock_guard lock(clockMutex);
    EXPECT_TRUE(clockSets.empty());
}

TEST_F(TwoServersTest, PasswordChangeChecksThenChangesAndEndsTheProgram) {
    ASSERT_TRUE(LogInAsS1());

    // Builds one scripted reply per call. The inner lambda copies the three pointers, which stay
    // valid because the callers pass string literals.
    auto answer = [](const char* old, const char* fresh, const char* repeated) {
        return [=](QDialog& dialog) {
            auto& d = dynamic_cast<PasswordDialog&>(dialog);
            EXPECT_EQ(d.windowTitle(), "修改密码");
            EXPECT_EQ(d.OldEdit->echoMode(), QLineEdit::Password);
            EXPECT_EQ(d.RepeatEdit->maxLength(), 255);
            d.OldEdit->setText(old);
            d.NewEdit->setText(fresh);
            d.RepeatEdit->setText(repeated);
            return static_cast<int>(QDialog::Accepted);
        };
    };
    // Four answers for the four clicks below: a cancel, an old password in the wrong letter case,
    // two new passwords that differ, and an empty new one. The cancel says nothing, which leaves
    // three messages.
    prompter.dialogs.push_back([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    prompter.dialogs.push_back(answer("PW1", "n", "n"));
    prompter.dialogs.push_back(answer("pw1", "n", "m"));
    prompter.dialogs.push_back(answer("pw1", "", ""));
    for (int i = 0; i < 4; ++i) window->Button1Click();
    EXPECT_EQ(prompter.messages,
              (Strings{"密码不正确!", "二次输入的新密码不一致!", "新密码不能为空!"}));
    EXPECT_EQ(exits, 0);

    // The server's rule, with its reason.
    prompter.messages.clear();
    // One character passes the window's checks, being neither empty nor different from its
    // repetition, so the refusal has to come from the server. The test therefore waits for the
    // message instead of expecting it right after the click.
    prompter.dialogs.push_back(answer("pw1", "1", "1"));
    window->Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages,
              Strings{"密码没有修改：新密码至少要有 6 个字符，请换一个新密码。"});
    EXPECT_EQ(exits, 0);

    prompter.messages.clear();
    // Six characters, the shortest length the server accepts.
    prompter.dialogs.push_back(answer("pw1", "fresh1", "fresh1"));
    window->Button1Click();
    // The program ends after a successful change, so the exit is the sign that the reply, the
    // message and the shutdown are all done.
    ASSERT_TRUE(WaitUntil([&] { return exits == 1; }));
    EXPECT_EQ(prompter.messages, Strings{"密码修改成功，退出系统后请重新登陆！"});
    EXPECT_EQ(disks_->shutdowns, 1) << "the end unmounts";
    auto login = first->Login("A1", "s1", "fresh1");
    ASSERT_TRUE(login);
    EXPECT_GE(login->size(), 5u) << "the new password works at the next start";
}

TEST_F(TwoServersTest, AnInitialPasswordMustBeReplacedBeforeTheDrivesMount) {
    std::vector<std::string> names{"新生"};
    first->store().AddUser(names, "A1", first->rootPath());  // keeps the initial password
    first->store().SetForceFirstChange(true);
    const std::string initial = first->store().InitialPassword();
    Configure("127.0.0.1");
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    Choose("A1(127.0.0.1)");

    // Takes strings by value and copies them into the lambda, because the answers run later, when
    // the login opens its dialogs.
    auto answer = [](std::string fresh, std::string repeated) {
        return [=](QDialog& dialog) {
            auto& d = dynamic_cast<PasswordDialog&>(dialog);
            EXPECT_EQ(d.windowTitle(), "设置新密码");
            EXPECT_FALSE(d.OldEdit->isVisibleTo(&d)) << "the old one is the one just typed";
            EXPECT_TRUE(d.Hint && d.Hint->isVisibleTo(&d));
            EXPECT_EQ(d.NewEdit->echoMode(), QLineEdit::Password);
            d.NewEdit->setText(QString::fromStdString(fresh));
            d.RepeatEdit->setText(QString::fromStdString(repeated));
            return static_cast<int>(QDialog::Accepted);
        };
    };
    // Typos are asked again; cancelling logs out and mounts nothing.
    prompter.dialogs.push_back(answer("fresh", "frehs"));
    prompter.dialogs.push_back(answer(initial, initial));
    prompter.dialogs.push_back([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    Fill("新生", initial);
    window->Button2Click();
    // Both conditions are needed. The queue is empty as soon as the last dialog is taken, while
    // the window is still busy dealing with the cancel.
    ASSERT_TRUE(WaitUntil([&] { return prompter.dialogs.empty() && !window->Busy(); }));
    EXPECT_EQ(prompter.messages, (Strings{"二次输入的新密码不一致!", "新密码不能与初始密码相同!"}));
    EXPECT_TRUE(mounts.empty());
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(window->Button2->isEnabled()) << "the login window is back";
    EXPECT_EQ(first->Lines("WHOAMI"), Strings{}) << "LOGOUT was sent";

    // Too short for the server: asked again with the reason.
    prompter.messages.clear();
    // The server counts characters, not bytes: 新密码 1 has 3 + 1 + 1 = 5 characters and is refused,
    // although it takes 11 bytes in UTF-8. The next answer adds a 2, reaches 6 and is accepted.
    prompter.dialogs.push_back(answer("新密码 1", "新密码 1"));
    prompter.dialogs.push_back(answer("新密码 12", "新密码 12"));
    // The fields are not filled again: the name and the initial password from the first attempt
    // must still be there.
    window->Button2Click();
    ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));
    EXPECT_EQ(mounts.size(), 1u);
    EXPECT_EQ(prompter.messages, Strings{"新密码至少要有 6 个字符，请换一个新密码。"});
    // The field now holds the password that is valid on the server, not the initial one that was
    // typed.
    EXPECT_EQ(window->PasswordEdit->text(), "新密码 12");
    // An empty list, rather than a missing reply, shows that the server answered and refused the
    // initial password.
    EXPECT_EQ(first->Login("A1", "新生", initial, "127.0.0.2"), Strings{});
    auto fresh = first->Login("A1", "新生", "新密码 12", "127.0.0.2");
    ASSERT_TRUE(fresh);
    EXPECT_GE(fresh->size(), 5u);
}

// The files the server lacks are named with the reason; the end of the
// lesson keeps the drives until the window is closed, a teacher's logout
// ends them at once, and each time the window asks for a new login.
TEST_F(TwoServersTest, NamesUnsentFilesAndReturnsToTheLoginWhenTheLoginEnds) {
    ASSERT_TRUE(LogInAsS1());
    // Kept because the second login below replaces disks_, while this test still compares the two
    // and reads the first one's counter.
    FakeDisks* lesson = disks_;
    // Three pending edits but two unsent files: the label must show the 2, so files with a known
    // reason take precedence over the plain count of waiting edits.
    lesson->pending = 3;
    lesson->SetUnsent(
        {{"\\big.bin", PutOutcome::kOverQuota}, {"\\d\\e.txt", PutOutcome::kUnreachable}});
    ASSERT_TRUE(
        WaitUntil([&] { return window->PendingLabel->text() == "2 个文件未保存到服务器"; }, 3000))
        << window->PendingLabel->text().toStdString();
    const std::string own = (home.path() / "own").string();
    // The disk's own paths use backslashes and start at its root. The tooltip turns them into
    // local ones: \d\e.txt becomes the own folder followed by /d/e.txt, each with its reason.
    EXPECT_EQ(window->PendingLabel->toolTip().toStdString(),
              own + "/big.bin：超出空间配额\n" + own + "/d/e.txt：无法连接服务器");
    EXPECT_NE(window->TrayIcon1->toolTip().toStdString().find(own + "/big.bin：超出空间配额"),
              std::string::npos);

    // The mild ending: the window comes forward and explains, but the disks stay mounted, so no
    // shutdown may have been counted yet.
    lesson->SetEnded(LoginEnd::kLessonOver);
    ASSERT_TRUE(WaitUntil(
        [&] { return window->PendingLabel->text().startsWith("本节课已结束：云盘只能读取"); },
        3000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->LoggedIn()) << "the drives stay readable for a while";
    EXPECT_EQ(lesson->shutdowns, 0);
    // Normally the close box merely hides the window. After the end of a lesson it shuts the disks
    // down and leaves the window open for the next login.
    window->close();
    EXPECT_EQ(lesson->shutdowns, 1) << "closing the window ends the drives";
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Button2->isEnabled());
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_EQ(prompter.messages.back(), "本节课已结束，云盘已断开。");
    EXPECT_EQ(exits, 0);

    Fill("s1", "pw1");
    window->Button2Click();
    ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));
    FakeDisks* again = disks_;
    ASSERT_NE(again, lesson);
    // Set before the login is ended, because the shutdown that follows returns this list and the
    // window reports it.
    again->unsent = {home.path() / "data/zavudisk/unsent/1/draft.txt"};
    // The strict ending: here the shutdown comes without the window being closed by the user.
    again->SetEnded(LoginEnd::kLoggedOut);
    ASSERT_TRUE(WaitUntil([&] { return !window->LoggedIn(); }, 3000));
    EXPECT_EQ(again->shutdowns, 1);
    EXPECT_TRUE(window->isVisible());
    ASSERT_GE(prompter.messages.size(), 2u);
    // Two messages in a fixed order: the reason for the disconnection comes second to last, and
    // the place where the unsent edits were kept comes last.
    EXPECT_EQ(prompter.messages[prompter.messages.size() - 2],
              "老师已结束你的登录，云盘已断开。请重新登录。");
    EXPECT_NE(prompter.messages.back().find("unsent/1/draft.txt"), std::string::npos)
        << "where the edits were kept";
    EXPECT_EQ(exits, 0);
}

TEST_F(TwoServersTest, CloseOnlyHidesTheTrayBringsItBackAndExitWaitsForEdits) {
    Configure("127.0.0.1");
    Start();
    ASSERT_TRUE(ClassesArrived(2));
    // Before any login there is nothing to unmount, and closing still just hides the window.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(exits, 0);
    window->TrayIcon1Click();
    EXPECT_TRUE(window->isVisible());

    Choose("A1(127.0.0.1)");
    Fill("s1", "pw1");
    window->Button2Click();
    ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));
    disks_->pending = 2;
    // isHidden() asks for the label's own state. The window itself is in the tray after the login,
    // so isVisible() would be false whatever the label does.
    ASSERT_TRUE(WaitUntil([&] { return !window->PendingLabel->isHidden(); }, 3000));
    EXPECT_EQ(window->PendingLabel->text(), "2 个文件等待上传");
    EXPECT_EQ(window->TrayIcon1->toolTip(), "Lumora\n2 个文件等待上传");
    window->close();
    EXPECT_EQ(exits, 0) << "the close box never ends the program";

    disks_->unsent = {home.path() / "data/zavudisk/unsent/1/a.txt"};
    bool progressShown = false;
    // Button3Click returns after the exit is done, so the progress window can be seen only while
    // the call is running. The timer fires from the event loop that runs inside it; at 20 ms a
    // tick it gets about 15 chances during the 300 ms of the fake shutdown.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) progressShown = true;
        }
    });
    watch.start(20);
    window->Button3Click();
    // No waiting here: the exit request must have been sent by the time the handler returns.
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(disks_->shutdowns, 1);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_NE(prompter.messages[0].find("data/zavudisk/unsent/1/a.txt"), std::string::npos)
        << prompter.messages[0];
    // The exit has already shut the disks down, so the session's end must not do it a second time.
    window->EndOfSession();
    EXPECT_EQ(disks_->shutdowns, 1) << "a later end of session does nothing more";
}

TEST_F(TwoServersTest, TheWindowShowsTheQuotaAndWarnsFromNinetyPercent) {
    ASSERT_TRUE(LogInAsS1());
    // The figures are total and free space, so used is their difference. For one MiB, a tenth is
    // 104857 after rounding down, which leaves 943719 used, just over 90 %. One more free byte
    // leaves 943718, just under. Both print as 921.6 KiB, so the warning must be decided from the
    // bytes and not from the rounded text. A total of zero has to count as full without a division
    // by it.
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char* what;
        std::optional<SpaceFigures> space;
        const char* text;  // "" : hidden
        bool red;
    } cases[] = {
        {"half", SpaceFigures{800 * kMiB, 400 * kMiB}, "云盘空间：已用 400.0 MiB / 共 800.0 MiB",
         false},
        {"90 %", SpaceFigures{kMiB, kMiB / 10},
         "云盘空间快满了：已用 921.6 KiB / 共 1.0 MiB（90%）", true},
        {"just below 90 %", SpaceFigures{kMiB, kMiB / 10 + 1},
         "云盘空间：已用 921.6 KiB / 共 1.0 MiB", false},
        {"over", SpaceFigures{kMiB, 0}, "云盘空间快满了：已用 1.0 MiB / 共 1.0 MiB（100%）", true},
        {"a quota of nothing", SpaceFigures{0, 0},
         "云盘空间快满了：已用 0 bytes / 共 0 bytes（100%）", true},
        {"a basic server", std::nullopt, "", false},
    };
    // All cases share one login, and their order matters: the last one has to hide a label that
    // the case before it left visible and red.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disks_->SetSpace(c.space);
        // The login hid the window to the tray, so it is brought back before the label is checked.
        window->ShowAndActivate();
        if (*c.text == 0) {
            EXPECT_TRUE(WaitUntil([&] { return window->SpaceLabel->isHidden(); }, 3000));
            continue;
        }
        EXPECT_TRUE(WaitUntil(
            [&] { return window->SpaceLabel->text() == QString::fromUtf8(c.text); }, 3000))
            << window->SpaceLabel->text().toStdString();
        EXPECT_FALSE(window->SpaceLabel->isHidden());
        EXPECT_EQ(window->SpaceLabel->styleSheet().contains("red"), c.red);
    }
}

TEST_F(TwoServersTest, EndOfDesktopSessionDoesWhatExitDoes) {
    ASSERT_TRUE(LogInAsS1());
    // Same result as the exit button, again finished when the call returns.
    window->EndOfSession();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(disks_->shutdowns, 1);
}

TEST_F(ClientFrmTest, ControlsTextsAndTabOrder) {
    // Nothing answers at this address, so the class list stays empty and the controls are seen in
    // their initial state.
    WriteConfig("[Setup]\nSysInited=1\nServerHost=127.0.0.9\n");
    Start();
    TClientFrm& w = *window;
    EXPECT_EQ(w.windowTitle(), "Lumora校园版客户端V1.21");
    EXPECT_EQ(w.size(), QSize(419, 218));
    struct Control {
        QWidget* widget;
        const char* text;
        QRect geometry;
    } controls[] = {
        {w.Label1, "班级：", {112, 24, 36, 13}},     {w.Label2, "姓名：", {112, 72, 36, 13}},
        {w.Label3, "密码：", {112, 120, 36, 13}},    {w.GroupBox, "", {168, 21, 211, 21}},
        {w.NameBox, "", {168, 69, 211, 21}},         {w.PasswordEdit, "", {168, 117, 211, 21}},
        {w.Button1, "修改密码", {135, 152, 75, 25}}, {w.Button2, "登陆", {216, 152, 75, 25}},
        {w.Button3, "退出", {304, 152, 75, 25}},
    };
    // Every control is checked for its place. Text is compared for labels and buttons alone; for
    // the other controls both casts give null.
    for (const auto& c : controls) {
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.text;
        if (auto* label = qobject_cast<QLabel*>(c.widget)) {
            EXPECT_EQ(label->text(), c.text);
        }
        if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.text);
        }
    }
    EXPECT_FALSE(w.GroupBox->isEditable());
    EXPECT_TRUE(w.NameBox->isEditable());
    EXPECT_EQ(w.NameBox->maxVisibleItems(), 15);
    EXPECT_EQ(w.PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(w.Button1->isEnabled());
    EXPECT_EQ(w.TrayIcon1->toolTip(), "Lumora");
    EXPECT_EQ(w.focusWidget(), w.GroupBox) << "the class list has the focus at start";
    // The tab order as Qt walks it: focusable controls along the focus chain.
    w.Button1->setEnabled(true);  // a disabled button takes no focus
    const std::vector<QWidget*> expected{w.GroupBox, w.NameBox, w.PasswordEdit,
                                         w.Button2,  w.Button1, w.Button3};
    std::vector<QWidget*> chain;
    QWidget* widget = w.GroupBox;
    // The focus chain is a ring, so the walk ends when it is back at the class list. The limit of
    // 20 entries stops it if that widget is not met again.
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) {
            QWidget* owner = widget;  // a combo box's own line edit counts as the box
            for (QWidget* control : expected) {
                // An inner widget is credited to the control that contains it, so the editable
                // name box and its line edit are one stop.
                if (control->isAncestorOf(widget)) owner = control;
            }
            // Neighbouring widgets with the same owner are entered once, which gives one entry per
            // press of Tab.
            if (chain.empty() || chain.back() != owner) chain.push_back(owner);
        }
        widget = widget->nextInFocusChain();
    } while (widget != w.GroupBox && chain.size() < 20);
    EXPECT_EQ(chain, expected);
}

// ---- Start-up with a bad configuration or machine ----

TEST_F(ClientFrmTest, MalformedSetupReadsAsDefaultsAndTheWindowStaysUsable) {
    // Bytes before the first section, words where numbers belong, a lone minus sign and an
    // unclosed section header. The well-formed lines between them still have to count: SysInited=1
    // is why no address is asked for below.
    WriteConfig(
        "\x01\x02garbage\n[Setup]\nServerPort=abc\nClientTimeOut=-\nSysInited=1\n"
        "ServerHost=127.0.0.9\nCodePage=x\n[Setup\n");
    Start();
    EXPECT_EQ(window->Config().ServerPort, 18783);
    EXPECT_EQ(window->Config().ClientTimeOut, 12000);
    EXPECT_EQ(window->Config().CodePage, 936);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(window->isVisible());
    // Nothing listens there: once the class list has failed, the login
    // says which server could not be reached instead of asking for fields.
    ASSERT_TRUE(WaitUntil([&] { return window->ServerLabel->isVisibleTo(window.get()); }));
    window->Button2Click();
    // The port in the message is the default, 18783, because ServerPort=abc could not be read as a
    // number.
    EXPECT_EQ(prompter.messages, Strings{"无法连接服务器 127.0.0.9:18783，班级列表为空。"});
}

TEST_F(ClientFrmTest, MissingFuseIsToldAndTheStartGoesOn) {
    fuseUsable = false;
    // There is no setup file, so this is a first start and the address prompt appears; it is
    // cancelled here.
    prompter.inputs.push_back(std::nullopt);
    Start();
    EXPECT_EQ(prompter.messages, Strings{"安装驱动时发生未知错误"});
    // The failed driver step is reported but does not stop the sequence: the setup is still marked
    // as done and the last step, detaching, is reached.
    EXPECT_TRUE(LoadClientConfig(ConfigFile()).SysInited);
    EXPECT_EQ(calls.back(), "detach");
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ClientFrmTest, UnwritableSetupIsShownAndTheWindowComesBackWithoutClasses) {
    // A plain file takes the place of the config folder, so the folders below it and setup.ini
    // cannot be created.
    WriteFile(home.path() / "config", "a file where the folder belongs");
    Start();
    ASSERT_EQ(prompter.errors.size(), 1u);
    EXPECT_NE(prompter.errors[0].find("setup.ini"), std::string::npos) << prompter.errors[0];
    // Start-up breaks off when the setup cannot be written: neither the shortcut, the service nor
    // the detach step follows. No address is asked for either, since the empty input queue would
    // have failed the test.
    EXPECT_EQ(calls, Strings{"install"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->GroupBox->count(), 0);
}

// ---- LOGIN replies a real server never sends ----

// Our server's extensions as the window meets them: the time table's
// answer to a refused login, and LOGOUT when the student leaves.
class ExtensionWindowTest : public ClientFrmTest {
  protected:
    void SetUp() override {
        ClientFrmTest::SetUp();
        // The configured host is deliberately one that does not answer. The class list stays
        // empty, and the entry added by hand is what leads the login to the scripted server.
        WriteConfig("[Setup]\nSysInited=1\nServerHost=127.0.0.9\nServerPort=" +
                    std::to_string(server.port()) + "\n");
        StartWithClass();
    }
    void StartWithClass() {
        Start();
        window->GroupBox->addItem("A1(127.0.0.1)");
        // Index 0 is the entry just added, which relies on no other class having arrived.
        window->GroupBox->setCurrentIndex(0);
    }

    // The rules are tried from top to bottom, so the exact login line must stand above the general
    // LOGIN rule, which refuses with an empty list. Lines that match no rule get nullopt.
    ExtensionServer server{[](const std::string& line) -> std::optional<std::string> {
        if (line == "LOGIN A1 s1 pw1") return ExtensionServer::LoginReply();
        if (line.starts_with("LOGIN ")) return ExtensionServer::List({});
        if (line == "EXTLIST") return ExtensionServer::List({"EXTLIST", "SCHEDULE", "LOGOUT"});
        if (line == "SCHEDULE A1") return ExtensionServer::List({"closed", "2024-05-06 08:00"});
        return std::nullopt;
    }};
};

TEST_F(ExtensionWindowTest, AClassOutsideItsLessonIsToldWhenItMayComeBack) {
    // A wrong password brings the same empty reply as a closed lesson. The window then has to ask
    // for the class's schedule, and since that says "closed", it shows the next lesson's time
    // instead of the message about wrong entries.
    Fill("s1", "wrong");
    window->Button2Click();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(prompter.messages,
              Strings{"现在不是本班的上课时间，不能登陆。下次可以登陆的时间：2024-05-06 08:00。"});
    EXPECT_TRUE(window->Button2->isEnabled());
    // The login was refused, so there is nothing to log out from.
    EXPECT_FALSE(server.Received("LOGOUT"));
}

TEST_F(ExtensionWindowTest, ExitAndTheEndOfTheSessionLogOutAfterTheDisksAreShutDown) {
    // "退出", then a stop signal or the desktop's logout (both end the session).
    for (bool button : {true, false}) {
        SCOPED_TRACE(button ? "exit" : "end of session");
        if (!button) {
            // The first round ended the session, so the second way of leaving needs a window of
            // its own.
            window.reset();
            StartWithClass();
        }
        Fill("s1", "pw1");
        window->Button2Click();
        ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }));
        // In the second round the server still remembers the first LOGOUT. This makes sure that a
        // new line has followed it, so that the check after the exit cannot be met by the old one.
        EXPECT_NE(server.Lines().back(), "LOGOUT");
        if (button) {
            window->Button3Click();
        } else {
            window->EndOfSession();
        }
        // Each login creates new disks, so the count is 1 in both rounds, whereas exits adds up to
        // 2.
        EXPECT_EQ(disks_->shutdowns, 1);
        EXPECT_EQ(server.Lines().back(), "LOGOUT");
    }
    EXPECT_EQ(exits, 2);
}

// A seed server whose every LOGIN gets `lines` as its reply.
class OddLoginServer {
  public:
    // The lambda keeps its own copy of the reply, so the server does not depend on the caller's
    // list. Other requests get nullopt, so this server announces no extensions.
    explicit OddLoginServer(Strings lines)
        : server_([lines](const std::string& line) -> std::optional<std::string> {
              if (line.starts_with("LOGIN ")) return ExtensionServer::List(lines);
              return std::nullopt;
          }) {}
    int port() const { return server_.port(); }

  private:
    ExtensionServer server_;
};

TEST_F(ClientFrmTest, LoginReplyWithTooFewLinesOrABadDate) {
    // One row per kind of reply. Four lines are one too few, so it counts as a refused login. With
    // five lines the login stands, and a bad date merely adds an error: "yesterday" is no date,
    // and February 2024 has 29 days, so the 30th does not exist. A fraction of a second after a
    // valid time is accepted.
    struct Case {
        Strings reply;
        bool mounted;
        size_t errors;
    } cases[] = {
        {{"/r\\A1\\s1", "/pub", "s1", "资源"}, false, 0},
        {{"/r\\A1\\s1", "/pub", "s1", "资源", "yesterday"}, true, 1},
        {{"/r\\A1\\s1", "/pub", "s1", "资源", "2024-02-30 08:00:00"}, true, 1},
        {{"/r\\A1\\s1", "/pub", "s1", "资源", "2024-05-06 08:00:00.000"}, true, 0},
    };
    for (const auto& c : cases) {
        OddLoginServer server(c.reply);
        WriteConfig("[Setup]\nSysInited=1\nServerHost=127.0.0.9\nServerPort=" +
                    std::to_string(server.port()) + "\n");
        // The fixture lives through all rows, so what it recorded for the previous one has to be
        // emptied before the next login.
        prompter.messages.clear();
        prompter.errors.clear();
        mounts.clear();
        Start();
        window->GroupBox->addItem("A1(127.0.0.1)");
        window->GroupBox->setCurrentIndex(0);
        Fill("s1", "pw");
        window->Button2Click();
        ASSERT_TRUE(Idle());
        EXPECT_EQ(mounts.size(), c.mounted ? 1u : 0u) << c.reply.size();
        EXPECT_EQ(prompter.errors.size(), c.errors) << c.reply.back();
        if (!c.mounted) {
            EXPECT_EQ(prompter.messages, Strings{"班级、姓名或密码错误！"});
        }
        EXPECT_EQ(window->Button1->isEnabled(), c.mounted) << "a bad date keeps the login";
        // Destroyed before the row's server, which is local to the loop body and disappears at its
        // end.
        window.reset();
    }
}

}  // namespace
}  // namespace zavu::testing
