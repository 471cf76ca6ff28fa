// ServerProgram: the teacher's windows of one run, created in their order
// (main window, add-students dialog, time-table editor, log viewer, tip
// dialog) over a started console. main() and the tests build the same thing.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <functional>
#include <memory>

namespace zavu {

class SingleInstance;
class TAddUserFrm;
class TLogFrm;
class TMoneyFrm;
class Prompter;
class TSMainFrm;
class ServerConsole;
class TTimeTableFrm;

class ServerProgram {
  public:
    ServerProgram(ServerConsole& console, Prompter& prompter,
                   std::function<bool()> trayAvailable = {});
    ~ServerProgram();

    // A later start of the program shows the main window (from the tray).
    void ShowOnRequestOf(SingleInstance& guard);

    TSMainFrm& Main() { return *FMain; }
    TAddUserFrm& AddUser() { return *FAddUser; }
    TTimeTableFrm& TimeTable() { return *FTimeTable; }
    TLogFrm& Log() { return *FLog; }
    TMoneyFrm& Money() { return *FMoney; }

  private:
    std::unique_ptr<TSMainFrm> FMain;
    std::unique_ptr<TAddUserFrm> FAddUser;
    std::unique_ptr<TTimeTableFrm> FTimeTable;
    std::unique_ptr<TLogFrm> FLog;
    std::unique_ptr<TMoneyFrm> FMoney;
};

}  // namespace zavu
