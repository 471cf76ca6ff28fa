// TAddUserFrm: the add-students dialog, one name per line. It has no logic
// of its own: the main window sets the caption, empties the memo, shows it
// modally and on OK hands the lines to the store.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zavu {

class TAddUserFrm : public QDialog {
    Q_OBJECT
  public:
    explicit TAddUserFrm(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    QLabel* Label1;
    QPushButton* Button1;  // "添加": OK
    QPushButton* Button2;  // "取消": Cancel
};

}  // namespace zavu
