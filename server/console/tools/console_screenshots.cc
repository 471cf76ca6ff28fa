// Renders the main window, the time-table editor and the log viewer over a
// demonstration database into PNG files, for the documentation. Run it on a
// real display or under xvfb-run so the desktop's fonts are used:
//   xvfb-run -a zavu_console_screenshots docs/
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <iostream>

#include "common/sys_strings.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/server_program.h"
#include "server/console/ui/time_table_frm.h"
#include "server/console/ui/ui_style.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zavu_console_screenshots OUTPUT-FOLDER\n";
        return 2;
    }
    QTemporaryDir home;
    setenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    QApplication::setFont(zavu::ConsoleFont());
    const QDir out(QString::fromLocal8Bit(argv[1]));

    zavu::TConsoleOptions options;
    options.port = 0;
    options.dbOptions.passwordCost = zavu::TPasswordCost::Minimal();
    zavu::TServerConsole console(options);
    zavu::TQtPrompter prompter;
    try {
        console.Start();
        console.SetRootPath("/srv/zavudisk/students");
        console.SetPublicPath("/srv/zavudisk/resources");
        console.SetStudentList(true);
        for (const char* group : {"初一(1)班", "初一(2)班", "初二(3)班"}) console.AddGroup(group);
        console.AddUsers("张三\n李四\n王五\n赵六\n欧阳明月\n陈小红", "初一(1)班");
        console.Db().ChangePSW("初一(1)班", "李四", "changed");
        zavu::TZavuDiskDb& db = console.Db();
        db.AddTimeTable(1, "8:00", "8:45", "初一(1)班");
        db.AddTimeTable(1, "8:55", "9:40", "初一(2)班");
        db.AddTimeTable(3, "14:00", "14:45", "初二(3)班");
        db.AddTimeTable(5, "10:05", "10:50", "初一(1)班");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    for (const char* line : {"GLIST", "ULIST 初一(1)班", "LOGIN 初一(1)班 张三",
                             "LIST /srv/zavudisk/students\\初一(1)班\\张三\\\\*",
                             "GET /srv/zavudisk/resources\\\\第三周\\课件.pptx",
                             "PUT /srv/zavudisk/students\\初一(1)班\\张三\\\\作业.docx"}) {
        zavu::SysLog().Add(line);
    }

    zavu::TServerProgram program(console, prompter, [] { return true; });
    zavu::TSMainFrm& main = program.Main();
    main.CheckBox2->setChecked(true);
    main.ComboBox1->setCurrentIndex(main.ComboBox1->findText("初一(1)班"));
    main.RefreshListView("初一(1)班");
    main.show();
    program.TimeTable().show();
    program.Log().ShowSysLog();
    QApplication::processEvents();

    bool ok = main.grab().save(out.filePath("main-window.png"));
    ok = program.TimeTable().grab().save(out.filePath("time-table-editor.png")) && ok;
    ok = program.Log().grab().save(out.filePath("log-viewer.png")) && ok;
    console.Stop();
    return ok ? 0 : 1;
}
