#include "server/console/ui/add_user_frm.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "server/console/ui/ui_style.h"

namespace zavu {

TAddUserFrm::TAddUserFrm(QWidget* parent) : QDialog(parent) {
    MakeFixedWindow(*this, 461, 416);
    setWindowTitle(QStringLiteral("添加"));
    setModal(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(12, 12, 437, 330);
    Label1 = new QLabel(QStringLiteral("一行一个名字，重名会自动剔除。"), this);
    Label1->setGeometry(12, 352, 437, 20);
    Button1 = new QPushButton(QStringLiteral("添加"), this);
    Button1->setGeometry(263, 378, 88, 28);
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setGeometry(361, 378, 88, 28);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace zavu
