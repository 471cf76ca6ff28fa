/*
 * Lists the stored lesson times above a panel for adding and deleting them and for switching the
 * current weekday temporarily. The button handlers pass the inputs to the ServerConsole inside
 * Guarded, which turns exceptions into an error box, and then read the whole list again through
 * RefreshListView. The list is therefore a copy of the store and is not edited in place. Weekday
 * boxes count from 0 while the console counts from 1, so indexes are shifted by one on the way
 * out.
 */
#include "server/console/ui/time_table_frm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <optional>

#include "server/console/app/server_console.h"
#include "server/console/app/time_table_model.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/ui_style.h"
#include "server/db/time_text.h"

namespace zavu {

namespace {
constexpr int kPanelHeight = 128;

// Why a row was not stored, in the words of `timetable add`.
QString RefusalText(const TimeTableRowCheck& check) {
    // The order matters: a bad time is reported before unknown classes, and whatever refusal is
    // left is taken to be an end that is not after its start. Call this just for a refused check,
    // or it would report that last reason wrongly.
    if (check.badTime) return QCoreApplication::translate("Console", "时间格式错误");
    if (!check.unknownClasses.empty()) {
        QStringList names;
        for (const std::string& name : check.unknownClasses)
            names << QStringLiteral("“%1”").arg(QString::fromStdString(name));
        return QCoreApplication::translate("Console", "没有这个班级：%1")
            .arg(names.join(QStringLiteral("、")));
    }
    return QCoreApplication::translate("Console", "结束时间必须晚于开始时间");
}

// The stored row shares time with these; two classes may share the room.
QString OverlapText(const TimeTableRowCheck& check) {
    QStringList rows;
    for (const TimeTableRow& row : check.overlaps) {
        // One arg call with four values replaces them in a single pass, so a class name containing
        // "%1" is not expanded again. A row from 08:00 to 09:30 reads "08:00-09:30" between
        // weekday and class.
        rows << QStringLiteral("%1 %2-%3 %4")
                    .arg(WeekdayName(row.Week), QString::fromStdString(row.BeginTime),
                         QString::fromStdString(row.EndTime),
                         QString::fromStdString(row.GroupName));
    }
    return QCoreApplication::translate("Console", "已添加。注意：与以下时间段重叠：") +
           QLatin1Char('\n') + rows.join(QLatin1Char('\n'));
}
}  // namespace

TTimeTableFrm::TTimeTableFrm(ServerConsole& console, Prompter& prompter, QWidget* parent)
    : QWidget(parent), FConsole(console), FPrompter(prompter), FModel(new TimeTableModel(this)) {
    setWindowTitle(QCoreApplication::translate("Console", "课程表设置"));

    ListView1 = new QTableView(this);
    // The view sits directly on the model with no sorting proxy between, so a view row number is
    // also the model row number. The double-click and delete handlers rely on that.
    ListView1->setModel(FModel);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(22);
    ListView1->horizontalHeader()->setSectionsClickable(false);
    ListView1->setColumnWidth(TimeTableModel::kId, 60);
    ListView1->setColumnWidth(TimeTableModel::kWeek, 60);
    for (int c : {TimeTableModel::kBegin, TimeTableModel::kEnd, TimeTableModel::kGroup}) {
        ListView1->setColumnWidth(c, 100);
    }
    // Room for four rows of the 22 pixels set above, plus 26 more: 114 pixels. Change both places
    // together.
    ListView1->setMinimumHeight(22 * 4 + 26);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(kPanelHeight);
    ComboBox1 = new QComboBox(panel);
    ComboBox1->addItems(WeekdayNames());
    ComboBox1->setCurrentIndex(0);
    Label3 = new QLabel(QCoreApplication::translate("Console", "班级"), panel);
    Edit3 = new QLineEdit(panel);
    Label1 = new QLabel(QCoreApplication::translate("Console", "开始时间"), panel);
    Edit1 = new QLineEdit(panel);
    Label2 = new QLabel(QCoreApplication::translate("Console", "结束时间"), panel);
    Edit2 = new QLineEdit(panel);
    Label7 = new QLabel(QCoreApplication::translate("Console", "时间格式    16:05"), panel);
    SetGreen(*Label7);
    Button2 = new QPushButton(QCoreApplication::translate("Console", "添加项目"), panel);
    Button3 = new QPushButton(QCoreApplication::translate("Console", "删除选中项目"), panel);
    Button4 = new QPushButton(QCoreApplication::translate("Console", "删除全部"), panel);
    Label6 = new QLabel(QCoreApplication::translate("Console", "临时调整课表为"), panel);
    ComboBox2 = new QComboBox(panel);
    ComboBox2->addItems(WeekdayNames());
    // Starts with no day chosen, so the box does not suggest that an adjustment is in force.
    ComboBox2->setCurrentIndex(-1);

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(10);
    grid->addWidget(ComboBox1, 0, 0);
    grid->addWidget(Label3, 0, 1);
    grid->addWidget(Edit3, 0, 2);
    grid->addWidget(Label1, 0, 3);
    grid->addWidget(Edit1, 0, 4);
    grid->addWidget(Label2, 0, 5);
    grid->addWidget(Edit2, 0, 6);
    grid->addWidget(Label7, 1, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    grid->addLayout(buttons, 1, 3, 1, 4);
    grid->addWidget(Label6, 2, 0, 1, 2);
    grid->addWidget(ComboBox2, 2, 2);
    // The class field takes two of the four stretch shares, half of the spare width; each time
    // field takes one.
    grid->setColumnStretch(2, 2);
    grid->setColumnStretch(4, 1);
    grid->setColumnStretch(6, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListView1, 1);
    layout->addWidget(panel);
    MakeWindow(*this, 639, 514);

    connect(ListView1, &QTableView::doubleClicked, this, &TTimeTableFrm::ListView1DblClick);
    connect(Button2, &QPushButton::clicked, this, &TTimeTableFrm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TTimeTableFrm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TTimeTableFrm::Button4Click);
    // The activated signal comes from the user's choice, not from setCurrentIndex, and also when
    // the same day is picked again.
    connect(ComboBox2, &QComboBox::activated, this, &TTimeTableFrm::ComboBox2Change);

    // Comes last because a failing read opens an error box with this window as parent, which
    // should be fully built by then.
    RefreshListView();
}

template <typename F>
void TTimeTableFrm::Guarded(F&& action) {
    // After an error box the caller simply continues, so a handler that needs to know about the
    // failure must notice it itself, as Button2Click does with its optional. Exceptions not
    // derived from std::exception pass through.
    try {
        action();
    } catch (const std::exception& e) {
        FPrompter.Error(this, QString::fromUtf8(e.what()));
    }
}

void TTimeTableFrm::RefreshListView() {
    // On a store error the list keeps what it showed.
    Guarded([this] { FModel->SetRows(FConsole.TimeTableRows()); });
}

// Copies the row into the input fields as a template. The stored row stays as it is, and pressing
// Button2 afterwards asks for a further row rather than changing this one.
void TTimeTableFrm::ListView1DblClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int week = ComboBox1->findText(FModel->Text(row, TimeTableModel::kWeek));
    // findText gives -1 when the weekday text matches no entry; the box then keeps its present
    // day.
    if (week >= 0) ComboBox1->setCurrentIndex(week);
    Edit1->setText(FModel->Text(row, TimeTableModel::kBegin));
    Edit2->setText(FModel->Text(row, TimeTableModel::kEnd));
    Edit3->setText(FModel->Text(row, TimeTableModel::kGroup));
}

void TTimeTableFrm::Button2Click() {
    if (Edit3->text().isEmpty()) {
        FPrompter.Message(this, QCoreApplication::translate("Console", "信息不能为空"));
        return;
    }
    if (!IsTimeText(Edit1->text().toStdString()) || !IsTimeText(Edit2->text().toStdString())) {
        FPrompter.Message(this, QCoreApplication::translate("Console", "时间格式错误"));
        return;
    }
    // Three outcomes follow: empty means AddTimeTable threw and the error was shown, a refused
    // check means nothing was stored, and otherwise the row is in. The inputs are cleared just in
    // the last case.
    std::optional<TimeTableRowCheck> check;
    Guarded([&] {
        // The box index becomes a day number: the first entry, index 0, is sent as 1.
        check = FConsole.AddTimeTable(ComboBox1->currentIndex() + 1, Edit1->text().toStdString(),
                                      Edit2->text().toStdString(), Edit3->text().toStdString());
    });
    if (check && check->Refused()) {
        FPrompter.Message(this, RefusalText(*check));  // the texts stay for fixing
        return;
    }
    if (check) {
        Edit1->clear();
        Edit2->clear();
        Edit3->clear();
    }
    RefreshListView();
    // Warned with the new row already listed beside the ones it meets.
    if (check && !check->overlaps.empty()) FPrompter.Message(this, OverlapText(*check));
}

void TTimeTableFrm::Button3Click() {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // The Id is taken before deleting, since row numbers may shift once the list is read again.
    // Single selection makes the first row the only one.
    const std::int64_t id = FModel->Row(rows.first().row()).Id;
    Guarded([&] { FConsole.DeleteTimeTable(id); });
    RefreshListView();
}

void TTimeTableFrm::Button4Click() {
    if (!FPrompter.Confirm(this,
                           QCoreApplication::translate("Console", "确定要删除全部时间表项目吗？"),
                           QCoreApplication::translate("Console", "确认删除"))) {
        return;
    }
    Guarded([this] { FConsole.DeleteTimeTableAll(); });
    // Runs after a failed delete too, so the list shows what the store still holds.
    RefreshListView();
}

void TTimeTableFrm::ComboBox2Change(int index) {
    if (index < 0) return;
    // Index 2, the third entry, is sent as day 3. The list is not read again here.
    Guarded([&] { FConsole.SetCurrWeekTemp(index + 1); });
}

}  // namespace zavu
