// TLogFrm: the log viewer over the program's SysLog. It shows a snapshot
// and does not refresh by itself.
//
// Thread-safety: user-interface thread only; SysLog has its own lock.
#pragma once

#include <QWidget>

class QListWidget;
class QPushButton;

namespace zavu {

class TSysStringS;

class TLogFrm : public QWidget {
    Q_OBJECT
  public:
    explicit TLogFrm(TSysStringS& log, QWidget* parent = nullptr);

    // RefreshLog, then show without blocking other windows.
    void ShowSysLog();
    void RefreshLog();

    QListWidget* LogList;
    QPushButton* Button1;  // "清除日志"
    QPushButton* Button2;  // "刷新"

  private:
    TSysStringS& FLog;
};

}  // namespace zavu
