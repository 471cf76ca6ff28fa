/*
 * Shows two logs side by side: the command lines held in memory and the login records of the
 * store. The command log's lines are handed over without times, so NoteLines passes them to FTimes
 * together with the current time once a second, and RefreshLog shows what FTimes holds. Login
 * records go into a table model that also does the filtering and the CSV text. Store and prompter
 * may both be null; the login tab then stays empty or its errors and export do nothing.
 */
#include "server/console/ui/log_frm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>

#include "common/sys_strings.h"
#include "server/console/app/lesson_models.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/ui_style.h"
#include "server/db/roster.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

// Takes over widgets made without a parent. Those on the left have stretch 1 and fill the free
// width, as the filter does; with none on the left, the spacer pushes the buttons to the right
// edge.
QWidget* ButtonPanel(QWidget* parent, std::initializer_list<QWidget*> left,
                     std::initializer_list<QPushButton*> right) {
    auto* panel = new QWidget(parent);
    panel->setFixedHeight(41);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 6, 8, 6);
    for (QWidget* widget : left) {
        widget->setParent(panel);
        row->addWidget(widget, 1);
    }
    row->addStretch();
    for (QPushButton* button : right) {
        button->setParent(panel);
        row->addWidget(button);
    }
    return panel;
}

// Moves body and buttons under the new page, so they live and are deleted with it.
QWidget* Page(QWidget* parent, QWidget* body, QWidget* buttons) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    body->setParent(page);
    layout->addWidget(body);
    layout->addWidget(buttons);
    return page;
}

}  // namespace

TLogFrm::TLogFrm(TSysStringS& log, TZavuDiskDb* store, Prompter* prompter, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FLog(log),
      FStore(store),
      FPrompter(prompter),
      FLoginModel(new LoginLogModel(this)) {
    setWindowTitle(QCoreApplication::translate("Console", "查看日志"));
    setFont(ConsoleFont());
    setWindowIcon(ProgramIcon());
    resize(830, 548);
    CentreOnScreen(*this);

    LogList = new QTreeWidget;
    LogList->setRootIsDecorated(false);
    LogList->setHeaderLabels({QCoreApplication::translate("Console", "时间"),
                              QCoreApplication::translate("Console", "命令")});
    LogList->setColumnWidth(0, 170);
    Button1 = new QPushButton(QCoreApplication::translate("Console", "清除日志"));
    Button2 = new QPushButton(QCoreApplication::translate("Console", "刷新"));

    Filter = new QLineEdit;
    Filter->setPlaceholderText(
        QCoreApplication::translate("Console", "筛选（地址、班级、姓名、结果）"));
    LoginTable = new QTableView;
    LoginTable->setModel(FLoginModel);
    LoginTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    LoginTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LoginTable->verticalHeader()->hide();
    LoginTable->horizontalHeader()->setStretchLastSection(true);
    ExportButton = new QPushButton(QCoreApplication::translate("Console", "导出 CSV"));
    auto* loginRefresh = new QPushButton(QCoreApplication::translate("Console", "刷新"));

    Tabs = new QTabWidget(this);
    Tabs->addTab(Page(Tabs, LogList, ButtonPanel(Tabs, {}, {Button1, Button2})),
                 QCoreApplication::translate("Console", "命令日志"));
    Tabs->addTab(Page(Tabs, LoginTable, ButtonPanel(Tabs, {Filter}, {ExportButton, loginRefresh})),
                 QCoreApplication::translate("Console", "登录记录"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Tabs);

    NoteTimer = new QTimer(this);
    NoteTimer->setInterval(1000);
    // Started here rather than when the window is shown, because lines need their times noted
    // while the window is hidden too.
    NoteTimer->start();
    connect(NoteTimer, &QTimer::timeout, this, &TLogFrm::NoteLines);
    connect(Button1, &QPushButton::clicked, this, [this] {
        FLog.Clear();
        // Hands the emptied log to FTimes at once instead of at the next tick, so the old lines
        // are not held until then.
        NoteLines();
        LogList->clear();
    });
    connect(Button2, &QPushButton::clicked, this, &TLogFrm::RefreshLog);
    connect(loginRefresh, &QPushButton::clicked, this, &TLogFrm::RefreshLoginLog);
    connect(Filter, &QLineEdit::textChanged, FLoginModel, &LoginLogModel::SetFilter);
    connect(ExportButton, &QPushButton::clicked, this, &TLogFrm::ExportCsv);
    NoteLines();
}

void TLogFrm::NoteLines() {
    // Uses the store's clock when there is one and the system's otherwise; both count Unix
    // seconds.
    const std::int64_t now = FStore ? FStore->GetClock().UnixTime() : std::time(nullptr);
    FTimes.Update(FLog.Lines(), now);
}

// Both tabs are read again because neither reloads by itself: the timer notes times but does not
// touch the list.
void TLogFrm::ShowSysLog() {
    RefreshLog();
    RefreshLoginLog();
    show();
    raise();
    activateWindow();
}

void TLogFrm::RefreshLog() {
    // Gives lines added since the last tick their time before they are shown. Times() and Lines()
    // are read by the same index and must be equally long.
    NoteLines();
    LogList->clear();
    QList<QTreeWidgetItem*> items;
    for (std::size_t i = 0; i < FTimes.Lines().size(); ++i) {
        items << new QTreeWidgetItem(
            QStringList{QString::fromStdString(LocalTimeText(FTimes.Times()[i])),
                        QString::fromStdString(FTimes.Lines()[i])});
    }
    LogList->addTopLevelItems(items);
}

void TLogFrm::RefreshLoginLog() {
    if (!FStore) return;
    try {
        // If reading throws, SetRows is not reached and the rows shown before remain.
        FLoginModel->SetRows(FStore->LoginLog(0));
    } catch (const std::exception& e) {
        if (FPrompter) FPrompter->Error(this, QString::fromStdString(e.what()));
    }
}

void TLogFrm::ExportCsv() {
    if (!FPrompter) return;
    const auto path = FPrompter->ChooseSaveFile(
        this, QCoreApplication::translate("Console", "导出 CSV"), QStringLiteral("登录记录.csv"));
    if (!path) return;
    // An empty text from SaveCsv means success, so nothing is shown then.
    const QString error = FLoginModel->SaveCsv(*path);
    if (!error.isEmpty()) FPrompter->Error(this, error);
}

}  // namespace zavu
