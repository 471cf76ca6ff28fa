// TAddUserFrm: the add-students dialog, one name per line. It has no logic
// of its own: "添加" asks the main window to store the lines; the dialog
// closes when all went in, or shows the refused lines (left in the box)
// with their reasons. While the store works its buttons are off.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zavu {

class TAddUserFrm : public QDialog {
    Q_OBJECT
  public:
    explicit TAddUserFrm(QWidget* parent = nullptr);

    // The reasons for refused lines; an empty text hides the note.
    void ShowRefused(const QString& text);
    QLabel* RefusedNote() const { return refusedNote_; }
    // Store work running: no second "添加", no closing.
    void SetBusy(bool busy);
    bool Busy() const { return busy_; }

    QPlainTextEdit* Memo1;
    QLabel* Label1;
    QPushButton* Button1;  // "添加"
    QPushButton* Button2;  // "取消": Cancel

  signals:
    // "添加" was pressed: store the memo's lines.
    void addRequested();

  public slots:
    void reject() override;

  private:
    QLabel* refusedNote_;
    bool busy_ = false;
};

}  // namespace zavu
