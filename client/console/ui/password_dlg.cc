/*
 * Builds one form for two cases: an ordinary password change and the forced first one. Both create
 * the same three fields, so a caller can read them alike. Nothing is compared here: OK accepts
 * whatever was typed, and judging the text is left to the caller.
 */
#include "client/console/ui/password_dlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "client/console/ui/client_style.h"

namespace zavu {

PasswordDialog::PasswordDialog(QWidget* parent, Purpose purpose) : QDialog(parent) {
    const bool first = purpose == Purpose::kFirstChange;
    setWindowTitle(first ? QCoreApplication::translate("Client", "设置新密码")
                         : QCoreApplication::translate("Client", "修改密码"));
    auto* form = new QFormLayout(this);
    if (first) {
        Hint = new QLabel(
            QCoreApplication::translate("Client", "你还在使用老师发的初始密码，请先设置新密码。"),
            this);
        Hint->setWordWrap(true);
        form->addRow(Hint);
    }
    // Each call appends a row, so the order of the calls is the order on screen. The dialog owns
    // the edits as their parent.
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
    if (first) {
        // Hidden but still created: OldEdit stays a valid pointer with empty text. The row must
        // already be in the form to be hidden.
        form->setRowVisible(OldEdit, false);
        NewEdit->setFocus();
    }
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

}  // namespace zavu
