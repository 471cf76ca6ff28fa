// StudentListModel: the students of one class as the main window lists them
// (columns "Id", "班级", "姓名", "登陆ID", "密码", "用量"; the use is red
// from 90 % of the student's quota). Sorting follows the
// window's rule: one column, compared as text by the user's locale with
// letter case significant (Ids too, so "10" sorts before "9"), times SortWay.
//
// Thread-safety: user-interface thread only, like every Qt model.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>
#include <map>
#include <vector>

#include "server/db/zavu_disk_db.h"
#include "server/versions/student_safety.h"

namespace zavu {

class StudentListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kId = 0, kGroup, kName, kUserId, kPassword, kUse, kColumnCount };

    explicit StudentListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A reload: the rows in table order, then sorted by name ascending.
    void SetRows(std::vector<UserRow> rows);
    void Clear();
    // Each student's use and quota, by login id (a row without one shows
    // nothing in "用量").
    void SetUsage(const std::vector<StudentUse>& uses);
    // Whether the row's student uses 90 % or more of the quota.
    bool NearFull(int row) const;
    // A header click: that column, the direction flipped from the last one.
    void ColumnClicked(int column);

    // The first row from the top whose name contains `text` (case
    // significant), or -1; an empty text finds nothing.
    int FindName(const QString& text) const;
    const UserRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
    QString Text(int row, int column) const;

    int SortCol() const { return sortCol_; }
    int SortWay() const { return sortWay_; }

  private:
    void Sort();

    std::vector<UserRow> rows_;
    std::map<std::string, StudentUse> usage_;  // by UserId
    int sortCol_ = kName;
    int sortWay_ = 1;
    QCollator collator_;
};

}  // namespace zavu
