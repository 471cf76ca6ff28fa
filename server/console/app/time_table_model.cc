/*
 * Lists the time table's rows for a Qt view, sorted once whenever SetRows replaces them. Each row
 * is reduced to a number, whole days for the weekday plus a fraction for the begin time, and
 * CompareTimeTableRows turns the difference of two such numbers into an ordering. The text
 * functions only format what the sorted vector holds, so a view's row number is an index into it.
 */
#include "server/console/app/time_table_model.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "server/db/time_text.h"

namespace zavu {

namespace {

const char* const kHeaders[] = {
    "ID", QT_TRANSLATE_NOOP("Console", "星期"), QT_TRANSLATE_NOOP("Console", "开始时间"),
    QT_TRANSLATE_NOOP("Console", "结束时间"), QT_TRANSLATE_NOOP("Console", "班级")};
constexpr double kMsPerDay = 86400000.0;

// Week 2 at noon gives 1 + 43200000 / 86400000 = 1.5. A begin time that cannot be parsed counts as
// midnight, so the row sorts at the start of its day.
double SortKey(const TimeTableRow& row) {
    // A row outside 1..5 (not made by this window) keeps its number's place.
    const double position = static_cast<double>(row.Week - 1);
    const auto ms = ParseTimeText(row.BeginTime);
    return position + (ms ? *ms / kMsPerDay : 0.0);
}

}  // namespace

const QStringList& WeekdayNames() {
    // Translated once, at the first call, so a translator installed later does not change these
    // names.
    static const QStringList names = {QCoreApplication::translate("Console", "星期一"),
                                      QCoreApplication::translate("Console", "星期二"),
                                      QCoreApplication::translate("Console", "星期三"),
                                      QCoreApplication::translate("Console", "星期四"),
                                      QCoreApplication::translate("Console", "星期五")};
    return names;
}

QString WeekdayName(std::int64_t week) {
    // The range is tested on the 64-bit value, so the narrowing to int below only sees 1 to 5.
    if (week >= 1 && week <= WeekdayNames().size()) {
        return WeekdayNames().at(static_cast<int>(week - 1));
    }
    return QString::number(week);
}

int CompareTimeTableRows(const TimeTableRow& a, const TimeTableRow& b) {
    // nearbyint rounds half to even in the default rounding mode.
    return static_cast<int>(std::nearbyint((SortKey(a) - SortKey(b)) * 10000.0));
}

TimeTableModel::TimeTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TimeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TimeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString TimeTableModel::Text(int row, int column) const {
    const TimeTableRow& r = Row(row);
    switch (column) {
        case kId:
            return QString::number(r.Id);
        case kWeek:
            return WeekdayName(r.Week);
        case kBegin:
            return QString::fromStdString(r.BeginTime);
        case kEnd:
            return QString::fromStdString(r.EndTime);
        case kGroup:
            return QString::fromStdString(r.GroupName);
        default:
            return {};
    }
}

QVariant TimeTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return Text(index.row(), index.column());
}

QVariant TimeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < kColumnCount) {
        return QCoreApplication::translate("Console", kHeaders[section]);
    }
    return {};
}

void TimeTableModel::SetRows(std::vector<TimeTableRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // Stable, so rows with the same weekday and begin time stay in the order they were given.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const auto& a, const auto& b) { return CompareTimeTableRows(a, b) < 0; });
    endResetModel();
}

}  // namespace zavu
