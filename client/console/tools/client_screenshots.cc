// Renders the student's login window, its class list dropped down, the
// password dialog and the forced first change into PNG files, for the
// documentation. Run it under xvfb-run so a real X server draws the
// drop-down list:
//   xvfb-run -a -s "-screen 0 800x600x24" zavu_client_screenshots docs/
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <iostream>

#include "client/console/ui/client_frm.h"
#include "client/console/ui/client_prompter.h"
#include "client/console/ui/client_style.h"
#include "client/console/ui/password_dlg.h"
#include "translations/translator.h"

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(25);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zavu_client_screenshots OUTPUT-FOLDER\n";
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setFont(zavu::ClientFont());
    zavu::InstallZavuTranslator(app);  // English under an English locale
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir home;

    zavu::QtClientPrompter prompter;
    zavu::ClientFrmServices services;
    services.trayAvailable = [] { return true; };
    zavu::TClientFrm window(services, prompter);
    window.Timer1->stop();  // no start-up sequence: the lists are filled here
    for (const char* entry : {"初一(1)班(192.168.1.10)", "初一(2)班(192.168.1.10)",
                              "初二(3)班(192.168.1.10)", "初一(1)班(192.168.1.11)"}) {
        window.GroupBox->addItem(QString::fromUtf8(entry));
    }
    window.GroupBox->setCurrentIndex(0);
    window.NameBox->addItems({QStringLiteral("陈小红"), QStringLiteral("李四"),
                              QStringLiteral("王五"), QStringLiteral("张三")});
    window.NameBox->setCurrentText(QStringLiteral("张三"));
    window.PasswordEdit->setText(QStringLiteral("secret"));
    window.show();
    window.activateWindow();
    Settle();
    bool ok = window.grab().save(out.filePath("client-login.png"));

    window.GroupBox->showPopup();
    Settle();
    // The list is a window of its own: take the screen around both.
    QRect area = window.frameGeometry();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top != &window) area |= top->frameGeometry();
    }
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    ok = screen.copy(area.adjusted(-4, -4, 4, 4)).save(out.filePath("client-class-list.png")) && ok;
    window.GroupBox->hidePopup();

    zavu::PasswordDialog dialog(&window);
    dialog.OldEdit->setText(QStringLiteral("secret"));
    dialog.NewEdit->setText(QStringLiteral("newpass"));
    dialog.show();
    Settle();
    ok = dialog.grab().save(out.filePath("client-password.png")) && ok;
    dialog.hide();

    // What a student with the initial password sees when the teacher has
    // the first change forced.
    zavu::PasswordDialog first(&window, zavu::PasswordDialog::Purpose::kFirstChange);
    first.NewEdit->setText(QStringLiteral("newpass"));
    first.show();
    Settle();
    ok = first.grab().save(out.filePath("client-first-password.png")) && ok;
    return ok ? 0 : 1;
}
