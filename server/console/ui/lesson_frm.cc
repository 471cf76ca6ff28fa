/*
 * Shows one class's roster and starts the lesson tools for that class. Refresh is the single place
 * that decides which class is shown: FChosen if the teacher picked one, otherwise the class
 * admitted now if there is exactly one. The timer, the class box, the follow button and ShowFor
 * all set FChosen at most and leave the rest to Refresh. The result ends up as the class box's
 * current text, and Open and PrintCards read it from there, so they act on the class the teacher
 * sees.
 */
#include "server/console/ui/lesson_frm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "server/console/app/lesson_models.h"
#include "server/console/app/lesson_now.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/lesson_dialogs.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/ui_style.h"

namespace zavu {
namespace {

// Expects UTF-8, as fromStdString does.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The first two states return their fixed text; kOpen leaves the switch and lists the classes, for
// example 7A and 7B until 10:45 as "当前上课：7A、7B（至 10:45）". The two-argument arg() fills both places
// in one pass, so a "%2" in a class name is not replaced.
QString NowText(const LessonNow& now) {
    switch (now.state) {
        case LessonNow::State::kPaused:
            return QCoreApplication::translate("Console", "课程表已暂停：所有班级都可以登录");
        case LessonNow::State::kNone:
            return QCoreApplication::translate("Console", "当前无课");
        case LessonNow::State::kOpen:
            break;
    }
    QStringList names;
    for (const std::string& name : now.classes) names << Q(name);
    return QCoreApplication::translate("Console", "当前上课：%1（至 %2）")
        .arg(names.join(QStringLiteral("、")), Q(now.until));
}

}  // namespace

// Qt::Window makes this a window of its own even with a parent. The model, the timer and the three
// dialogs are children of the panel and are deleted with it.
TLessonFrm::TLessonFrm(ServerConsole& console, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FConsole(console),
      FPrompter(prompter),
      FModel(new RosterModel(this)) {
    setWindowTitle(QCoreApplication::translate("Console", "课堂"));
    setFont(ConsoleFont());
    setWindowIcon(ProgramIcon());
    resize(720, 520);

    NowLabel = new QLabel(this);
    ClassBox = new QComboBox(this);
    ClassBox->setMinimumWidth(200);
    FollowButton = new QPushButton(QCoreApplication::translate("Console", "按课程表"), this);
    CountLabel = new QLabel(this);
    Hint = new QLabel(this);
    Table = new QTableView(this);
    Table->setModel(FModel);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    // The times whole, date and seconds included.
    Table->horizontalHeader()->setSectionResizeMode(RosterModel::kName, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(RosterModel::kSince,
                                                    QHeaderView::ResizeToContents);
    Table->horizontalHeader()->setSectionResizeMode(RosterModel::kLastSeen,
                                                    QHeaderView::ResizeToContents);
    Timer = new QTimer(this);
    // Only configured here; showEvent starts it and hideEvent stops it, so a hidden panel does not
    // keep reading the store.
    Timer->setInterval(kRefreshMs);
    HandOutButton = new QPushButton(QCoreApplication::translate("Console", "分发文件..."), this);
    CollectButton = new QPushButton(QCoreApplication::translate("Console", "收取作业..."), this);
    ReturnButton = new QPushButton(QCoreApplication::translate("Console", "发回批改..."), this);
    CardsButton = new QPushButton(QCoreApplication::translate("Console", "登录卡片..."), this);
    auto* cards = new QMenu(CardsButton);
    CardsNewAction =
        cards->addAction(QCoreApplication::translate("Console", "还没有自己密码的学生"));
    CardsAllAction = cards->addAction(QCoreApplication::translate("Console", "全班（都换新密码）"));
    CardsSelectedAction =
        cards->addAction(QCoreApplication::translate("Console", "名单中选中的学生（补发）"));
    CardsButton->setMenu(cards);
    HandOut = new THandOutDlg(console, prompter, this);
    CollectWork = new TCollectDlg(console, prompter, this);
    ReturnWork = new TReturnDlg(console, prompter, this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QCoreApplication::translate("Console", "班级："), this));
    top->addWidget(ClassBox);
    top->addWidget(FollowButton);
    top->addStretch();
    top->addWidget(CountLabel);
    auto* tools = new QHBoxLayout;
    tools->addWidget(HandOutButton);
    tools->addWidget(CollectButton);
    tools->addWidget(ReturnButton);
    tools->addWidget(CardsButton);
    tools->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NowLabel);
    layout->addLayout(top);
    layout->addLayout(tools);
    layout->addWidget(Hint);
    layout->addWidget(Table, 1);

    connect(Timer, &QTimer::timeout, this, &TLessonFrm::Refresh);
    // activated fires only for a choice made by the user. currentIndexChanged would also fire when
    // Refresh fills the box or sets its index, which would turn the time table's class into a
    // fixed pick and call Refresh from within itself.
    connect(ClassBox, &QComboBox::activated, this, [this] {
        FChosen = ClassBox->currentText();
        Refresh();
    });
    connect(FollowButton, &QPushButton::clicked, this, [this] {
        FChosen.clear();
        Refresh();
    });
    connect(HandOutButton, &QPushButton::clicked, this, [this] { Open(HandOut); });
    connect(CollectButton, &QPushButton::clicked, this, [this] { Open(CollectWork); });
    connect(ReturnButton, &QPushButton::clicked, this, [this] { Open(ReturnWork); });
    connect(CardsNewAction, &QAction::triggered, this, [this] { PrintCards(CardsFor::kNew); });
    connect(CardsAllAction, &QAction::triggered, this, [this] { PrintCards(CardsFor::kAll); });
    connect(CardsSelectedAction, &QAction::triggered, this,
            [this] { PrintCards(CardsFor::kSelected); });
}

void TLessonFrm::PrintCards(CardsFor who) {
    // Class and names are copied before any question is asked, so a timer refresh while a dialog
    // is open cannot change whom the cards are for.
    const QString group = ClassBox->currentText();
    if (group.isEmpty()) {
        FPrompter.Error(this, QCoreApplication::translate("Console", "请先选择班级。"));
        return;
    }
    std::vector<std::string> names;
    if (who == CardsFor::kSelected) {
        // The table shows FModel directly, with no sorting or filtering model between, so a view
        // row is also the index into the roster's lines. Putting a proxy model in between would
        // need a mapping here.
        for (const QModelIndex& row : Table->selectionModel()->selectedRows())
            names.push_back(FModel->Current().lines.at(static_cast<std::size_t>(row.row())).name);
        // An empty list is also what kNew passes to MakeCards, so without this check selecting
        // nobody would make the same call as kNew.
        if (names.empty()) {
            FPrompter.Error(this, QCoreApplication::translate("Console", "请先在名单中选择学生。"));
            return;
        }
    }
    // Asked only for kAll, since that choice replaces passwords students have set themselves.
    // Declining ends here, before anything is made.
    if (who == CardsFor::kAll &&
        !FPrompter.Confirm(this,
                           QCoreApplication::translate("Console",
                                                       "班级“%1”的每个学生都会得到新密码，"
                                                       "学生自己设置的密码将不能再用。继续吗？")
                               .arg(group),
                           QCoreApplication::translate("Console", "登录卡片"))) {
        return;
    }
    const std::optional<QString> path = FPrompter.ChooseSaveFile(
        this, QCoreApplication::translate("Console", "保存登录卡片"),
        QDir::home().filePath(
            QCoreApplication::translate("Console", "登录卡片-%1.pdf").arg(group)));
    // Cancelling the save dialog leaves all passwords as they were, because MakeCards has not been
    // called yet.
    if (!path) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CardResult result;
    // Runs on the window's thread, so the panel stands still until the cards are done. An
    // exception is turned into result.error so that control still reaches restoreOverrideCursor;
    // override cursors stack, and each one set has to be restored.
    try {
        result = FConsole.MakeCards(group.toStdString(), std::move(names), who == CardsFor::kAll,
                                    path->toStdString());
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    QApplication::restoreOverrideCursor();
    if (!result.error.empty()) {
        FPrompter.Error(this, Q(result.error));
        return;
    }
    // The path is filled in last because each arg() searches the text built so far; a "%2" in a
    // path inserted earlier would be replaced by a number.
    Hint->setText(
        QCoreApplication::translate("Console", "已生成 %1 张登录卡片，其中 %2 个新密码：%3")
            .arg(result.cards)
            .arg(result.passwords)
            .arg(*path));
    // The file has been written by now, so failing to open it is only a message that names the
    // path, not an error.
    if (!FPrompter.OpenDocument(*path)) {
        FPrompter.Message(
            this, QCoreApplication::translate("Console", "无法打开卡片，请用 PDF 阅读器打开“%1”。")
                      .arg(*path));
    }
}

// Hands over the list as the panel shows it. If no class is current there, SetClasses keeps the
// dialog's own earlier choice. The dialog is not modal and may already be open, hence raise and
// activate.
void TLessonFrm::Open(TLessonJobDlg* dialog) {
    QStringList groups;
    for (int i = 0; i < ClassBox->count(); ++i) groups << ClassBox->itemText(i);
    dialog->SetClasses(groups, ClassBox->currentText());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TLessonFrm::ShowFor(const QString& group) {
    FChosen = group;
    // show() on a visible window causes no show event, so the refresh has to be called here; for a
    // hidden window showEvent does it, and calling it here too would read everything twice.
    if (isVisible()) Refresh();
    show();
    raise();
    activateWindow();
}

void TLessonFrm::showEvent(QShowEvent* event) {
    // Refreshed at once, or the panel would show old or no data until the timer's first tick.
    Refresh();
    Timer->start();
    QWidget::showEvent(event);
}

void TLessonFrm::hideEvent(QHideEvent* event) {
    Timer->stop();
    QWidget::hideEvent(event);
}

void TLessonFrm::Refresh() {
    // Called from timer and window events, and Qt does not support exceptions passing through its
    // event loop, so everything that reads the store is inside this try.
    try {
        const std::vector<std::string> classes = FConsole.Groups();
        const LocalTime local = FConsole.Db().GetClock().Now();
        NowLabel->setText(NowText(LessonAt(FConsole.TimeTableRows(), classes, local.weekday,
                                           local.msOfDay, FConsole.Paused())));
        QStringList groups;
        for (const std::string& g : classes) groups << Q(g);
        QStringList shown;
        for (int i = 0; i < ClassBox->count(); ++i) shown << ClassBox->itemText(i);
        // The box is refilled only when the list has changed, so a teacher using it is not
        // disturbed at every tick. clear() also loses the selection, which is set again further
        // down.
        if (shown != groups) {
            ClassBox->clear();
            ClassBox->addItems(groups);
        }
        // A picked class that no longer exists is dropped, and the panel goes back to following
        // the time table.
        if (!groups.contains(FChosen)) FChosen.clear();
        QString group = FChosen;
        if (group.isEmpty()) {
            const auto now = FConsole.Db().ClassesNow();
            // One admitted class is shown without asking. With 7A and 7B admitted, `group` stays
            // empty, the hint names both, and the table is emptied below; with none, the hint says
            // so.
            if (now.size() == 1) {
                group = Q(now.front());
                Hint->clear();
            } else {
                QStringList names;
                for (const auto& g : now) names << Q(g);
                Hint->setText(now.empty() ? QCoreApplication::translate(
                                                "Console", "现在没有班级上课，请选择班级。")
                                          : QCoreApplication::translate(
                                                "Console", "现在可以登录的班级有：%1。请选择班级。")
                                                .arg(names.join(QStringLiteral("、"))));
            }
        } else {
            Hint->clear();
        }
        // For an empty `group` findText gives -1, so the box shows no class and the card printing
        // asks for one.
        ClassBox->setCurrentIndex(ClassBox->findText(group, Qt::MatchFixedString));
        if (group.isEmpty()) {
            FModel->SetRoster({});
            CountLabel->clear();
            return;
        }
        Roster roster = ReadRoster(FConsole.Db(), group.toStdString());
        // Counted before the roster is moved into the model; 30 lines of which 12 are logged in
        // give "已登录 12 人，共 30 人".
        const auto in = std::count_if(roster.lines.begin(), roster.lines.end(),
                                      [](const RosterLine& line) { return line.loggedIn; });
        CountLabel->setText(QCoreApplication::translate("Console", "已登录 %1 人，共 %2 人")
                                .arg(in)
                                .arg(roster.lines.size()));
        if (roster.stale && Hint->text().isEmpty()) {
            Hint->setText(QCoreApplication::translate(
                "Console", "服务端超过 2 分钟没有运行，登录记录已过时。"));
        }
        FModel->SetRoster(std::move(roster));
    } catch (const std::exception& e) {
        // The roster shown before stays in the table, and the next tick tries again; a refresh
        // that succeeds clears or replaces this text.
        Hint->setText(Q(e.what()));
    }
}

}  // namespace zavu
