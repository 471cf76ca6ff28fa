// Renders the main window, the time-table editor, the log viewer, the
// add-students dialog with a refused line, the settings dialog, the lesson
// panel with students logged in, the hand-out, collect and return dialogs
// after a run on real folders, and one page of the login cards (through
// pdftoppm) over a demonstration database into PNG files, for the
// documentation. Run it on a
// real display or under xvfb-run so the desktop's fonts are used; with
// QT_SCALE_FACTOR=1.5 the files are named "...@1.5x.png":
//   xvfb-run -a -s "-screen 0 1600x900x24" zavu_console_screenshots docs/
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/sys_strings.h"
#include "server/admin/student_cards.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/lesson_dialogs.h"
#include "server/console/ui/lesson_frm.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/qt_translations.h"
#include "server/console/ui/server_program.h"
#include "server/console/ui/settings_dialog.h"
#include "server/console/ui/time_table_frm.h"
#include "server/console/ui/ui_style.h"

namespace {

// A student's LOGIN from its own loopback address, as from its machine.
void LogIn(int port, const char* address, const QString& line) {
    QTcpSocket socket;
    socket.bind(QHostAddress(QString::fromLatin1(address)));
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(3000)) return;
    socket.write((line + QStringLiteral("\r\n")).toUtf8());
    socket.waitForBytesWritten(3000);
    socket.waitForReadyRead(3000);
}

void Write(const QString& file, const char* text) {
    QDir().mkpath(QFileInfo(file).path());
    std::ofstream(file.toStdString(), std::ios::binary) << text;
}

// Runs the dialog for `group` as the teacher's click does and waits for it.
void RunDialog(zavu::TLessonJobDlg& dialog, const QString& group) {
    dialog.SetClasses({group}, group);
    dialog.show();
    dialog.StartButton->click();
    dialog.WaitForIdle();
}

}  // namespace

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

    // One lesson on real folders: a lesson now, three students logged in,
    // a hand-out, a collection and the marked work returned.
    const QString group = QStringLiteral("初一（1）班");
    const QString root = home.filePath("zavudisk/students");
    QDir().mkpath(root);
    console.SetRootPath(root.toStdString());
    console.Save();
    const QDateTime now = QDateTime::currentDateTime();
    console.AddTimeTable(now.date().dayOfWeek(), now.addSecs(-600).toString("H:mm").toStdString(),
                         now.addSecs(35 * 60).toString("H:mm").toStdString(), group.toStdString());
    const std::pair<const char*, const char*> logins[] = {
        {"127.0.0.2", "张三"}, {"127.0.0.3", "王五"}, {"127.0.0.4", "欧阳明月"}};
    for (const auto& [address, name] : logins) {
        LogIn(console.Port(), address,
              QStringLiteral("LOGIN %1 %2 750284").arg(group, QString::fromUtf8(name)));
    }
    const QString students = root + "/" + group + "/";
    Write(students + "张三/练习.docx", "mine");
    Write(home.filePath("teacher/练习.docx"), "exercise");
    Write(students + "张三/作业/作文.docx", "essay");
    Write(students + "王五/作业/作文.docx", "essay");
    Write(students + "欧阳明月/作业/作文.docx", "essay");
    Write(students + "欧阳明月/作业/图片/封面.png", "cover");
    zavu::TLessonFrm& lesson = program.Lesson();
    lesson.show();
    lesson.Refresh();
    lesson.HandOut->SourceEdit->setText(home.filePath("teacher/练习.docx"));
    RunDialog(*lesson.HandOut, group);
    lesson.CollectWork->FolderEdit->setText(QStringLiteral("作业"));
    lesson.CollectWork->DeadlineEdit->setText(now.addSecs(600).toString("yyyy-MM-dd HH:mm"));
    RunDialog(*lesson.CollectWork, group);
    lesson.ReturnWork->CollectionEdit->setText(lesson.CollectWork->Collection());
    RunDialog(*lesson.ReturnWork, group);
    QApplication::processEvents();
    const std::pair<QWidget*, const char*> lessonShots[] = {
        {&lesson, "lesson-panel"},
        {lesson.HandOut, "hand-out"},
        {lesson.CollectWork, "collect-work"},
        {lesson.ReturnWork, "return-work"},
    };
    for (const auto& [window, name] : lessonShots) {
        ok = window->grab().save(out.filePath(QString::fromUtf8(name) + suffix)) && ok;
    }

    // The login cards of the class, one page as a picture.
    if (scale == 1.0) {
        const QString pdf = home.filePath("cards.pdf");
        std::ostringstream said;
        ok = zavu::RunCardsCommand(console.Db(),
                                   {"student", "cards", group.toStdString(), "--pdf",
                                    pdf.toStdString(), "--host", "192.168.1.20"},
                                   said, said) == 0 &&
             ok;
        ok = QProcess::execute(
                 QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                  QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                  out.filePath(QStringLiteral("student-cards"))}) == 0 &&
             ok;
    }
    console.Stop();
    return ok ? 0 : 1;
}
