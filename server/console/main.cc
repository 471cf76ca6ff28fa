// zavuserver: the teacher's console. Opens the store, starts the request
// server and shows the main window; runs until "退出".
#include <QApplication>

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
    zavu::InstallQtTranslations(app);

    zavu::TQtPrompter prompter;  // errors also go to the terminal
    zavu::TServerConsole console;
    try {
        console.Start();
    } catch (const std::exception& e) {
        prompter.Error(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
    zavu::TServerProgram program(console, prompter);
    QObject::connect(&program.Main(), &zavu::TSMainFrm::exitRequested, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    program.Main().show();
    if (!console.ListenError().empty()) {
        // The window stays: the teacher can pick another port for the next start.
        prompter.Error(&program.Main(), QString::fromStdString(console.ListenError()));
    }
    return app.exec();
}
