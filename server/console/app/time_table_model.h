// TimeTableModel: the rows of the time table as the editor lists them
// (columns "ID", "星期", "开始时间", "结束时间", "班级"), ordered by weekday,
// then begin time. Two rows compare by the difference of their keys
// (weekday position + begin time as a fraction of a day) times 10000,
// rounded half to even, so begin times under 4.32 s apart on one day tie.
//
// Thread-safety: user-interface thread only, like every Qt model.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

// "星期一" .. "星期五", the entries of both weekday combos in order.
const QStringList& WeekdayNames();
// The name for Week 1..5; other numbers are shown as the number itself.
QString WeekdayName(std::int64_t week);
// The ordering result of two rows: negative, zero or positive.
int CompareTimeTableRows(const TimeTableRow& a, const TimeTableRow& b);

class TimeTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kId = 0, kWeek, kBegin, kEnd, kGroup, kColumnCount };

    explicit TimeTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces the rows (any order) and sorts them.
    void SetRows(std::vector<TimeTableRow> rows);
    const TimeTableRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
    QString Text(int row, int column) const;

  private:
    std::vector<TimeTableRow> rows_;
};

}  // namespace zavu
