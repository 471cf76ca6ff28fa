// zavuserver: the teacher's console. Opens the store, starts the request
// server and shows the main window; runs until "退出". A second start shows
// the running one's window, says where it runs and ends with exit code 0.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "platform/single_instance.h"
#include "server/console/app/console_place.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/qt_translations.h"
#include "server/console/ui/server_program.h"
#include "server/console/ui/ui_style.h"
#include "server/net/server_process.h"

int main(int argc, char** argv) {
    zavu::PrepareServerProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zavuserver"));
    QApplication::setDesktopFileName(QStringLiteral("zavuserver"));
    // Hiding to the tray closes no window; only "退出" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(zavu::ConsoleFont());
    QApplication::setWindowIcon(zavu::ProgramIcon());
    zavu::InstallConsoleTranslations(app);

    zavu::QtPrompter prompter;  // errors also go to the terminal
    // Before the port is bound: a second start only brings the first forward.
    zavu::SingleInstance guard({}, QString::fromUtf8(zavu::SingleInstance::kServerName));
    const zavu::ConsolePlace here = zavu::OwnPlace();
    if (!guard.BecomeFirst()) {
        if (guard.AskFirstToShow(zavu::OwnActivationToken())) {
            // Its window may be on another display, out of this teacher's sight.
            const QString text =
                zavu::AlreadyRunningText(zavu::RunningPlace(guard.LockPath()), here);
            std::printf("%s\n", text.toLocal8Bit().constData());
            return 0;
        }
        prompter.Error(nullptr, QCoreApplication::translate(
                                    "Console", "另一个 zavuserver 正在运行，但没有回应（%1）")
                                    .arg(guard.LockPath()));
        return 1;
    }
    const QString placePath = zavu::PlacePath(guard.LockPath());
    zavu::WritePlace(placePath, here);

    zavu::ServerConsole console;
    try {
        console.Start();
    } catch (const std::exception& e) {
        prompter.Error(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
    zavu::ServerProgram program(console, prompter);
    program.ShowOnRequestOf(guard);
    QObject::connect(&program.Main(), &zavu::TSMainFrm::exitRequested, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    program.Main().show();
    if (!console.ListenError().empty()) {
        // The window stays: the teacher can pick another port for the next start.
        prompter.Error(&program.Main(), QString::fromStdString(console.ListenError()));
    }
    const int code = app.exec();
    QFile::remove(placePath);
    return code;
}
