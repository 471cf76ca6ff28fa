/*
 * Feeds a roster and a login log to Qt table views as read-only text. In both models data()
 * answers only the display role and passes the cell to Text(), which turns one stored line and a
 * column number into a string. RosterModel swaps its whole roster at once. LoginLogModel keeps
 * every row in all_ and rebuilds shown_ from it whenever the rows or the filter change, so views,
 * Text() and the CSV export see the same filtered rows in the same order.
 */
#include "server/console/app/lesson_models.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <algorithm>

namespace zavu {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The array reference fixes the length, so a header table without exactly five names does not
// compile; a sixth column needs this size and the bound below changed together. Names are
// translated on each call, so the callers' static tables hold only the source strings.
QVariant Header(const char* const (&names)[5], int section, Qt::Orientation orientation, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5)
        return {};
    return QCoreApplication::translate("Console", names[section]);
}

}  // namespace

int RosterModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children, so Qt expects zero
    // here.
    return parent.isValid() ? 0 : static_cast<int>(roster_.lines.size());
}

int RosterModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString RosterModel::Text(int row, int column) const {
    // A row outside the roster throws from at(); a negative one turns into a huge index and throws
    // as well.
    const RosterLine& line = roster_.lines.at(static_cast<std::size_t>(row));
    switch (column) {
        case kName:
            return Q(line.name);
        case kState:
            // Tested before staleness, so a stale roster changes the wording only for students who
            // are logged in.
            if (!line.loggedIn) return QCoreApplication::translate("Console", "未登录");
            return roster_.stale ? QCoreApplication::translate("Console", "已登录（过时）")
                                 : QCoreApplication::translate("Console", "已登录");
        case kAddress:
            return Q(line.ip);
        case kSince:
            return line.loggedIn ? Q(LocalTimeText(line.since)) : QString();
        case kLastSeen:
            return line.loggedIn ? Q(LocalTimeText(line.lastSeen)) : QString();
        default:
            return {};
    }
}

QVariant RosterModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return Text(index.row(), index.column());
}

QVariant RosterModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeaders[] = {
        QT_TRANSLATE_NOOP("Console", "姓名"), QT_TRANSLATE_NOOP("Console", "状态"),
        QT_TRANSLATE_NOOP("Console", "地址"), QT_TRANSLATE_NOOP("Console", "登录时间"),
        QT_TRANSLATE_NOOP("Console", "最后活动")};
    return Header(kHeaders, section, orientation, role);
}

void RosterModel::SetRoster(Roster roster) {
    // The swap has to sit between the two reset calls: views drop their indexes and read the row
    // count again, which may have changed.
    beginResetModel();
    roster_ = std::move(roster);
    endResetModel();
}

int LoginLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int LoginLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString LoginLogModel::Text(int row, int column) const {
    const auto& r = shown_.at(static_cast<std::size_t>(row));
    switch (column) {
        case kTime:
            return Q(LocalTimeText(r.time));
        case kAddress:
            return Q(r.ip);
        case kGroup:
            return Q(r.group);
        case kName:
            return Q(r.userId);
        case kResult:
            return Q(r.result);
        default:
            return {};
    }
}

QVariant LoginLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return Text(index.row(), index.column());
}

QVariant LoginLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeaders[] = {
        QT_TRANSLATE_NOOP("Console", "时间"), QT_TRANSLATE_NOOP("Console", "地址"),
        QT_TRANSLATE_NOOP("Console", "班级"), QT_TRANSLATE_NOOP("Console", "姓名"),
        QT_TRANSLATE_NOOP("Console", "结果")};
    return Header(kHeaders, section, orientation, role);
}

void LoginLogModel::SetRows(std::vector<TZavuDiskDb::LoginLogRow> rows) {
    all_ = std::move(rows);
    Apply();
}

void LoginLogModel::SetFilter(const QString& text) {
    filter_ = text;
    Apply();
}

void LoginLogModel::Apply() {
    beginResetModel();
    shown_.clear();
    for (const auto& r : all_) {
        const QString fields[] = {Q(LocalTimeText(r.time)), Q(r.ip), Q(r.group), Q(r.userId),
                                  Q(r.result)};
        // The filter is compared with the text as displayed, case-sensitively and one column at a
        // time, so text that runs across two columns does not match.
        if (filter_.isEmpty() || std::any_of(std::begin(fields), std::end(fields),
                                             [&](const QString& f) { return f.contains(filter_); }))
            shown_.push_back(r);
    }
    endResetModel();
}

std::string LoginLogModel::Csv() const { return LoginLogCsv(shown_, true); }

QString LoginLogModel::SaveCsv(const QString& path) const {
    QSaveFile file(path);
    const std::string csv = Csv();
    // The order matters: open, then write every byte, then commit. If a step fails the rest are
    // skipped, and QSaveFile discards its temporary file when destroyed, leaving an existing file
    // at the path untouched.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        return file.errorString();
    }
    return {};
}

}  // namespace zavu
