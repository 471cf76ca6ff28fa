/*
 * Answers each ClientPrompter question with a blocking Qt box, so control returns to the caller
 * only once the user has closed it.
 */
#include "client/console/ui/client_prompter.h"

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "client/console/ui/client_style.h"

namespace zavu {

void QtClientPrompter::Message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, ClientCaption(), text);
}

void QtClientPrompter::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, ClientCaption(), text);
}

std::optional<QString> QtClientPrompter::InputText(QWidget* parent, const QString& caption,
                                                   const QString& prompt, const QString& value) {
    bool ok = false;
    QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // An empty text confirmed with OK comes back as an empty string; only cancelling gives
    // nullopt, so callers can tell the two apart.
    if (!ok) return std::nullopt;
    return text;
}

int QtClientPrompter::Exec(QDialog& dialog) { return dialog.exec(); }

}  // namespace zavu
