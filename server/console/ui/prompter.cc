#include "server/console/ui/prompter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QInputDialog>
#include <QSpacerItem>
#include <QUrl>
#include <cstdio>

#include "server/console/ui/ui_style.h"

namespace zavu {

int TitleRoom(const QString& title) {
    // Title bars use a larger, often bold font than the dialog, and keep
    // room for their buttons.
    QFont font = ConsoleFont();
    font.setPixelSize(16);
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + 150;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    // A message box sizes itself to its text; a spacer as wide as the title
    // keeps the window manager from cutting the title short.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(
            new QSpacerItem(TitleRoom(title), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
            grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

void QtPrompter::Message(QWidget* parent, const QString& text) {
    MakeMessageBox(parent, QMessageBox::Information, ProgramCaption(), text, QMessageBox::Ok)
        ->exec();
}

void QtPrompter::Error(QWidget* parent, const QString& text) {
    // Also on the terminal: the technician who started the program from one
    // sees why, even when the window is out of sight.
    std::fprintf(stderr, "zavuserver: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    MakeMessageBox(parent, QMessageBox::Critical, ProgramCaption(), text, QMessageBox::Ok)->exec();
}

bool QtPrompter::Confirm(QWidget* parent, const QString& text, const QString& title) {
    auto box = MakeMessageBox(parent, QMessageBox::Question, title, text,
                              QMessageBox::Ok | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    return box->exec() == QMessageBox::Ok;
}

std::optional<QString> QtPrompter::InputText(QWidget* parent, const QString& caption,
                                             const QString& prompt, const QString& value) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    dialog.setMinimumWidth(TitleRoom(caption));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::unique_ptr<QFileDialog> MakeFolderChooser(QWidget* parent, const QString& title) {
    auto dialog = std::make_unique<QFileDialog>(parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                       QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    // Choosing only: nothing is made, renamed or deleted from here.
    if (auto* newFolder = dialog->findChild<QWidget*>(QStringLiteral("newFolderButton"))) {
        newFolder->hide();
    }
    return dialog;
}

std::optional<QString> QtPrompter::ChooseFolder(QWidget* parent, const QString& title) {
    const auto dialog = MakeFolderChooser(parent, title);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString folder = dialog->selectedFiles().constFirst();
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

int QtPrompter::Exec(QDialog& dialog) { return dialog.exec(); }

std::optional<QString> Prompter::ChooseSaveFile(QWidget* parent, const QString& title,
                                                const QString& suggested) {
    // Qt's own dialog, for the program's language as with folders.
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool Prompter::OpenDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<QString> Prompter::ChooseOpenFile(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace zavu
