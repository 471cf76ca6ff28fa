// Every modal question of the student program (messages, errors, the input
// box, modal dialogs) goes through this interface, so tests answer them
// without a blocking message loop.
//
// Thread-safety: main thread only.
#pragma once

#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace zavu {

class ClientPrompter {
  public:
    virtual ~ClientPrompter() = default;
    virtual void Message(QWidget* parent, const QString& text) = 0;
    virtual void Error(QWidget* parent, const QString& text) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> InputText(QWidget* parent, const QString& caption,
                                             const QString& prompt, const QString& value) = 0;
    // Shows the dialog modally; its QDialog::DialogCode result.
    virtual int Exec(QDialog& dialog) = 0;
};

// The real boxes: QMessageBox, QInputDialog, QDialog::exec.
class QtClientPrompter : public ClientPrompter {
  public:
    void Message(QWidget* parent, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
    std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& value) override;
    int Exec(QDialog& dialog) override;
};

}  // namespace zavu
