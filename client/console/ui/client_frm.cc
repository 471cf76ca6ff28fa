/*
 * Runs the student's login window: start-up fills the class list, a LoginFlow logs in and mounts
 * the drives, and the window then goes to the tray while a timer shows unsent files and watches
 * for the end of the login. Requests such as the name list and the login go to tasks_ as a pair, a
 * job that works on copies and touches no widget, and a callback that brings its result to the
 * window. The drives end in EndDrives, reached from ReturnToLogin, which sets up a new flow for
 * the next login, or from closeEvent once exitFlag_ is set.
 */
#include "client/console/ui/client_frm.h"

#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <algorithm>
#include <atomic>
#include <thread>

#include "client/console/core/disk_use.h"
#include "client/console/core/login_reply.h"
#include "client/console/ui/client_prompter.h"
#include "client/console/ui/client_style.h"
#include "client/console/ui/password_dlg.h"
#include "client/net/group_list_thread.h"
#include "client/net/zavu_client.h"
#include "common/wire/commands.h"

namespace zavu {

namespace {

// Both directions convert through UTF-8, so a std::string passed in has to hold UTF-8 already.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// A text of the core code in the user's language (marked there for lupdate).
QString Tr(const std::string& s) { return QCoreApplication::translate("Client", s.c_str()); }

using Lines = std::optional<std::vector<std::string>>;

// One command with a line-list reply to the class's server.
Lines AskLines(const ClientConfig& config, const std::string& server, const std::string& cmd) {
    TZavuClient client(server, config.ServerPort, config.ClientTimeOut, CodePage(config.CodePage));
    std::vector<std::string> lines;
    // nullopt means that the command failed, an empty list that the server answered without lines.
    // GroupBoxChange depends on the difference: it keeps the old names for the first and clears
    // them for the second.
    if (!client.DoCommand(cmd, lines)) return std::nullopt;
    return lines;
}

// Case-insensitive, in the user's locale.
QStringList SortedNames(const std::vector<std::string>& names) {
    QStringList sorted;
    for (const auto& name : names) sorted << Q(name);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so names the collator holds equal, such as two that differ in case
    // alone, stay in the server's order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    return sorted;
}

std::string ServerText(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// Why the server refused a new password, as the student reads it.
QString RefusalText(const PasswdRefusal& refusal) {
    switch (refusal.kind) {
        case PasswdRefusal::Kind::kTooShort:
            return QCoreApplication::translate("Client",
                                               "新密码至少要有 %1 个字符，请换一个新密码。")
                .arg(refusal.minLength);
        case PasswdRefusal::Kind::kInitial:
            return QCoreApplication::translate("Client", "新密码不能是初始密码，请换一个新密码。");
        case PasswdRefusal::Kind::kUnsaid:
            break;
    }
    // Reached by break for a refusal without a stated reason; a kind that has no case above would
    // end here as well.
    return QCoreApplication::translate("Client", "服务器拒绝了新密码，请换一个新密码。");
}

QString PendingText(int count) {
    return QCoreApplication::translate("Client", "%1 个文件等待上传").arg(count);
}

// The window's counterpart of UnsentReasonText. An outcome without a case, kFailed among them,
// reads as a refusal by the server, so a new outcome that needs words of its own has to get them
// in both functions.
QString UnsentReason(PutOutcome why) {
    switch (why) {
        case PutOutcome::kOverQuota:
            return QCoreApplication::translate("Client", "超出空间配额");
        case PutOutcome::kLoggedOut:
            return QCoreApplication::translate("Client", "已被老师注销登录");
        case PutOutcome::kLessonOver:
            return QCoreApplication::translate("Client", "本节课已结束");
        case PutOutcome::kUnreachable:
            return QCoreApplication::translate("Client", "无法连接服务器");
        default:
            return QCoreApplication::translate("Client", "服务器拒绝保存");
    }
}

// Takes the minutes from the constant that also sets lessonOverTimer_, so a changed grace period
// changes the text with it.
QString LessonOverText() {
    return QCoreApplication::translate("Client", "本节课已结束：云盘只能读取，%1 分钟后断开。")
        .arg(std::chrono::duration_cast<std::chrono::minutes>(kLessonOverGrace).count());
}

}  // namespace

// MakeFlow() reads services_ while the members are still being initialized. C++ does that in the
// order the class declares them, so services_ has to stand before flow_ in the class.
TClientFrm::TClientFrm(ClientFrmServices services, ClientPrompter& prompter, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), prompter_(prompter), flow_(MakeFlow()) {
    // Calling an empty std::function throws, so the real tray check is filled in when the caller
    // brought none. HideToTray can then call it without a test.
    if (!services_.trayAvailable) {
        services_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    setWindowTitle(ClientCaption());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(419, 218);
    setFont(ClientFont());
    setWindowIcon(ClientIcon());
    BuildControls();

    // The start-up sequence waits for the event loop and runs about 100 ms after it is reached.
    // Timer1Timer stops the timer as its first step, which makes this a single run; a caller that
    // wants a window without the sequence stops Timer1 before the loop gets going.
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TClientFrm::Timer1Timer);
    Timer1->start();

    // Set up here but not started: TakeLogin starts it once disks_ is set, and ReturnToLogin and
    // FormClose stop it before the drives end.
    pendingTimer_.setInterval(1000);
    connect(&pendingTimer_, &QTimer::timeout, this, &TClientFrm::ShowPending);
    lessonOverTimer_.setSingleShot(true);
    lessonOverTimer_.setInterval(kLessonOverGrace);
    connect(&lessonOverTimer_, &QTimer::timeout, this, [this] {
        ReturnToLogin(QCoreApplication::translate("Client", "本节课已结束，云盘已断开。"));
    });
}

// Called by the constructor and again by ReturnToLogin, so that a new login does not reuse a flow
// that has ended. CancelAllTransfers steps in when the caller gave no cancelTransfers of its own.
std::unique_ptr<LoginFlow> TClientFrm::MakeFlow() const {
    return std::make_unique<LoginFlow>(
        LoginPolicy{.needBothDrives = false, .setClock = true}, services_.mount,
        services_.cancelTransfers ? services_.cancelTransfers : CancelAllTransfers);
}

TClientFrm::~TClientFrm() = default;

void TClientFrm::BuildControls() {
    // Has to be made before the other controls: Qt stacks later siblings above earlier ones, and
    // this picture covers the whole window.
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 419, 218);
    Image1->setPixmap(BackgroundPicture());
    Image1->setScaledContents(true);

    // A translated text longer than the Chinese one widens its label: the
    // field labels to the left (their fields start at their right edge),
    // the others to the right.
    auto label = [this](const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        const int need = l->fontMetrics().horizontalAdvance(text);
        if (need > w) {
            if (x + w >= 148) x -= need - w;
            w = need;
        }
        l->setGeometry(x, y, w, 13);
        return l;
    };
    Label1 = label(QCoreApplication::translate("Client", "班级："), 112, 24, 36);
    Label2 = label(QCoreApplication::translate("Client", "姓名："), 112, 72, 36);
    Label3 = label(QCoreApplication::translate("Client", "密码："), 112, 120, 36);
    Label6 = label(QCoreApplication::translate("Client", "zavuDisk 开发组制作，感谢使用。"), 135,
                   197, 195);
    MakeGreen(*Label6);
    // Shares its rectangle with ServerLabel, so the two must not show together. TakeLogin hides
    // ServerLabel, ShowUnreachable shows it while LoggedIn() is false, and ShowPending shows this
    // one while disks_ is set.
    PendingLabel = label(QString(), 135, 182, 244);
    PendingLabel->hide();
    ServerLabel = label(QString(), 135, 182, 244);
    ServerLabel->hide();
    SpaceLabel = label(QString(), 8, 4, 403);
    SpaceLabel->hide();

    GroupBox = new QComboBox(this);
    GroupBox->setGeometry(168, 21, 211, 21);
    // activated comes from the user's choice and not from setCurrentIndex, so AddGroups can
    // restore the index without causing a request for names. It also comes when the same class is
    // picked again, which asks the server anew.
    connect(GroupBox, &QComboBox::activated, this, &TClientFrm::GroupBoxChange);

    NameBox = new QComboBox(this);
    NameBox->setEditable(true);
    NameBox->setMaxVisibleItems(15);
    // A name may be typed that the list does not hold; NoInsert keeps Enter from adding it to the
    // list.
    NameBox->setInsertPolicy(QComboBox::NoInsert);
    NameBox->setGeometry(168, 69, 211, 21);

    PasswordEdit = new QLineEdit(this);
    MaskWithStars(*PasswordEdit);
    PasswordEdit->setGeometry(168, 117, 211, 21);
    PasswordEdit->installEventFilter(this);

    auto button = [this](const QString& text, int x) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(x, 152, 75, 25);
        return b;
    };
    Button1 = button(QCoreApplication::translate("Client", "修改密码", "button"), 135);
    Button1->setEnabled(false);
    Button2 = button(QCoreApplication::translate("Client", "登陆"), 216);
    Button3 = button(QCoreApplication::translate("Client", "退出"), 304);
    connect(Button1, &QPushButton::clicked, this, &TClientFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TClientFrm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TClientFrm::Button3Click);

    // Each call puts its second widget right behind the first, so the calls must follow the chain
    // from front to back. The login button comes before the password button, although it stands to
    // the right of it.
    setTabOrder(GroupBox, NameBox);
    setTabOrder(NameBox, PasswordEdit);
    setTabOrder(PasswordEdit, Button2);
    setTabOrder(Button2, Button1);
    setTabOrder(Button1, Button3);
    GroupBox->setFocus();

    TrayIcon1 = new QSystemTrayIcon(ClientIcon(), this);
    TrayIcon1->setToolTip(QStringLiteral("Lumora"));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    TrayIcon1Click();
            });
    TrayIcon1->show();  // Qt places it once a tray appears
}

void TClientFrm::Timer1Timer() {
    Timer1->stop();
    hide();
    // A copy, because the three hooks set below belong to this window and services_.startup should
    // stay as the caller gave it. The sequence itself knows no widgets and reaches the user
    // through these hooks.
    StartupServices startup = services_.startup;
    startup.askText = [this](const std::string& caption, const std::string& prompt,
                             const std::string& preset) -> std::optional<std::string> {
        auto answer = prompter_.InputText(this, Tr(caption), Tr(prompt), Q(preset));
        if (!answer) return std::nullopt;
        return S(*answer);
    };
    startup.showMessage = [this](const std::string& text) { prompter_.Message(this, Tr(text)); };
    // Takes the configuration as an argument because config_ is not assigned until
    // RunStartupSequence has returned. Host and config are copied into the task, which may outlast
    // the sequence.
    startup.startClassList = [this](const std::string& host, const ClientConfig& config) {
        using Groups = std::optional<std::vector<std::string>>;
        tasks_.Run<Groups>(
            [host, config] {
                return TGroupListThread::Fetch(host, config.ServerPort, config.ClientTimeOut,
                                               CodePage(config.CodePage));
            },
            [this, server = ServerText(host, config.ServerPort)](Groups entries) {
                // Three results are told apart: an empty list, a list with classes, and nullopt
                // for a failed fetch. The first and the last go to separate server lists because
                // ServerProblems words them differently.
                if (entries && entries->empty()) {
                    // The class list switched off, or no class made yet.
                    noClasses_.push_back(server);
                    ShowUnreachable();
                } else if (entries) {
                    AddGroups(std::move(*entries));
                } else {
                    unreachable_.push_back(server);
                    ShowUnreachable();
                }
            });
    };
    StartupOutcome outcome = RunStartupSequence(startup);
    config_ = outcome.config;
    if (outcome.error) prompter_.Error(this, Q(*outcome.error));
    show();
    TellUnsent(outcome.rescued);
    // Hiding gave the focus away; the class list has it at start.
    activateWindow();
    GroupBox->setFocus();
}

void TClientFrm::AddGroups(std::vector<std::string> entries) {
    // Qt makes the first item added to an empty box the current one, so the index is remembered
    // and set back. An index of -1 returns to -1, and 3 still means the same class because new
    // entries go to the end.
    const int current = GroupBox->currentIndex();
    for (const auto& entry : entries) GroupBox->addItem(Q(entry));
    // A drop-down list starts with nothing chosen; adding must not choose.
    GroupBox->setCurrentIndex(current);
    // The text about unreachable servers depends on whether the class list is empty, so it is
    // written again now that classes have arrived.
    if (!unreachable_.empty() || !noClasses_.empty()) ShowUnreachable();
}

void TClientFrm::GroupBoxChange() {
    if (GroupBox->currentIndex() < 0) return;
    const ClassEntry entry = ParseClassEntry(S(GroupBox->currentText()));
    classServer_ = entry.server;
    // Numbers the request so that a late reply cannot fill in the names of another class. If class
    // A asks as 1 and class B as 2, A's reply finds 1 != 2 and is dropped, in whichever order the
    // two arrive.
    const int serial = ++nameListSerial_;
    ++pendingRequests_;
    tasks_.Run<Lines>(
        [config = config_, server = entry.server, cmd = wire::UListCommand(entry.className)] {
            return AskLines(config, server, cmd);
        },
        [this, serial](Lines names) {
            // Counted down before the checks below, so a reply that is dropped or failed still
            // balances the ++ made when it was asked for.
            --pendingRequests_;
            // A server that does not answer leaves the list as it was.
            if (serial != nameListSerial_ || !names) return;
            NameBox->clear();
            NameBox->addItems(SortedNames(*names));
            // Adding names to an emptied box selects the first of them. Index and text are cleared
            // again so that the student has to choose and does not log in under the first name by
            // accident.
            NameBox->setCurrentIndex(-1);
            NameBox->clearEditText();
        });
}

void TClientFrm::Button2Click() {
    // Enter in the password field calls this method directly, past the button, so the button's
    // disabled state has to be checked here too.
    if (!Button2->isEnabled()) return;  // a login is on its way, or done
    if (GroupBox->count() == 0 && !ServerProblems().isEmpty()) {
        // Not the student's mistake: there is no class to choose.
        prompter_.Message(this, ServerProblems());
        return;
    }
    if (GroupBox->currentText().isEmpty() || NameBox->currentText().isEmpty() ||
        PasswordEdit->text().isEmpty()) {
        prompter_.Message(this,
                          QCoreApplication::translate("Client", "班级、姓名或密码不能为空！"));
        return;
    }
    const ClassEntry entry = ParseClassEntry(S(GroupBox->currentText()));
    classServer_ = entry.server;
    SetLoginFieldsEnabled(false);  // they keep what was sent until the server has answered
    // Everything the flow needs is copied out of the widgets here, so the task reads neither them
    // nor config_ from its own thread.
    LoginRequest request;
    request.config = config_;
    request.server = entry.server;
    request.className = entry.className;
    request.name = S(NameBox->currentText());
    request.password = S(PasswordEdit->text());
    request.cacheDir = services_.startup.cacheDir;
    ++pendingRequests_;
    // Tells FormClose that a login is running in flow_ and has to be stopped before the window can
    // end quickly. LoginReplied clears it.
    loginPending_ = true;
    // LOGIN and the mount (which lists both disks) run off the window's
    // thread; the flow outlives the task (tasks_ is joined first).
    tasks_.Run<LoginOutcome>([flow = flow_.get(), request] { return flow->LogIn(request); },
                             [this](LoginOutcome result) { LoginReplied(result); });
}

void TClientFrm::SetLoginFieldsEnabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(GroupBox), static_cast<QWidget*>(NameBox),
                       static_cast<QWidget*>(PasswordEdit), static_cast<QWidget*>(Button2)}) {
        w->setEnabled(enabled);
    }
}

void TClientFrm::LoginReplied(const LoginOutcome& result) {
    // Both marks are updated before a message can open, so a close that comes while the student
    // reads it does not take this login for one still running.
    --pendingRequests_;
    loginPending_ = false;
    TellUnsent(result.rescued);
    // Failures that let the student try again unlock the fields and return. The cases that leave
    // by break still show a clock error below the switch. After a failed mount the fields stay
    // locked and disks_ stays null, but the password can be changed.
    switch (result.status) {
        case LoginStatus::kStopped:
            return;  // the window is closing
        case LoginStatus::kUnreachable:
            SetLoginFieldsEnabled(true);
            prompter_.Message(this, QCoreApplication::translate("Client", "无法连接服务器 %1。")
                                        .arg(Q(ServerText(classServer_, config_.ServerPort))));
            return;
        case LoginStatus::kRefused:
            SetLoginFieldsEnabled(true);
            prompter_.Message(this,
                              QCoreApplication::translate("Client", "班级、姓名或密码错误！"));
            return;
        case LoginStatus::kClassClosed:
            SetLoginFieldsEnabled(true);
            prompter_.Message(
                this,
                result.nextStart.empty()
                    ? QCoreApplication::translate("Client", "现在不是本班的上课时间，不能登陆。")
                    : QCoreApplication::translate(
                          "Client", "现在不是本班的上课时间，不能登陆。下次可以登陆的时间：%1。")
                          .arg(Q(result.nextStart)));
            return;
        case LoginStatus::kMountFailed:
            Button1->setEnabled(true);
            prompter_.Error(this, Q(result.mountError));
            break;
        case LoginStatus::kMustChange:
            // This case returns before the common clock message below the switch, so it shows the
            // error itself, ahead of the password dialog.
            if (!result.clockError.empty()) prompter_.Error(this, Q(result.clockError));
            AskFirstPassword();
            return;
        case LoginStatus::kLoggedIn:
            TakeLogin();
            break;
    }
    // A bad date line: the login stays in force.
    if (!result.clockError.empty()) prompter_.Error(this, Q(result.clockError));
}

void TClientFrm::TakeLogin() {
    Button1->setEnabled(true);
    ServerLabel->hide();
    // Borrowed from flow_, which has to stay alive as long as this pointer is in use. It is set
    // before the folder is opened, the timer starts and the space is asked for, since all of these
    // read disks_.
    disks_ = flow_->Disks();
    HideToTray();
    if (services_.openUrl) services_.openUrl(QUrl::fromLocalFile(Q(disks_->OwnDiskDir())));
    pendingTimer_.start();
    RefreshSpace();
}

// Asks until the entries pass the local check or the student cancels, then hands the change to a
// task and returns. A refusal by the server comes back through FirstChangeReplied, which calls
// this method again. The login fields are still locked, so PasswordEdit holds the password that
// was sent.
void TClientFrm::AskFirstPassword() {
    const std::string login = S(PasswordEdit->text());
    for (;;) {
        PasswordDialog dialog(this, PasswordDialog::Purpose::kFirstChange);
        if (prompter_.Exec(dialog) != QDialog::Accepted) {
            // Nothing is mounted; the server forgets the login.
            ++pendingRequests_;
            // The fields are unlocked in the callback and not at once, so no new login can start
            // in the same flow while it is still giving up the old one.
            tasks_.Run<bool>(
                [flow = flow_.get()] {
                    flow->AbandonLogin();
                    return true;
                },
                [this](bool) {
                    --pendingRequests_;
                    SetLoginFieldsEnabled(true);
                });
            return;
        }
        const std::string fresh = S(dialog.NewEdit->text());
        if (auto problem = CheckFirstPassword(login, fresh, S(dialog.RepeatEdit->text()))) {
            prompter_.Message(this, Tr(*problem));
            continue;
        }
        ++pendingRequests_;
        // ChangeFirstPassword goes on to finish the login, with the same set of results as LogIn,
        // so closing the window has to be able to stop it in the same way.
        loginPending_ = true;
        tasks_.Run<LoginFlow::FirstChange>(
            [flow = flow_.get(), fresh] { return flow->ChangeFirstPassword(fresh); },
            [this, fresh](const LoginFlow::FirstChange& change) {
                FirstChangeReplied(change, fresh);
            });
        return;
    }
}

// The reply holds two results that can differ: the password may be changed although the login did
// not come through. The password is therefore dealt with first, and the closing message picks its
// words by it.
void TClientFrm::FirstChangeReplied(const LoginFlow::FirstChange& change,
                                    const std::string& fresh) {
    --pendingRequests_;
    loginPending_ = false;
    if (change.password == PasswordOutcome::kChanged) {
        // The field holds what the server now takes, for a later change.
        PasswordEdit->setText(Q(fresh));
    }
    TellUnsent(change.login.rescued);
    switch (change.login.status) {
        case LoginStatus::kStopped:
            return;  // the window is closing
        case LoginStatus::kMustChange:
            prompter_.Message(this, RefusalText(change.refusal));
            AskFirstPassword();
            return;
        case LoginStatus::kLoggedIn:
            TakeLogin();
            return;
        case LoginStatus::kMountFailed:
            Button1->setEnabled(true);
            prompter_.Error(this, Q(change.login.mountError));
            return;
        case LoginStatus::kUnreachable:
        case LoginStatus::kRefused:
        case LoginStatus::kClassClosed:
            break;
    }
    // The login was ended: the student starts again from the login window.
    SetLoginFieldsEnabled(true);
    prompter_.Message(this,
                      change.password == PasswordOutcome::kChanged
                          ? QCoreApplication::translate(
                                "Client", "新密码已保存，但服务器没有确认，请用新密码重新登陆。")
                          : QCoreApplication::translate("Client", "密码没有修改，请重新登陆。"));
}

void TClientFrm::Button1Click() {
    PasswordDialog dialog(this);
    if (prompter_.Exec(dialog) != QDialog::Accepted) return;
    const std::string fresh = S(dialog.NewEdit->text());
    // PasswordEdit has been locked since the login, and a forced first change wrote its new
    // password there, so the entries are checked against the password of this login before
    // anything is sent.
    if (auto problem = CheckPasswordChange(S(PasswordEdit->text()), S(dialog.OldEdit->text()),
                                           fresh, S(dialog.RepeatEdit->text()))) {
        prompter_.Message(this, Tr(*problem));
        return;
    }
    // Keeps a second change from starting beside this one. PasswordReplied enables the button
    // again, except after a success, when the window closes.
    Button1->setEnabled(false);
    ++pendingRequests_;
    // The message follows the proof of the change, never the sending.
    tasks_.Run<PasswordOutcome>([flow = flow_.get(), old = S(dialog.OldEdit->text()),
                                 fresh] { return flow->ChangePassword(old, fresh); },
                                [this](PasswordOutcome outcome) { PasswordReplied(outcome); });
}

void TClientFrm::PasswordReplied(PasswordOutcome outcome) {
    --pendingRequests_;
    const QString server = Q(ServerText(classServer_, config_.ServerPort));
    QString text;
    switch (outcome) {
        case PasswordOutcome::kChanged:
            prompter_.Message(this, QCoreApplication::translate(
                                        "Client", "密码修改成功，退出系统后请重新登陆！"));
            // Without this mark close() would merely hide the window, or return to the login once
            // the lesson is over; see closeEvent.
            exitFlag_ = true;
            close();
            return;
        case PasswordOutcome::kUnreachable:
            text = QCoreApplication::translate("Client", "密码没有修改：无法连接服务器 %1。")
                       .arg(server);
            break;
        case PasswordOutcome::kWrongPassword:
            text = QCoreApplication::translate("Client", "密码没有修改：服务器认为原密码不正确。");
            break;
        case PasswordOutcome::kNotLoggedIn:
            text = QCoreApplication::translate(
                "Client", "密码没有修改：服务器上的登陆已失效，请退出后重新登陆。");
            break;
        case PasswordOutcome::kRefused:
            text = QCoreApplication::translate("Client", "密码没有修改：%1")
                       .arg(RefusalText(flow_->LastRefusal()));
            break;
        case PasswordOutcome::kUnconfirmed:
            text = QCoreApplication::translate(
                       "Client",
                       "无法确认密码是否已修改：服务器 %1 没有证实。下次登陆请先试新密码，"
                       "不行再用原密码。")
                       .arg(server);
            break;
    }
    prompter_.Message(this, text);
    Button1->setEnabled(true);
}

void TClientFrm::Button3Click() {
    exitFlag_ = true;
    close();
}

void TClientFrm::TrayIcon1Click() { ShowAndActivate(); }

// Brings the window back from the tray or, on a desktop without one, from its minimized state. The
// space figures are asked for on each call because no timer renews them.
void TClientFrm::ShowAndActivate() {
    if (closed_) return;
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    RefreshSpace();
}

// Leaves the same way as Button3, without a question. A call after the window has closed does
// nothing.
void TClientFrm::EndOfSession() {
    if (closed_) return;
    exitFlag_ = true;
    close();
}

void TClientFrm::HideToTray() {
    // Without a tray a hidden window could not be found again.
    if (services_.trayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

// Return and the keypad's Enter in the password field act as the login button. The base class's
// answer is passed on, so the field still gets the key itself.
bool TClientFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PasswordEdit && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) Button2Click();
    }
    return QWidget::eventFilter(watched, event);
}

void TClientFrm::closeEvent(QCloseEvent* event) {
    if (!exitFlag_) {
        event->ignore();
        // After the lesson the drives must not stay for the next student.
        if (lessonOver_) {
            ReturnToLogin(QCoreApplication::translate("Client", "本节课已结束，云盘已断开。"));
            return;
        }
        HideToTray();
        return;
    }
    event->accept();
    if (closed_) return;
    // Set before FormClose, which can run an event loop of its own while uploads finish. A second
    // close, a tray click or an end of session arriving in that time finds closed_ set and does
    // not start the ending again.
    closed_ = true;
    FormClose();
    TrayIcon1->hide();
    // Comes last, after the drives have ended and the student has been told of files left behind,
    // so whoever quits the program on this signal does not cut the uploads short.
    emit exitRequested();
}

void TClientFrm::FormClose() {
    // EndDrives may run a nested event loop. With either timer still going, ShowPending or the end
    // of the grace period could call ReturnToLogin in the middle of it.
    pendingTimer_.stop();
    lessonOverTimer_.stop();
    // A login on its way gives up and undoes its mount, so that the end
    // does not wait for a slow server.
    if (loginPending_) flow_->Stop();
    TellUnsent(EndDrives());
}

// Ends the drives and returns the files that could not be uploaded; without mounted drives the
// list is empty. With no edits waiting, End() runs right here. Otherwise it runs on a worker
// thread while a local event loop keeps the progress window alive. Callers stop the two timers
// first and reset disks_ themselves where they go on.
std::vector<std::filesystem::path> TClientFrm::EndDrives() {
    MountedDisks* disks = disks_;
    std::vector<std::filesystem::path> unsent;
    if (!disks) return unsent;
    const int waiting = disks->PendingEdits();
    if (waiting == 0) {
        unsent = flow_->End();
    } else {
        // The uploads run beside a progress window that counts them down.
        QProgressDialog progress(PendingText(waiting), QString(), 0, waiting, this);
        progress.setWindowTitle(ClientCaption());
        progress.setMinimumDuration(0);
        progress.setWindowModality(Qt::WindowModal);
        progress.show();
        QEventLoop loop;
        std::atomic<bool> done = false;
        // The result is stored before done is set, and the queued call makes the window's thread,
        // not this one, leave the loop.
        std::thread worker([&] {
            unsent = flow_->End();
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QTimer tick;
        connect(&tick, &QTimer::timeout, &progress, [&] {
            // Once the worker is done the disks are no longer asked. With 5 edits waiting at the
            // start and 3 left the bar stands at 2; if new edits raise the count to 6, max() holds
            // it at 0 instead of -1.
            const int left = done ? 0 : disks->PendingEdits();
            progress.setLabelText(PendingText(left));
            progress.setValue(std::max(0, waiting - left));
        });
        tick.start(200);
        // No wake-up gets lost: if the worker finishes between this test and exec(), its queued
        // quit is delivered as soon as the loop runs.
        if (!done) loop.exec();
        // The worker writes to locals of this function, so it has to be joined before they go;
        // unsent may be read only after that.
        worker.join();
    }
    return unsent;
}

// Ends the drives and puts the window back to its state before a login. The timers stop first
// because EndDrives may process events, and EndDrives must run before flow_ is moved away, since
// it calls End() through it.
void TClientFrm::ReturnToLogin(const QString& why) {
    pendingTimer_.stop();
    lessonOverTimer_.stop();
    const std::vector<std::filesystem::path> kept = EndDrives();
    // Tasks under way may still use the old flow's disks: it stays until
    // the window goes.
    endedFlows_.push_back(std::move(flow_));
    flow_ = MakeFlow();
    // From here on replies and timer calls that test disks_ see that nobody is logged in, among
    // them the RefreshSpace call inside ShowAndActivate.
    disks_ = nullptr;
    lessonOver_ = false;
    PendingLabel->hide();
    SpaceLabel->hide();
    Button1->setEnabled(false);
    // The computer may go to another student now, so the password must not stay in the field.
    PasswordEdit->clear();
    SetLoginFieldsEnabled(true);
    ShowAndActivate();
    prompter_.Message(this, why);
    TellUnsent(kept);
}

// Called by ShowPending at every tick for as long as the login counts as ended, so it has to bear
// repetition. A logout is acted on even during the grace period and cuts it short.
void TClientFrm::LoginEnded(LoginEnd end) {
    if (end == LoginEnd::kLoggedOut) {
        ReturnToLogin(
            QCoreApplication::translate("Client", "老师已结束你的登录，云盘已断开。请重新登录。"));
        return;
    }
    // Starting a running timer sets it back to its full interval; without this return the
    // one-second polling would push the end of the grace period ahead forever.
    if (lessonOver_) return;
    // The drives stay readable for a while; changes fail meanwhile.
    lessonOver_ = true;
    lessonOverTimer_.start();
    ShowAndActivate();
}

// Serves the files rescued at start-up and at login as well as those left over by EndDrives. An
// empty list shows nothing, so callers pass on what they have without a check.
void TClientFrm::TellUnsent(const std::vector<std::filesystem::path>& unsent) {
    if (unsent.empty()) return;
    QStringList lines{QCoreApplication::translate("Client", "%1 个文件未能上传到服务器，已保存在：")
                          .arg(unsent.size())};
    for (const auto& file : unsent) lines << QString::fromStdString(file.string());
    prompter_.Message(this, lines.join('\n'));
}

std::string TClientFrm::JoinServers(const std::vector<std::string>& servers) {
    std::string joined;
    for (const auto& server : servers) joined += (joined.empty() ? "" : ", ") + server;
    return joined;
}

// One line for servers that could not be reached and one for those that answered without classes.
// The result is empty when neither happened, which Button2Click uses to tell a server problem from
// a field left blank.
QString TClientFrm::ServerProblems() const {
    QStringList lines;
    if (!unreachable_.empty()) {
        const QString text =
            GroupBox->count() == 0
                ? QCoreApplication::translate("Client", "无法连接服务器 %1，班级列表为空。")
                : QCoreApplication::translate("Client", "无法连接服务器 %1，列表中没有它的班级。");
        lines << text.arg(Q(JoinServers(unreachable_)));
    }
    if (!noClasses_.empty()) {
        lines << QCoreApplication::translate("Client",
                                             "服务器 %1 没有列出班级：请老师在服务端添加班级，"
                                             "并打开班级列表（settings set class-list on）。")
                     .arg(Q(JoinServers(noClasses_)));
    }
    return lines.join('\n');
}

void TClientFrm::ShowUnreachable() {
    ServerLabel->setText(ServerProblems());
    // The label has a fixed size, so a long list of servers can be read in full in the tooltip.
    ServerLabel->setToolTip(ServerLabel->text());
    ServerLabel->setVisible(!LoggedIn());
}

// Runs once a second while logged in. The login's end is handled first because it can take the
// drives away: ReturnToLogin sets disks_ to null, hence the second test before the disks are asked
// for anything.
void TClientFrm::ShowPending() {
    if (disks_) {
        if (const std::optional<LoginEnd> ended = disks_->LoginEnded()) LoginEnded(*ended);
    }
    if (!disks_) return;  // back at the login
    const std::vector<UnsentFile> unsent = disks_->Unsent();
    const int count = disks_->PendingEdits();
    QString text;
    QStringList files;
    for (const UnsentFile& file : unsent) {
        // Both values go into a single arg() call, which replaces them in one pass. With two
        // chained calls a file name containing "%2" would be taken for the place of the reason.
        files << QStringLiteral("%1：%2").arg(Q(ShownPath(disks_->OwnDiskDir(), file.path)),
                                              UnsentReason(file.why));
    }
    // One line has to do, so the most pressing news wins: the lesson's end, then files the server
    // has not taken, then uploads still waiting. The files themselves are listed in the tooltips
    // whichever text is shown.
    if (lessonOver_) {
        text = LessonOverText();
    } else if (!unsent.empty()) {
        text = QCoreApplication::translate("Client", "%1 个文件未保存到服务器").arg(unsent.size());
    } else if (count > 0) {
        text = PendingText(count);
    }
    PendingLabel->setText(text);
    PendingLabel->setToolTip(files.join('\n'));
    PendingLabel->setStyleSheet(unsent.empty() && !lessonOver_
                                    ? QString()
                                    : QStringLiteral("color: red; font-weight: bold"));
    PendingLabel->setVisible(!text.isEmpty());
    QStringList tip{QStringLiteral("Lumora")};
    if (!text.isEmpty()) tip << text;
    tip << files;
    TrayIcon1->setToolTip(tip.join('\n'));
}

// Asks in a task because the server may be slow to answer. The task holds the plain disks pointer;
// this works after a return to the login too, since ended flows are kept in endedFlows_.
void TClientFrm::RefreshSpace() {
    if (!disks_) return;
    tasks_.Run<std::optional<SpaceFigures>>(
        [disks = disks_] { return disks->OwnSpace(); },
        [this](std::optional<SpaceFigures> space) { ShowSpace(space); });
}

void TClientFrm::ShowSpace(const std::optional<SpaceFigures>& space) {
    // A reply may arrive after the drives have gone. It then counts as no figures, and the label
    // is hidden just as when the server gave none.
    const auto use = disks_ ? DiskUseOf(space) : std::nullopt;
    SpaceLabel->setVisible(use.has_value());
    if (!use) return;
    const QLocale locale;
    // The IEC format counts in steps of 1024 and here shows one decimal: 1610612736 bytes read as
    // 1.5 GiB, with the decimal sign of the user's locale.
    const QString used =
        locale.formattedDataSize(static_cast<qint64>(use->used), 1, QLocale::DataSizeIecFormat);
    const QString total =
        locale.formattedDataSize(static_cast<qint64>(use->total), 1, QLocale::DataSizeIecFormat);
    if (use->nearlyFull) {
        SpaceLabel->setText(
            QCoreApplication::translate("Client", "云盘空间快满了：已用 %1 / 共 %2（%3%）")
                .arg(used, total)
                .arg(use->percent));
        SpaceLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    } else {
        SpaceLabel->setText(
            QCoreApplication::translate("Client", "云盘空间：已用 %1 / 共 %2").arg(used, total));
        // Clears the red left from an earlier warning, for when the student has made room since.
        SpaceLabel->setStyleSheet(QString());
    }
}

}  // namespace zavu
