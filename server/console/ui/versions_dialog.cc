/*
 * Shows one student's kept versions in a table and restores the selected one. Reload fills
 * versions_ and model_ together, and the table shows model_ through filter_. A selected row is
 * therefore mapped back through the filter to an item of model_, whose stored index picks the
 * entry in versions_. Reload and RestoreSelected both ask Places for the folders first and stop
 * when it has none; messages reach the user through ShowResult.
 */
#include "server/console/ui/versions_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "server/versions/size_text.h"

namespace zavu {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Any operation other than "delete" and "move" is shown as overwritten.
QString OperationText(const std::string& op) {
    if (op == "delete") return QCoreApplication::translate("Console", "已删除");
    if (op == "move") return QCoreApplication::translate("Console", "已移动");
    return QCoreApplication::translate("Console", "已覆盖");
}

}  // namespace

VersionsDialog::VersionsDialog(TZavuDiskDb& store, Owner owner, const QString& shownName,
                               QWidget* parent)
    : QDialog(parent), store_(store), owner_(std::move(owner)) {
    setWindowTitle(QCoreApplication::translate("Console", "历史版本") + QStringLiteral(" - ") +
                   shownName);
    resize(640, 400);
    model_ = new QStandardItemModel(0, kColumnCount, this);
    model_->setHorizontalHeaderLabels({QCoreApplication::translate("Console", "路径"),
                                       QCoreApplication::translate("Console", "时间"),
                                       QCoreApplication::translate("Console", "操作"),
                                       QCoreApplication::translate("Console", "大小")});
    filter_ = new QSortFilterProxyModel(this);
    filter_->setSourceModel(model_);
    // The search matches the path column alone; the other columns never affect which rows stay.
    filter_->setFilterKeyColumn(kPath);
    filter_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    SearchEdit = new QLineEdit(this);
    SearchEdit->setPlaceholderText(QCoreApplication::translate("Console", "按路径查找"));
    Table = new QTableView(this);
    Table->setModel(filter_);
    // Whole-row selection matters to RestoreSelected: selectedRows() reports a row only when all
    // its columns are selected. Single selection means its first entry is the one chosen.
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setSectionResizeMode(kPath, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(kTime, QHeaderView::ResizeToContents);
    RestoreButton = new QPushButton(QCoreApplication::translate("Console", "恢复"), this);
    ResultLabel = new QLabel(this);
    ResultLabel->setWordWrap(true);

    auto* column = new QVBoxLayout(this);
    column->addWidget(SearchEdit);
    column->addWidget(Table, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ResultLabel, 1);
    bottom->addWidget(RestoreButton);
    column->addLayout(bottom);

    // The typed text is matched literally, so characters such as "*" or "." have no special
    // meaning in a search.
    connect(SearchEdit, &QLineEdit::textChanged, filter_,
            &QSortFilterProxyModel::setFilterFixedString);
    connect(RestoreButton, &QPushButton::clicked, this, [this] { RestoreSelected(); });
    // Comes last because it fills model_ and may write an error to ResultLabel, so both must exist
    // by now.
    Reload();
}

// Has two ways to fail: the store throws, or it answers without usable folders. Either way the
// reason is already on screen, so callers just return.
std::optional<SafetyPlaces> VersionsDialog::Places() {
    std::optional<SafetyPlaces> places;
    try {
        places = SafetyPlacesOf(store_);
    } catch (const std::exception& e) {
        ShowResult(Q(e.what()), false);  // the store failed
        return std::nullopt;
    }
    if (!places)
        ShowResult(QCoreApplication::translate(
                       "Console", "版本文件夹没有设置好（不能在学生文件夹或资源文件夹里）"),
                   false);
    return places;
}

void VersionsDialog::Reload() {
    // Rows and versions_ are emptied together before the folders are asked for, so a failure
    // leaves an empty table and no row whose index points at an old entry.
    model_->removeRows(0, model_->rowCount());
    versions_.clear();
    auto places = Places();
    if (!places) return;
    versions_ = StudentVersions(*places, owner_);
    // Newest first: that is what a teacher looks for.
    for (std::size_t i = versions_.size(); i-- > 0;) {
        const Version& v = versions_[i];
        QList<QStandardItem*> row{
            new QStandardItem(Q(v.path)), new QStandardItem(Q(LocalTimeText(v.time))),
            new QStandardItem(OperationText(v.op)), new QStandardItem(Q(SizeText(v.size)))};
        // Table rows run opposite to versions_, so the path item carries its index there: with
        // three versions the first row holds 2.
        row[kPath]->setData(static_cast<qulonglong>(i));
        model_->appendRow(row);
    }
}

int VersionsDialog::ShownRows() const { return filter_->rowCount(); }

bool VersionsDialog::RestoreSelected() {
    const QModelIndexList rows = Table->selectionModel()->selectedRows(kPath);
    if (rows.isEmpty()) {
        ShowResult(QCoreApplication::translate("Console", "请先选择一个版本"), false);
        return false;
    }
    // The filter renumbers rows, so the view's index must be mapped to the source model first. The
    // path column is the one holding the stored index.
    const auto at = filter_->mapToSource(rows.first()).siblingAtColumn(kPath);
    // This reference points into versions_ and would dangle after a Reload, so none may happen
    // before its last use below.
    const Version& version = versions_.at(model_->itemFromIndex(at)->data().toULongLong());
    // The folders are read again here, so a restore follows the store's present settings and not
    // those of the last Reload.
    auto places = Places();
    if (!places) return false;
    auto written = RestoreStudentVersion(*places, owner_, version);
    if (!written) {
        ShowResult(QCoreApplication::translate("Console", "不能恢复%1：%2")
                       .arg(Q(version.path), Q(std::strerror(errno))),
                   false);
        return false;
    }
    // The multi-argument arg() fills the places in one pass, so a path that itself contains "%2"
    // is not substituted again.
    ShowResult(QCoreApplication::translate("Console", "已把%1（%2）恢复为%3")
                   .arg(Q(version.path), Q(LocalTimeText(version.time)), Q(*written)),
               true);
    return true;
}

void VersionsDialog::ShowResult(const QString& text, bool ok) {
    ResultLabel->setText(text);
    // Success must set the style too, or the red of an earlier error would stay.
    ResultLabel->setStyleSheet(ok ? QString() : QStringLiteral("color: red"));
}

}  // namespace zavu
