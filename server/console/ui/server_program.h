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
class TLessonFrm;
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

    TSMainFrm& Main() { return *main_; }
    TAddUserFrm& AddUser() { return *addUser_; }
    TTimeTableFrm& TimeTable() { return *timeTable_; }
    TLogFrm& Log() { return *log_; }
    TMoneyFrm& Money() { return *money_; }
    TLessonFrm& Lesson() { return *lesson_; }

  private:
    std::unique_ptr<TSMainFrm> main_;
    std::unique_ptr<TAddUserFrm> addUser_;
    std::unique_ptr<TTimeTableFrm> timeTable_;
    std::unique_ptr<TLogFrm> log_;
    std::unique_ptr<TMoneyFrm> money_;
    std::unique_ptr<TLessonFrm> lesson_;
};

}  // namespace zavu
