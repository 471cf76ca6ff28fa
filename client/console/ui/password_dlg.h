// The three-field masked password dialog "修改密码": "原密码", "新密码" and
// "重复新密码", each shown as "*" and at most 255 characters long. For the
// change a server asks for after a login with the initial password, the
// old password is the one just typed: that row is hidden and a line says
// why a new one is needed.
//
// Thread-safety: main thread only.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace zavu {

class PasswordDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Purpose { kChange, kFirstChange };
    explicit PasswordDialog(QWidget* parent = nullptr, Purpose purpose = Purpose::kChange);

    QLabel* Hint = nullptr;  // kFirstChange only

    QLineEdit* OldEdit;
    QLineEdit* NewEdit;
    QLineEdit* RepeatEdit;
    QDialogButtonBox* Buttons;
};

}  // namespace zavu
