// The lesson dialogs of the "课堂" panel: hand out a file or folder to a
// class, collect a folder of every student, return marked work. Each runs
// its copying off the window's thread and shows the result per student in
// its table; a refusal (nothing changed) is shown as an error.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "server/console/app/background_store.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace zavu {

class Prompter;
class ServerConsole;
struct PlacementView;

// What the three dialogs share: the class, the start button, the result
// table and the total line.
class TLessonJobDlg : public QDialog {
    Q_OBJECT
  public:
    // Fills the class list, `current` chosen when it is one of them.
    void SetClasses(const QStringList& classes, const QString& current);
    bool Busy() const { return FJobs.Busy(); }
    // Runs the event loop until the work started last has been shown.
    void WaitForIdle() { FJobs.WaitForIdle(); }

    QComboBox* ClassBox;
    QPushButton* StartButton;
    QTableWidget* Results;
    QLabel* Total;

  protected:
    TLessonJobDlg(ServerConsole& console, Prompter& prompter, const QString& title,
                  const QString& start, QWidget* parent);
    virtual void Start() = 0;
    // `work` runs off the window's thread, `show` afterwards on it; the
    // start button waits meanwhile.
    void Run(std::function<void()> work, std::function<void()> show);
    // The result of a hand-out or return; false after a refusal.
    bool ShowPlacement(const PlacementView& view);
    void ShowRows(const QStringList& header, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& marked);
    // "" means the teacher left it empty.
    QString Text(QLineEdit* edit) const;

    ServerConsole& FConsole;
    Prompter& FPrompter;
    QFormLayout* Form;
    QHBoxLayout* Buttons;

  private:
    BackgroundStore FJobs;
};

class THandOutDlg : public TLessonJobDlg {
    Q_OBJECT
  public:
    THandOutDlg(ServerConsole& console, Prompter& prompter, QWidget* parent = nullptr);

    QLineEdit* SourceEdit;
    QPushButton* FileButton;    // "选择文件..."
    QPushButton* FolderButton;  // "选择文件夹..."
    QLineEdit* NameEdit;        // empty: the source's own name

  protected:
    void Start() override;
};

class TCollectDlg : public TLessonJobDlg {
    Q_OBJECT
  public:
    TCollectDlg(ServerConsole& console, Prompter& prompter, QWidget* parent = nullptr);

    QLineEdit* FolderEdit;
    QLineEdit* DeadlineEdit;  // "YYYY-MM-DD HH:MM" or empty
    QCheckBox* ZipBox;
    QPushButton* OpenButton;  // opens the collection folder
    // After a folder name no student has: the folders students have; a
    // click takes one into FolderEdit. Hidden otherwise.
    QListWidget* ChoiceList;
    // The collection shown last; empty before the first.
    QString Collection() const { return FCollection; }
    // How the folder is opened (the desktop's file manager; tests replace it).
    std::function<void(const QString&)> OpenFolder;

  protected:
    void Start() override;

  private:
    QString FCollection;
};

class TReturnDlg : public TLessonJobDlg {
    Q_OBJECT
  public:
    TReturnDlg(ServerConsole& console, Prompter& prompter, QWidget* parent = nullptr);

    QLineEdit* CollectionEdit;
    QPushButton* ChooseButton;  // "选择..."
    QLineEdit* NameEdit;        // empty: "批改-" and the collected folder

  protected:
    void Start() override;
};

}  // namespace zavu
