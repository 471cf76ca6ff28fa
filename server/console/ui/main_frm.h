// TSMainFrm: the teacher's main window. Folder settings and switches,
// classes and their students, the time-table pause, the current class,
// folder packaging and the links to the other windows. It hides to the tray
// (or minimises when no tray exists) instead of closing; only "退出" ends
// the program. All rules live in ServerConsole and the models; this class
// wires controls to them and shows errors.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTableView;
class QTimer;

namespace zavu {

struct AddUsersOutcome;
class SettingsDialog;
class TAddUserFrm;
class TLessonFrm;
class LinkLabel;
class TLogFrm;
class TMoneyFrm;
class PackJobRunner;
class Prompter;
class ServerConsole;
class StudentListModel;
class TTimeTableFrm;

class TSMainFrm : public QWidget {
    Q_OBJECT
  public:
    // The console must be started. `trayAvailable` decides hide-or-minimise
    // each time the window goes away (tests replace it).
    TSMainFrm(ServerConsole& console, Prompter& prompter, std::function<bool()> trayAvailable = {},
              QWidget* parent = nullptr);
    ~TSMainFrm() override;

    void SetWindows(TAddUserFrm* addUser, TTimeTableFrm* timeTable, TLogFrm* log, TMoneyFrm* money);
    // The "课堂" link shows it.
    void SetLessonWindow(TLessonFrm* lesson) { FLesson = lesson; }

    // The one-second start-up check (also run by Timer1).
    void Timer1Timer();
    void RefreshListView(const QString& group);
    // Hides to the tray, or minimises when no tray is available.
    void HideToTray();
    // Shows, un-minimises, raises and activates the window (the tray icon,
    // or a second start of the program).
    void ShowFromTray();
    bool ExitRequested() const { return FExit; }
    StudentListModel& Model() { return *FModel; }
    PackJobRunner& PackJob() { return *FPackJob; }

    // Upper panel.
    QLabel* Label1;
    QLineEdit* RootPathEdit;
    QPushButton* Button1;
    QLabel* Label2;
    QLineEdit* PublicPathEdit;
    QPushButton* Button2;
    QPushButton* Button10;  // "文件夹打包"
    QCheckBox* CheckBox2;   // "显示学生列表"
    QCheckBox* CheckBox4;   // "暂停课程表设置"
    QCheckBox* CheckBox3;   // "开机自启动"
    LinkLabel* Label7;      // "设置课程表"
    LinkLabel* Label8;      // "查看记录"
    LinkLabel* LessonLink;  // "课堂"
    QLabel* Label4;         // hint and packing status line
    QProgressBar* PackProgress;
    QPushButton* Button3;  // "保存"
    QPushButton* Button6;  // "退出"
    // Lower panel.
    QLabel* Label3;
    QComboBox* ComboBox1;
    LinkLabel* Label9;     // "当前班级"
    QPushButton* Button4;  // "+"
    QPushButton* Button5;  // "－"
    QTableView* ListView1;
    QLabel* Label5;
    QLineEdit* Edit1;
    QPushButton* Button9;         // "查找"
    QPushButton* Button7;         // "添加"
    QPushButton* Button8;         // "删除"
    QPushButton* ResetButton;     // "重置密码"
    QPushButton* VersionsButton;  // "历史版本" of the selected student
    QLabel* ReserveLabel;         // red while the server's disk is below its reserve
    LinkLabel* Label6;            // credit line, "打赏作者"
    QSystemTrayIcon* TrayIcon;
    QTimer* Timer1;

    // Where students find this server: addresses and port, or why it does
    // not listen.
    QLabel* AddressLabel() const { return addressLabel_; }
    // "服务器设置": initial password, port and tip-picture address.
    LinkLabel* SettingsLink() const { return settingsLink_; }
    SettingsDialog& Settings() { return *settingsDialog_; }

  signals:
    // "退出" closed the window: the program ends.
    void exitRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildUpperPanel();
    void BuildLowerPanel();
    void LoadSettings();
    void InsertGroupSorted(const QString& name);
    QString ChosenGroup() const;
    int SelectedRow() const;

    void ChooseFolder(bool root);
    void Button10Click();
    void PackProgressed(const QString& member, qint64 done, qint64 total);
    void PackFinished(bool ok, const QString& archive, const QString& error);
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void ResetButtonClick();
    void VersionsButtonClick();
    void RefreshReserve();
    // An admin command in a shell changed the store: show it.
    void StoreChanged();
    void Label9Click();
    void Button6Click();
    void AddStudents();
    void StudentsAdded(const QString& group, const AddUsersOutcome& outcome);
    void OpenSettings();
    void SaveSettings();
    void RefreshAddress();
    template <typename F>
    bool Guarded(F&& action);

    ServerConsole& FConsole;
    Prompter& FPrompter;
    std::function<bool()> FTrayAvailable;
    StudentListModel* FModel;
    PackJobRunner* FPackJob;
    TAddUserFrm* FAddUser = nullptr;
    TTimeTableFrm* FTimeTable = nullptr;
    TLogFrm* FLog = nullptr;
    TLessonFrm* FLesson = nullptr;
    TMoneyFrm* FMoney = nullptr;
    bool FExit = false;
    QLabel* addressLabel_;
    LinkLabel* settingsLink_;
    SettingsDialog* settingsDialog_;
    QString addGroup_;  // the class the add-students dialog is open for
};

}  // namespace zavu
