// Renders the main window, the time-table editor, the log viewer, the
// add-students dialog with a refused line and the settings dialog over a
// demonstration database into PNG files, for the documentation. Run it on a
// real display or under xvfb-run so the desktop's fonts are used; with
// QT_SCALE_FACTOR=1.5 the files are named "...@1.5x.png":
//   xvfb-run -a -s "-screen 0 1600x900x24" zavu_console_screenshots docs/
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <iostream>

#include "common/sys_strings.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/qt_translations.h"
#include "server/console/ui/server_program.h"
#include "server/console/ui/settings_dialog.h"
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
    // Under an English (or other non-Chinese) locale the English catalogue,
    // for the English guide; otherwise Chinese, Qt's own buttons included.
    zavu::InstallConsoleTranslations(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));

    zavu::ConsoleOptions options;
    {
        // The usual port where it is free, so the address line looks as it will.
        QTcpServer probe;
        options.port = probe.listen(QHostAddress::Any, 18783) ? 18783 : 0;
    }
    options.dbOptions.passwordCost = zavu::PasswordCost::Minimal();
    zavu::ServerConsole console(options);
    zavu::QtPrompter prompter;
    zavu::AddUsersOutcome refused;
    try {
        console.Start();
        console.SetRootPath("/srv/zavudisk/students");
        console.SetPublicPath("/srv/zavudisk/resources");
        console.SetStudentList(true);
        for (const char* group : {"初一（1）班", "初一（2）班", "初二（3）班"})
            console.AddGroup(group);
        console.AddUsers("张三\n李四\n王五\n赵六\n欧阳明月\n陈小红", "初一（1）班");
        console.Db().ChangePSW("初一（1）班", "李四", "changed");
        refused = console.AddUsers("刘一\n钱二\n孙三/四\n张三", "初一（2）班");
        zavu::TZavuDiskDb& db = console.Db();
        db.AddTimeTable(1, "8:00", "8:45", "初一（1）班");
        db.AddTimeTable(1, "8:55", "9:40", "初一（2）班");
        db.AddTimeTable(3, "14:00", "14:45", "初二（3）班");
        db.AddTimeTable(5, "10:05", "10:50", "初一（1）班");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    for (const char* line : {"GLIST", "ULIST 初一（1）班", "LOGIN 初一（1）班 张三",
                             "LIST /srv/zavudisk/students\\初一（1）班\\张三\\\\*",
                             "GET /srv/zavudisk/resources\\\\第三周\\课件.pptx",
                             "PUT /srv/zavudisk/students\\初一（1）班\\张三\\\\作业.docx"}) {
        zavu::SysLog().Add(line);
    }

    zavu::ServerProgram program(console, prompter, [] { return true; });
    zavu::TSMainFrm& main = program.Main();
    main.CheckBox2->setChecked(true);
    main.ComboBox1->setCurrentIndex(main.ComboBox1->findText("初一（1）班"));
    main.RefreshListView("初一（1）班");
    main.show();
    program.TimeTable().show();
    program.Log().ShowSysLog();
    zavu::TAddUserFrm& add = program.AddUser();
    add.setWindowTitle(QStringLiteral("添加学生到班级初一（2）班"));
    add.Memo1->setPlainText(QStringLiteral("孙三/四"));
    add.ShowRefused(QString::fromStdString(zavu::RefusedText(refused)));
    add.show();
    main.Settings().Load(console.Config());
    main.Settings().show();
    auto question =
        zavu::MakeMessageBox(&main, QMessageBox::Question, QStringLiteral("删除班级"),
                             QString::fromStdString(console.DeleteGroupQuestion("初一（1）班")),
                             QMessageBox::Ok | QMessageBox::Cancel);
    question->show();
    QApplication::processEvents();

    const qreal scale = app.devicePixelRatio();
    const QString suffix =
        scale == 1.0 ? QStringLiteral(".png") : QStringLiteral("@%1x.png").arg(scale);
    bool ok = true;
    const std::pair<QWidget*, const char*> shots[] = {
        {&main, "main-window"},
        {&program.TimeTable(), "time-table-editor"},
        {&program.Log(), "log-viewer"},
        {&add, "add-students"},
        {&main.Settings(), "server-settings"},
        {question.get(), "delete-class"},
    };
    for (const auto& [window, name] : shots) {
        ok = window->grab().save(out.filePath(QString::fromUtf8(name) + suffix)) && ok;
    }
    console.Stop();
    return ok ? 0 : 1;
}
