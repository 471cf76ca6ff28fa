// TLessonFrm: the "课堂" panel. The roster of the class the time table
// admits now (or the one the teacher picks), refreshed every two seconds
// while the window is shown. When the time table is paused or admits
// several classes, the panel asks which one. Its top line tells which
// classes the time table admits now and until when. Its buttons open the
// hand-out, collect and return dialogs for the class shown, and print its
// login cards.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QWidget>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace zavu {

class Prompter;
class RosterModel;
class ServerConsole;
class TCollectDlg;
class THandOutDlg;
class TLessonJobDlg;
class TReturnDlg;

class TLessonFrm : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 2000;

    TLessonFrm(ServerConsole& console, Prompter& prompter, QWidget* parent = nullptr);

    // Shows the window on `group` (the main window's choice); empty: on
    // the time table's class.
    void ShowFor(const QString& group);
    void Refresh();
    RosterModel& Model() { return *FModel; }

    QLabel* NowLabel;  // "当前上课：7A（至 10:45）", "当前无课", or paused
    QComboBox* ClassBox;
    QPushButton* FollowButton;  // "按课程表": back to the time table's class
    QLabel* CountLabel;         // "已登录 N 人，共 M 人"
    QLabel* Hint;
    QTableView* Table;
    QTimer* Timer;
    QPushButton* HandOutButton;    // "分发文件..."
    QPushButton* CollectButton;    // "收取作业..."
    QPushButton* ReturnButton;     // "发回批改..."
    QPushButton* CardsButton;      // "登录卡片...", a menu of the three below
    QAction* CardsNewAction;       // students without a password of their own
    QAction* CardsAllAction;       // every student, a new password each
    QAction* CardsSelectedAction;  // the students selected (a lost card)
    THandOutDlg* HandOut;
    TCollectDlg* CollectWork;
    TReturnDlg* ReturnWork;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Shows `dialog` for the class the panel shows.
    void Open(TLessonJobDlg* dialog);
    enum class CardsFor { kNew, kAll, kSelected };
    // Asks where to save the cards, makes them and opens the PDF.
    void PrintCards(CardsFor who);

    ServerConsole& FConsole;
    Prompter& FPrompter;
    RosterModel* FModel;
    QString FChosen;  // the teacher's pick; empty: follow the time table
};

}  // namespace zavu
