// The three-field masked password dialog "修改密码": "原密码", "新密码" and
// "重复新密码", each shown as "*" and at most 255 characters long.
//
// Thread-safety: main thread only.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

namespace zavu {

class PasswordDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    QLineEdit* OldEdit;
    QLineEdit* NewEdit;
    QLineEdit* RepeatEdit;
    QDialogButtonBox* Buttons;
};

}  // namespace zavu
