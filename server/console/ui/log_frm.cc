#include "server/console/ui/log_frm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/sys_strings.h"
#include "server/console/ui/ui_style.h"

namespace zavu {

TLogFrm::TLogFrm(TSysStringS& log, QWidget* parent) : QWidget(parent, Qt::Window), FLog(log) {
    setWindowTitle(QCoreApplication::translate("Console", "查看日志"));
    setFont(ConsoleFont());
    setWindowIcon(ProgramIcon());
    resize(830, 548);
    CentreOnScreen(*this);

    LogList = new QListWidget(this);
    auto* panel = new QWidget(this);
    panel->setFixedHeight(41);
    Button1 = new QPushButton(QCoreApplication::translate("Console", "清除日志"), panel);
    Button2 = new QPushButton(QCoreApplication::translate("Console", "刷新"), panel);
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(8, 6, 8, 6);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(LogList);
    layout->addWidget(panel);

    connect(Button1, &QPushButton::clicked, this, [this] {
        FLog.Clear();
        LogList->clear();
    });
    connect(Button2, &QPushButton::clicked, this, &TLogFrm::RefreshLog);
}

void TLogFrm::ShowSysLog() {
    RefreshLog();
    show();
    raise();
    activateWindow();
}

void TLogFrm::RefreshLog() {
    LogList->clear();
    for (const std::string& line : FLog.Lines()) LogList->addItem(QString::fromStdString(line));
}

}  // namespace zavu
