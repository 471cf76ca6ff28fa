// VersionsDialog ("历史版本"): one student's kept versions (path, time,
// operation, size) with a filter by path, and "恢复", which puts the chosen
// version back without overwriting anything (a free name when the path is
// taken) and shows where it went. The listing and the restore are the
// admin commands' own (server/versions/student_safety.h).
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <vector>

#include "server/versions/student_safety.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace zavu {

class VersionsDialog : public QDialog {
    Q_OBJECT
  public:
    enum Column { kPath = 0, kTime, kOperation, kSize, kColumnCount };

    VersionsDialog(TZavuDiskDb& store, Owner owner, const QString& shownName,
                   QWidget* parent = nullptr);

    // Reads the versions again (the filter stays).
    void Reload();
    // Restores the version of the selected row; false when none is
    // selected or it failed (the result line says why).
    bool RestoreSelected();
    // The rows the filter leaves, as shown.
    int ShownRows() const;

    QLineEdit* SearchEdit;
    QTableView* Table;
    QPushButton* RestoreButton;
    QLabel* ResultLabel;

  private:
    // The folders of the store's settings; nullopt (and the reason shown)
    // when they are not usable or the store failed.
    std::optional<SafetyPlaces> Places();
    void ShowResult(const QString& text, bool ok);

    TZavuDiskDb& store_;
    const Owner owner_;
    std::vector<Version> versions_;  // the rows of model_, in order
    QStandardItemModel* model_;
    QSortFilterProxyModel* filter_;
};

}  // namespace zavu
