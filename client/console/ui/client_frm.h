// TClientFrm: the student's only window. Picks a class and a name, logs in,
// mounts the two disks through the shared mount step, hides itself and
// opens the own disk in the file manager; afterwards it stays in the tray
// for the password change and the exit. Closing it by other means only
// hides it. Its one-shot timer runs the start-up sequence.
//
// Server round trips (ULIST, LOGIN, the mount, CHGPSW, PASSWD) run off the window's
// thread; their effects happen in the window's thread in the order of a
// blocking call.
//
// Thread-safety: main thread only.
#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/console/app/background_tasks.h"
#include "client/console/core/login_flow.h"
#include "client/console/core/mounted_disks.h"
#include "client/console/core/startup_sequence.h"
#include "client/console/core/unsent_watch.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;

namespace zavu {

class ClientPrompter;

// What the window needs from the machine; tests replace each part.
struct ClientFrmServices {
    // The start-up sequence's services; the window fills in askText,
    // showMessage and startClassList itself.
    StartupServices startup;
    MountStep mount;
    std::function<void(const QUrl&)> openUrl;  // the file manager
    std::function<bool()> trayAvailable;
    // Cuts running transfers (a stop during login, the end of the upload
    // grace period); none: CancelAllTransfers.
    std::function<void()> cancelTransfers;
};

class TClientFrm : public QWidget {
    Q_OBJECT
  public:
    TClientFrm(ClientFrmServices services, ClientPrompter& prompter, QWidget* parent = nullptr);
    ~TClientFrm() override;

    // Spec controls, named as the system names them.
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label6;
    QComboBox* GroupBox;
    QComboBox* NameBox;
    QLineEdit* PasswordEdit;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QSystemTrayIcon* TrayIcon1;
    QTimer* Timer1;
    // How many edited files wait to be sent; hidden while none do.
    QLabel* PendingLabel;
    // Which servers did not give their class list, or gave none; hidden
    // while all gave classes.
    QLabel* ServerLabel;
    // The own disk's use of its quota after login, red from 90 %; hidden
    // while the server does not tell.
    QLabel* SpaceLabel;

    void Timer1Timer();
    void GroupBoxChange();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void TrayIcon1Click();

    // The other instance's request, or the tray: show, un-minimise, raise.
    void ShowAndActivate();
    // The desktop session ends: the same as "退出".
    void EndOfSession();

    const ClientConfig& Config() const { return config_; }
    bool LoggedIn() const { return disks_ != nullptr; }
    MountedDisks* Disks() const { return disks_; }
    // True while a ULIST, LOGIN, mount or CHGPSW waits for its server.
    bool Busy() const { return pendingRequests_ > 0; }

  signals:
    // The window closed with the exit flag: the program ends.
    void exitRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery, then FormClose
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void AddGroups(std::vector<std::string> entries);
    void SetLoginFieldsEnabled(bool enabled);
    void LoginReplied(const LoginOutcome& result);
    // The server wants a new password before the drives mount.
    void AskFirstPassword();
    void FirstChangeReplied(const LoginFlow::FirstChange& change, const std::string& fresh);
    // The drives are up: hide, open the own disk, watch pending edits.
    void TakeLogin();
    void PasswordReplied(PasswordOutcome outcome);
    // The servers of the list, "a, b".
    static std::string JoinServers(const std::vector<std::string>& servers);
    // Why the class list lacks a server's classes, "" when nothing does.
    QString ServerProblems() const;
    void ShowUnreachable();
    void HideToTray();
    void FormClose();
    // The edits waiting and the files the server lacks, with the reason;
    // notices the login's end.
    void ShowPending();
    std::unique_ptr<LoginFlow> MakeFlow() const;
    // Sends what waits (with a progress window when anything does),
    // unmounts; the copies of what could not be sent.
    std::vector<std::filesystem::path> EndDrives();
    // The login is over: the drives go (edits kept) and the window asks
    // for a new login, saying why.
    void ReturnToLogin(const QString& why);
    // The teacher's logout returns to the login at once; the end of the
    // lesson keeps the drives readable for kLessonOverGrace, or until the
    // window is closed.
    void LoginEnded(LoginEnd end);
    // Asks the server for the own disk's space off the window's thread.
    void RefreshSpace();
    void ShowSpace(const std::optional<SpaceFigures>& space);
    // Where edits that did not reach the server were saved.
    void TellUnsent(const std::vector<std::filesystem::path>& unsent);

    ClientFrmServices services_;
    ClientPrompter& prompter_;
    ClientConfig config_;
    std::string classServer_ = "127.0.0.1";
    std::vector<std::string> unreachable_;  // "address:port" of class lists that failed
    std::vector<std::string> noClasses_;    // "address:port" of class lists that came empty
    std::unique_ptr<LoginFlow> flow_;       // before tasks_, whose threads use it
    MountedDisks* disks_ = nullptr;         // the flow's, once the window has taken the login
    bool exitFlag_ = false;
    bool loginPending_ = false;
    bool closed_ = false;
    int pendingRequests_ = 0;
    int nameListSerial_ = 0;  // drops name lists that arrive for an older choice
    QTimer pendingTimer_;
    QTimer lessonOverTimer_;
    bool lessonOver_ = false;
    std::vector<std::unique_ptr<LoginFlow>> endedFlows_;  // see ReturnToLogin
    BackgroundTasks tasks_;                               // last: joined before the rest goes
};

}  // namespace zavu
