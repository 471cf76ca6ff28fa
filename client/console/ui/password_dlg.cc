#include "client/console/ui/password_dlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "client/console/ui/client_style.h"

namespace zavu {

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QCoreApplication::translate("Client", "修改密码"));
    auto* form = new QFormLayout(this);
    auto field = [&](const QString& label) {
        auto* edit = new QLineEdit(this);
        MaskWithStars(*edit);
        edit->setMaxLength(255);
        edit->setMinimumWidth(180);
        form->addRow(label, edit);
        return edit;
    };
    OldEdit = field(QCoreApplication::translate("Client", "原密码"));
    NewEdit = field(QCoreApplication::translate("Client", "新密码"));
    RepeatEdit = field(QCoreApplication::translate("Client", "重复新密码"));
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

}  // namespace zavu
