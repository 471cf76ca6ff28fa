#include "server/console/ui/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "server/console/ui/ui_style.h"

namespace zavu {

void TQtPrompter::Message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, ProgramCaption(), text);
}

void TQtPrompter::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, ProgramCaption(), text);
}

bool TQtPrompter::Confirm(QWidget* parent, const QString& text, const QString& title) {
    return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

std::optional<QString> TQtPrompter::InputText(QWidget* parent, const QString& caption,
                                              const QString& prompt, const QString& value) {
    bool ok = false;
    QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (!ok) return std::nullopt;
    return text;
}

std::optional<QString> TQtPrompter::ChooseFolder(QWidget* parent, const QString& title) {
    const QString folder = QFileDialog::getExistingDirectory(
        parent, title, QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

int TQtPrompter::Exec(QDialog& dialog) { return dialog.exec(); }

}  // namespace zavu
