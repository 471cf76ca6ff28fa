/*
 * Builds the modal dialog for typing names and keeps it open while they are being added. Button1
 * only passes the click on through addRequested; nothing here reads the memo or closes the dialog
 * on success. One label, refusedNote_, carries both the refused names and the busy notice.
 */
#include "server/console/ui/add_user_frm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/console/ui/ui_style.h"

namespace zavu {

TAddUserFrm::TAddUserFrm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QCoreApplication::translate("Console", "添加"));
    setModal(true);

    Memo1 = new QPlainTextEdit(this);
    refusedNote_ = new QLabel(this);
    refusedNote_->setWordWrap(true);
    refusedNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = refusedNote_->palette();
    red.setColor(QPalette::WindowText, QColor(176, 0, 0));
    refusedNote_->setPalette(red);
    refusedNote_->hide();
    Label1 =
        new QLabel(QCoreApplication::translate("Console", "一行一个名字，重名会自动剔除。"), this);
    Button1 = new QPushButton(QCoreApplication::translate("Console", "添加"), this);
    Button2 = new QPushButton(QCoreApplication::translate("Console", "取消"), this);
    for (QPushButton* button : {Button1, Button2}) button->setMinimumWidth(88);
    Button1->setAutoDefault(false);  // Enter in the memo is a new line

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->addWidget(Memo1, 1);
    layout->addWidget(refusedNote_);
    layout->addWidget(Label1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    MakeWindow(*this, 461, 416);

    connect(Button1, &QPushButton::clicked, this, &TAddUserFrm::addRequested);
    // reject is virtual, so this click still reaches the override below and obeys busy_.
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TAddUserFrm::ShowRefused(const QString& text) {
    refusedNote_->setText(text);
    // Hidden when empty, so the layout gives its space back to the memo.
    refusedNote_->setVisible(!text.isEmpty());
}

// SetBusy(false) leaves the busy notice showing; it stays until ShowRefused is called with the
// outcome or an empty text.
void TAddUserFrm::SetBusy(bool busy) {
    busy_ = busy;
    Button1->setEnabled(!busy);
    Button2->setEnabled(!busy);
    Memo1->setReadOnly(busy);
    if (busy) ShowRefused(QCoreApplication::translate("Console", "正在添加，请稍候……"));
}

// Escape and the window's close button also arrive here, so disabling Button2 alone would not keep
// the dialog open.
void TAddUserFrm::reject() {
    // Closing now would hide the outcome of the names being stored.
    if (busy_) return;
    QDialog::reject();
}

}  // namespace zavu
