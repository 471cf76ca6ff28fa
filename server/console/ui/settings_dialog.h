// SettingsDialog: the server settings without a place in the main window:
// the initial password of new accounts, the port (used from the next start)
// and the tip picture's address. "确定" asks the main window to check and
// store them; the dialog stays open with what was typed until that worked.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QDialog>

#include "server/console/app/server_console.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zavu {

class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    void Load(const ServerConfig& config);
    ServerConfig Values() const;

    QLineEdit* PasswordEdit() const { return passwordEdit_; }
    QLineEdit* PortEdit() const { return portEdit_; }
    QLineEdit* UrlEdit() const { return urlEdit_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

  signals:
    void saveRequested();

  private:
    QLineEdit* passwordEdit_;
    QLineEdit* portEdit_;
    QLineEdit* urlEdit_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

}  // namespace zavu
