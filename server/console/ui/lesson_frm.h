// TLessonFrm: the "课堂" panel. The roster of the class the time table
// admits now (or the one the teacher picks), refreshed every two seconds
// while the window is shown. When the time table is paused or admits
// several classes, the panel asks which one. Its top line tells which
// classes the time table admits now and until when.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace zavu {

class RosterModel;
class ServerConsole;

class TLessonFrm : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 2000;

    explicit TLessonFrm(ServerConsole& console, QWidget* parent = nullptr);

    void Refresh();
    RosterModel& Model() { return *FModel; }

    QLabel* NowLabel;  // "当前上课：7A（至 10:45）", "当前无课", or paused
    QComboBox* ClassBox;
    QPushButton* FollowButton;  // "按课程表": back to the time table's class
    QLabel* Hint;
    QTableView* Table;
    QTimer* Timer;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    ServerConsole& FConsole;
    RosterModel* FModel;
    QString FChosen;  // the teacher's pick; empty: follow the time table
};

}  // namespace zavu
