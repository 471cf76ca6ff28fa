// TLogFrm: the log viewer. One page shows the command log (the program's
// SysLog, as GETSYSLOG sends it) with the time the console saw each line;
// the other the login log from the store with a filter and "导出 CSV".
// Both show a snapshot and refresh on "刷新"; the console notes the times
// of new command lines every second, shown or not.
//
// Thread-safety: user-interface thread only; SysLog has its own lock.
#pragma once

#include <QWidget>

#include "server/console/app/line_times.h"

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeWidget;

namespace zavu {

class LoginLogModel;
class Prompter;
class TSysStringS;
class TZavuDiskDb;

class TLogFrm : public QWidget {
    Q_OBJECT
  public:
    // Without a store (or a prompter) the login log page stays empty.
    explicit TLogFrm(TSysStringS& log, TZavuDiskDb* store = nullptr, Prompter* prompter = nullptr,
                     QWidget* parent = nullptr);

    // RefreshLog, then show without blocking other windows.
    void ShowSysLog();
    void RefreshLog();
    void RefreshLoginLog();
    void ExportCsv();
    LoginLogModel& LoginModel() { return *FLoginModel; }

    QTabWidget* Tabs;
    QTreeWidget* LogList;  // columns "时间", "命令"
    QPushButton* Button1;  // "清除日志"
    QPushButton* Button2;  // "刷新"
    QLineEdit* Filter;
    QTableView* LoginTable;
    QPushButton* ExportButton;  // "导出 CSV"
    QTimer* NoteTimer;

  private:
    void NoteLines();

    TSysStringS& FLog;
    TZavuDiskDb* FStore;
    Prompter* FPrompter;
    LoginLogModel* FLoginModel;
    LineTimes FTimes;
};

}  // namespace zavu
