// Table models of the lesson views: the roster of one class (columns
// "姓名", "状态", "地址", "登录时间", "最后活动") and the login log
// ("时间", "地址", "班级", "姓名", "结果") with a text filter.
//
// Thread-safety: user-interface thread only, like every Qt model.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "server/db/roster.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {

class RosterModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kName = 0, kState, kAddress, kSince, kLastSeen, kColumnCount };

    explicit RosterModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetRoster(Roster roster);
    const Roster& Current() const { return roster_; }
    QString Text(int row, int column) const;

  private:
    Roster roster_;
};

class LoginLogModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kTime = 0, kAddress, kGroup, kName, kResult, kColumnCount };

    explicit LoginLogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Every row; those shown are the ones that hold the filter text in any
    // column (all of them for an empty filter).
    void SetRows(std::vector<TZavuDiskDb::LoginLogRow> rows);
    void SetFilter(const QString& text);
    // The rows shown, as the CSV file "导出 CSV" writes.
    std::string Csv() const;
    // Writes Csv() to `path` whole or not at all; "" or the reason it failed.
    QString SaveCsv(const QString& path) const;
    QString Text(int row, int column) const;

  private:
    void Apply();

    std::vector<TZavuDiskDb::LoginLogRow> all_;
    std::vector<TZavuDiskDb::LoginLogRow> shown_;
    QString filter_;
};

}  // namespace zavu
