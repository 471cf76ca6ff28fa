/*
 * Edits three settings as plain text and leaves checking and storing to whoever listens to
 * saveRequested. Load fills the fields from a ServerConfig, and Values builds a new one from what
 * is typed at that moment. OK emits the signal without closing the dialog, so the listener has to
 * close it after a successful save.
 */
#include "server/console/ui/settings_dialog.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/console/ui/ui_style.h"

namespace zavu {

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QCoreApplication::translate("Console", "服务器设置"));
    setModal(true);
    passwordEdit_ = new QLineEdit(this);
    portEdit_ = new QLineEdit(this);
    // Five characters hold the highest port, 65535. Letters and larger numbers such as 99999 still
    // fit, so the receiver must check the value.
    portEdit_->setMaxLength(5);
    urlEdit_ = new QLineEdit(this);
    urlEdit_->setPlaceholderText(
        QCoreApplication::translate("Console", "http://…（留空则不显示图片）"));
    okButton_ = new QPushButton(QCoreApplication::translate("Console", "确定"), this);
    cancelButton_ = new QPushButton(QCoreApplication::translate("Console", "取消"), this);
    okButton_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QCoreApplication::translate("Console", "新学生的初始密码："), passwordEdit_);
    form->addRow(QCoreApplication::translate("Console", "端口："), portEdit_);
    form->addRow(QCoreApplication::translate("Console", "打赏图片地址："), urlEdit_);
    auto* note = new QLabel(
        QCoreApplication::translate("Console", "端口的更改在下次启动服务端时生效。"), this);
    SetGreen(*note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addStretch();
    layout->addLayout(buttons);
    MakeWindow(*this, 460, 190);

    connect(okButton_, &QPushButton::clicked, this, &SettingsDialog::saveRequested);
    // Cancel hides the dialog but keeps the typed text; call Load before showing it again to bring
    // back the stored values.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void SettingsDialog::Load(const ServerConfig& config) {
    passwordEdit_->setText(QString::fromStdString(config.initialPassword));
    portEdit_->setText(QString::fromStdString(config.port));
    urlEdit_->setText(QString::fromStdString(config.tipPictureUrl));
    passwordEdit_->setFocus();
}

ServerConfig SettingsDialog::Values() const {
    // The braces fill ServerConfig by position, so this order must match its fields. Just the port
    // is trimmed: " 8080" becomes "8080", while spaces in the password are kept as typed.
    return {passwordEdit_->text().toStdString(), portEdit_->text().trimmed().toStdString(),
            urlEdit_->text().toStdString()};
}

}  // namespace zavu
