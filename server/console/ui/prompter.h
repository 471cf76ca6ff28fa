// Prompter: every modal question the console asks (messages, confirmations,
// input boxes, folder choosers, modal dialogs) goes through this interface,
// so tests can answer them without a blocking message loop.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace zavu {

class Prompter {
  public:
    virtual ~Prompter() = default;

    virtual void Message(QWidget* parent, const QString& text) = 0;
    // The windows' default error display: the failure's text, then go on.
    virtual void Error(QWidget* parent, const QString& text) = 0;
    // OK and Cancel; true for OK.
    virtual bool Confirm(QWidget* parent, const QString& text, const QString& title) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> InputText(QWidget* parent, const QString& caption,
                                             const QString& prompt, const QString& value) = 0;
    // A local folder, or nullopt when cancelled.
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) = 0;
    // Shows the dialog modally; its QDialog::DialogCode result.
    virtual int Exec(QDialog& dialog) = 0;
    // A file to write, suggested by name; nullopt when cancelled.
    virtual std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& title,
                                                  const QString& suggested);
    // An existing local file; nullopt when cancelled.
    virtual std::optional<QString> ChooseOpenFile(QWidget* parent, const QString& title);
    // Opens a local file in the desktop's program for it; false when none
    // could be started.
    virtual bool OpenDocument(const QString& path);
};

// The width a window needs so that `title` is not cut in its title bar.
int TitleRoom(const QString& title);
// A message box at least as wide as its title needs.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons);
// The folder chooser: Qt's own, not the desktop's, so that it speaks the
// program's language (a GTK chooser follows the system locale, English
// under C.UTF-8). Folders only, links left as they are.
std::unique_ptr<QFileDialog> MakeFolderChooser(QWidget* parent, const QString& title);

// The real boxes: QMessageBox, QInputDialog, QFileDialog, QDialog::exec.
// Errors also go to standard error.
class QtPrompter : public Prompter {
  public:
    void Message(QWidget* parent, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
    bool Confirm(QWidget* parent, const QString& text, const QString& title) override;
    std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& value) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) override;
    int Exec(QDialog& dialog) override;
};

}  // namespace zavu
