#include "server/console/ui/time_table_frm.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "server/console/app/server_console.h"
#include "server/console/app/time_table_model.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/ui_style.h"
#include "server/db/time_text.h"

namespace zavu {

namespace {
constexpr int kPanelTop = 514 - 128;
}

TTimeTableFrm::TTimeTableFrm(TServerConsole& console, TPrompter& prompter, QWidget* parent)
    : QWidget(parent), FConsole(console), FPrompter(prompter), FModel(new TTimeTableModel(this)) {
    MakeFixedWindow(*this, 639, 514);
    setWindowTitle(QStringLiteral("课程表设置"));

    ListView1 = new QTableView(this);
    ListView1->setGeometry(0, 0, 639, kPanelTop);
    ListView1->setModel(FModel);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(22);
    ListView1->horizontalHeader()->setSectionsClickable(false);
    ListView1->setColumnWidth(TTimeTableModel::kId, 60);
    ListView1->setColumnWidth(TTimeTableModel::kWeek, 60);
    for (int c : {TTimeTableModel::kBegin, TTimeTableModel::kEnd, TTimeTableModel::kGroup}) {
        ListView1->setColumnWidth(c, 100);
    }

    const int row1 = kPanelTop + 16, row2 = kPanelTop + 52, row3 = kPanelTop + 90;
    ComboBox1 = new QComboBox(this);
    ComboBox1->addItems(WeekdayNames());
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(16, row1, 84, 26);
    Label3 = new QLabel(QStringLiteral("班级"), this);
    Label3->setGeometry(116, row1, 34, 26);
    Edit3 = new QLineEdit(this);
    Edit3->setGeometry(150, row1, 120, 26);
    Label1 = new QLabel(QStringLiteral("开始时间"), this);
    Label1->setGeometry(286, row1, 60, 26);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(346, row1, 90, 26);
    Label2 = new QLabel(QStringLiteral("结束时间"), this);
    Label2->setGeometry(452, row1, 60, 26);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(512, row1, 90, 26);

    Label7 = new QLabel(QStringLiteral("时间格式    16:05"), this);
    SetGreen(*Label7);
    Label7->setGeometry(16, row2, 200, 28);
    Button2 = new QPushButton(QStringLiteral("添加项目"), this);
    Button2->setGeometry(286, row2, 96, 28);
    Button3 = new QPushButton(QStringLiteral("删除选中项目"), this);
    Button3->setGeometry(392, row2, 110, 28);
    Button4 = new QPushButton(QStringLiteral("删除全部"), this);
    Button4->setGeometry(512, row2, 90, 28);

    Label6 = new QLabel(QStringLiteral("临时调整课表为"), this);
    Label6->setGeometry(16, row3, 100, 26);
    ComboBox2 = new QComboBox(this);
    ComboBox2->addItems(WeekdayNames());
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setGeometry(116, row3, 84, 26);

    connect(ListView1, &QTableView::doubleClicked, this, &TTimeTableFrm::ListView1DblClick);
    connect(Button2, &QPushButton::clicked, this, &TTimeTableFrm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TTimeTableFrm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TTimeTableFrm::Button4Click);
    connect(ComboBox2, &QComboBox::activated, this, &TTimeTableFrm::ComboBox2Change);

    RefreshListView();
}

template <typename F>
void TTimeTableFrm::Guarded(F&& action) {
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

void TTimeTableFrm::ListView1DblClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int week = ComboBox1->findText(FModel->Text(row, TTimeTableModel::kWeek));
    if (week >= 0) ComboBox1->setCurrentIndex(week);
    Edit1->setText(FModel->Text(row, TTimeTableModel::kBegin));
    Edit2->setText(FModel->Text(row, TTimeTableModel::kEnd));
    Edit3->setText(FModel->Text(row, TTimeTableModel::kGroup));
}

void TTimeTableFrm::Button2Click() {
    if (Edit3->text().isEmpty()) {
        FPrompter.Message(this, QStringLiteral("信息不能为空"));
        return;
    }
    if (!IsTimeText(Edit1->text().toStdString()) || !IsTimeText(Edit2->text().toStdString())) {
        FPrompter.Message(this, QStringLiteral("时间格式错误"));
        return;
    }
    Guarded([this] {
        FConsole.AddTimeTable(ComboBox1->currentIndex() + 1, Edit1->text().toStdString(),
                              Edit2->text().toStdString(), Edit3->text().toStdString());
        Edit1->clear();
        Edit2->clear();
        Edit3->clear();
    });
    RefreshListView();
}

void TTimeTableFrm::Button3Click() {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const std::int64_t id = FModel->Row(rows.first().row()).Id;
    Guarded([&] { FConsole.DeleteTimeTable(id); });
    RefreshListView();
}

void TTimeTableFrm::Button4Click() {
    if (!FPrompter.Confirm(this, QStringLiteral("确定要删除全部时间表项目吗？"),
                           QStringLiteral("确认删除"))) {
        return;
    }
    Guarded([this] { FConsole.DeleteTimeTableAll(); });
    RefreshListView();
}

void TTimeTableFrm::ComboBox2Change(int index) {
    if (index < 0) return;
    Guarded([&] { FConsole.SetCurrWeekTemp(index + 1); });
}

}  // namespace zavu
