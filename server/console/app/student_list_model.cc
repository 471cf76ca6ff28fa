/*
 * Shows one class's students as a flat Qt table whose rows_ vector is itself kept in display
 * order, so a view's row number indexes it directly. Text builds the string for a cell, and
 * display, sorting and name search go through it, so they agree on what a cell says. Usage arrives
 * separately and is joined by login id at lookup; it survives a SetRows and is dropped by Clear.
 * Reordering happens between beginResetModel and endResetModel, so views discard their old
 * indexes.
 */
#include "server/console/app/student_list_model.h"

#include <QColor>
#include <QCoreApplication>
#include <algorithm>

#include "server/versions/size_text.h"

namespace zavu {

namespace {
// Indexed by section, so the order must follow the Column enum. The strings are only marked for
// translation here; headerData translates them when asked.
const char* const kHeaders[] = {"Id",
                                QT_TRANSLATE_NOOP("Console", "班级"),
                                QT_TRANSLATE_NOOP("Console", "姓名"),
                                QT_TRANSLATE_NOOP("Console", "登陆ID"),
                                QT_TRANSLATE_NOOP("Console", "密码"),
                                QT_TRANSLATE_NOOP("Console", "用量")};
}

StudentListModel::StudentListModel(QObject* parent) : QAbstractTableModel(parent) {
    collator_.setCaseSensitivity(Qt::CaseSensitive);
}

int StudentListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StudentListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString StudentListModel::Text(int row, int column) const {
    const UserRow& r = Row(row);
    switch (column) {
        case kId:
            return QString::number(r.Id);
        case kGroup:
            return QString::fromStdString(r.GroupName);
        case kName:
            return QString::fromStdString(r.UserName);
        case kUserId:
            return QString::fromStdString(r.UserId);
        case kPassword:
            return r.hasInitialPassword ? QCoreApplication::translate("Console", "初始密码")
                                        : QCoreApplication::translate("Console", "已修改");
        case kUse: {
            auto use = usage_.find(r.UserId);
            if (use == usage_.end()) return {};
            const QString quota = use->second.quota
                                      ? QString::fromStdString(SizeText(*use->second.quota))
                                      : QCoreApplication::translate("Console", "无限额");
            // The two-argument arg fills both places in one pass, so a percent sign inside a text
            // is not taken for a place marker.
            return QStringLiteral("%1 / %2").arg(QString::fromStdString(SizeText(use->second.used)),
                                                 quota);
        }
        default:
            return {};
    }
}

bool StudentListModel::NearFull(int row) const {
    auto use = usage_.find(Row(row).UserId);
    return use != usage_.end() && NearQuota(use->second.used, use->second.quota);
}

// Replaces the whole map, so a student absent from `uses` goes back to an empty cell. The rows
// keep their order.
void StudentListModel::SetUsage(const std::vector<StudentUse>& uses) {
    usage_.clear();
    for (const StudentUse& use : uses) usage_[use.row.UserId] = use;
    // With no rows the last index would be row -1, which is not a valid cell to report.
    if (!rows_.empty()) emit dataChanged(index(0, kUse), index(rowCount() - 1, kUse));
}

QVariant StudentListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return Text(index.row(), index.column());
    // The column is not looked at, so the colour applies to the entire row.
    if (role == Qt::ForegroundRole && NearFull(index.row())) return QColor(Qt::red);
    return {};
}

QVariant StudentListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < kColumnCount) {
        return QCoreApplication::translate("Console", kHeaders[section]);
    }
    return {};
}

void StudentListModel::SetRows(std::vector<UserRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    sortCol_ = kName;
    sortWay_ = 1;
    Sort();
    endResetModel();
}

void StudentListModel::Clear() {
    usage_.clear();
    SetRows({});
}

void StudentListModel::ColumnClicked(int column) {
    if (column < 0 || column >= kColumnCount) return;
    beginResetModel();
    sortCol_ = column;
    // The direction flips on each valid click, even when the column changes: after a reload (name,
    // 1) a first click on any column sorts descending, the next one ascending.
    sortWay_ = sortWay_ == 1 ? -1 : 1;
    Sort();
    endResetModel();
}

void StudentListModel::Sort() {
    // Texts are computed once; the collator compares them.
    std::vector<std::pair<QString, UserRow>> keyed;
    keyed.reserve(rows_.size());
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        // Text reads rows_ by position, so rows_ must stay unchanged until all the keys are built.
        keyed.emplace_back(Text(i, sortCol_), rows_[static_cast<size_t>(i)]);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
        // Multiplying by -1 swaps the order without a second comparator. Equal texts give 0 either
        // way, so the stable sort leaves them in their previous order in both directions.
        return collator_.compare(a.first, b.first) * sortWay_ < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i) rows_[i] = std::move(keyed[i].second);
}

int StudentListModel::FindName(const QString& text) const {
    if (text.isEmpty()) return -1;
    for (int i = 0; i < rowCount(); ++i) {
        if (Text(i, kName).contains(text, Qt::CaseSensitive)) return i;
    }
    return -1;
}

}  // namespace zavu
