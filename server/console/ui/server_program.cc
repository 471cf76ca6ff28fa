/*
 * Builds the console's windows and wires them together. The windows have no parent widget: this
 * object owns them, and the main window gets plain pointers to the others. Console and prompter
 * are held by reference in several windows, so both must outlive this object.
 */
#include "server/console/ui/server_program.h"

#include "common/sys_strings.h"
#include "platform/single_instance.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/lesson_frm.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/money_frm.h"
#include "server/console/ui/time_table_frm.h"

namespace zavu {

ServerProgram::ServerProgram(ServerConsole& console, Prompter& prompter,
                             std::function<bool()> trayAvailable)
    : main_(std::make_unique<TSMainFrm>(console, prompter, std::move(trayAvailable))),
      addUser_(std::make_unique<TAddUserFrm>()),
      timeTable_(std::make_unique<TTimeTableFrm>(console, prompter)),
      log_(std::make_unique<TLogFrm>(SysLog(), &console.Db(), &prompter)),
      money_(std::make_unique<TMoneyFrm>()),
      lesson_(std::make_unique<TLessonFrm>(console, prompter)) {
    main_->SetWindows(addUser_.get(), timeTable_.get(), log_.get(), money_.get());
    main_->SetLessonWindow(lesson_.get());
}

// Defined here, where the window types are complete; the header just declares them, and unique_ptr
// needs the full type to delete.
ServerProgram::~ServerProgram() = default;

void ServerProgram::ShowOnRequestOf(SingleInstance& guard) {
    TSMainFrm* main = main_.get();
    // With the main window as context, the connection ends when that window is destroyed, even if
    // the guard lives on.
    QObject::connect(&guard, &SingleInstance::showRequested, main, [main](const QByteArray& token) {
        // Lets the desktop allow the focus change (Wayland).
        if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token);
        main->ShowFromTray();
    });
}

}  // namespace zavu
