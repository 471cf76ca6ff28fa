// TTimeTableFrm: the time-table editor. Lists the periods (weekday, then
// begin time), adds one after checking the texts, deletes one or all, and
// sets a temporary weekday for the rest of the run.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace zavu {

class Prompter;
class TimeTableModel;
class ServerConsole;

class TTimeTableFrm : public QWidget {
    Q_OBJECT
  public:
    TTimeTableFrm(ServerConsole& console, Prompter& prompter, QWidget* parent = nullptr);

    void RefreshListView();
    TimeTableModel& Model() { return *FModel; }

    QTableView* ListView1;
    QComboBox* ComboBox1;  // weekday of a new period
    QLabel* Label3;
    QLineEdit* Edit3;  // class
    QLabel* Label1;
    QLineEdit* Edit1;  // begin time
    QLabel* Label2;
    QLineEdit* Edit2;  // end time
    QLabel* Label7;
    QPushButton* Button2;  // "添加项目"
    QPushButton* Button3;  // "删除选中项目"
    QPushButton* Button4;  // "删除全部"
    QLabel* Label6;
    QComboBox* ComboBox2;  // temporary weekday

  private:
    void ListView1DblClick(const QModelIndex& index);
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void ComboBox2Change(int index);
    template <typename F>
    void Guarded(F&& action);

    ServerConsole& FConsole;
    Prompter& FPrompter;
    TimeTableModel* FModel;
};

}  // namespace zavu
