/*
 * Turns a teacher's form into one background job and puts its outcome in a table. Pressing the
 * start button checks the class, then calls the dialog's own Start, which checks its required
 * field and copies the widgets' texts into a work function. Run executes that function off the
 * window's thread and afterwards a show function on it; the two share one result view through a
 * shared_ptr, so the view is written first and read later, not both at once. The base constructor
 * builds the common widgets first, and each derived constructor then adds its own rows to Form,
 * and in one case a button to Buttons.
 */
#include "server/console/ui/lesson_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "server/console/app/lesson_tools.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/ui_style.h"

namespace zavu {
namespace {

// Decodes UTF-8, the encoding fromStdString expects; toStdString in the Start methods is the way
// back.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A light red behind a row that needs the teacher's eye.
const QColor kMarked(255, 221, 221);

}  // namespace

// The layouts Form and Buttons are kept as members because the derived constructors, which run
// after this one, still add to them.
TLessonJobDlg::TLessonJobDlg(ServerConsole& console, Prompter& prompter, const QString& title,
                             const QString& start, QWidget* parent)
    : QDialog(parent), FConsole(console), FPrompter(prompter) {
    setWindowTitle(title);
    setFont(ConsoleFont());
    setWindowIcon(ProgramIcon());
    resize(640, 480);

    ClassBox = new QComboBox(this);
    ClassBox->setMinimumWidth(200);
    StartButton = new QPushButton(start, this);
    StartButton->setDefault(true);
    auto* close = new QPushButton(QCoreApplication::translate("Console", "关闭"), this);
    Results = new QTableWidget(this);
    Results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Results->setSelectionBehavior(QAbstractItemView::SelectRows);
    Results->verticalHeader()->hide();
    Results->horizontalHeader()->setStretchLastSection(true);
    Total = new QLabel(this);
    Total->setWordWrap(true);
    // The total can hold folder and archive paths, so its text can be selected and copied.
    Total->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Form = new QFormLayout;
    Form->addRow(QCoreApplication::translate("Console", "班级："), ClassBox);
    Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(StartButton);
    Buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Form);
    layout->addLayout(Buttons);
    layout->addWidget(Results, 1);
    layout->addWidget(Total);

    // The class check sits here, ahead of the virtual Start, so no Start has to repeat it. The box
    // has no current text when SetClasses found no match.
    connect(StartButton, &QPushButton::clicked, this, [this] {
        if (ClassBox->currentText().isEmpty()) {
            FPrompter.Error(this, QCoreApplication::translate("Console", "请选择班级。"));
            return;
        }
        Start();
    });
    // Only hides the dialog. The object stays with its owner, so the fields and the last table are
    // still there when it is shown again.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TLessonJobDlg::SetClasses(const QStringList& classes, const QString& current) {
    // Must be read before clear(), which empties the current text. With an empty `current` the
    // dialog keeps its own earlier choice.
    const QString keep = current.isEmpty() ? ClassBox->currentText() : current;
    ClassBox->clear();
    ClassBox->addItems(classes);
    // MatchFixedString ignores case, so "7a" finds "7A". Without a match findText gives -1, which
    // leaves nothing selected, and the start button then asks for a class.
    ClassBox->setCurrentIndex(ClassBox->findText(keep, Qt::MatchFixedString));
}

QString TLessonJobDlg::Text(QLineEdit* edit) const { return edit->text().trimmed(); }

// Disabling the button keeps a second job from being started from this dialog while one runs. The
// other fields stay editable, which is harmless to the job only because each Start copies their
// values first; `work` must not touch a widget.
void TLessonJobDlg::Run(std::function<void()> work, std::function<void()> show) {
    StartButton->setEnabled(false);
    Total->setText(QCoreApplication::translate("Console", "正在复制，请稍候……"));
    FJobs.Run(this, std::move(work), [this, show = std::move(show)] {
        // Enabled before show(), so the button comes back whichever way show() ends, a refusal
        // included.
        StartButton->setEnabled(true);
        show();
    });
}

// Replaces the whole table. A row beyond the end of `marked` counts as unmarked, so `marked` may
// be shorter than `rows`, but it must be in the same order.
void TLessonJobDlg::ShowRows(const QStringList& header,
                             const std::vector<std::vector<std::string>>& rows,
                             const std::vector<bool>& marked) {
    // clear() drops items and headings but keeps the table's dimensions, so both counts are set
    // again. The column count has to come before the labels, because labels beyond the existing
    // columns are ignored.
    Results->clear();
    Results->setColumnCount(static_cast<int>(header.size()));
    Results->setHorizontalHeaderLabels(header);
    Results->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(Q(rows[r][c]));
            if (r < marked.size() && marked[r]) item->setBackground(kMarked);
            // The table takes ownership of the item, and replacing or clearing it deletes it.
            Results->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    Results->resizeColumnsToContents();
}

bool TLessonJobDlg::ShowPlacement(const PlacementView& view) {
    // A refusal leaves the table as it was, but the total line must be emptied, or the "please
    // wait" text set by Run would stay.
    if (!view.refusal.empty()) {
        Total->clear();
        FPrompter.Error(this, Q(view.refusal));
        return false;
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> marked;
    for (const PlacementView::Row& row : view.rows) {
        rows.push_back({row.student, row.result});
        // Rows that are not ok get the coloured background: results ok, not ok, ok give marks
        // false, true, false.
        marked.push_back(!row.ok);
    }
    ShowRows({QCoreApplication::translate("Console", "学生"),
              QCoreApplication::translate("Console", "结果")},
             rows, marked);
    Total->setText(Q(view.total));
    return true;
}

THandOutDlg::THandOutDlg(ServerConsole& console, Prompter& prompter, QWidget* parent)
    : TLessonJobDlg(console, prompter, QCoreApplication::translate("Console", "分发文件"),
                    QCoreApplication::translate("Console", "分发"), parent) {
    SourceEdit = new QLineEdit(this);
    FileButton = new QPushButton(QCoreApplication::translate("Console", "选择文件..."), this);
    FolderButton = new QPushButton(QCoreApplication::translate("Console", "选择文件夹..."), this);
    NameEdit = new QLineEdit(this);
    NameEdit->setPlaceholderText(QCoreApplication::translate("Console", "不填：使用原来的名称"));
    auto* source = new QHBoxLayout;
    source->addWidget(SourceEdit, 1);
    source->addWidget(FileButton);
    source->addWidget(FolderButton);
    Form->addRow(QCoreApplication::translate("Console", "文件或文件夹："), source);
    Form->addRow(QCoreApplication::translate("Console", "在学生文件夹中的名称："), NameEdit);

    // Both buttons write into the same edit, so the source may be a file or a folder, and the path
    // can also be typed. A cancelled choice leaves the edit unchanged.
    connect(FileButton, &QPushButton::clicked, this, [this] {
        if (auto file = FPrompter.ChooseOpenFile(
                this, QCoreApplication::translate("Console", "选择要分发的文件"))) {
            SourceEdit->setText(*file);
        }
    });
    connect(FolderButton, &QPushButton::clicked, this, [this] {
        if (auto folder = FPrompter.ChooseFolder(
                this, QCoreApplication::translate("Console", "选择要分发的文件夹"))) {
            SourceEdit->setText(*folder);
        }
    });
}

void THandOutDlg::Start() {
    if (Text(SourceEdit).isEmpty()) {
        FPrompter.Error(this,
                        QCoreApplication::translate("Console", "请选择要分发的文件或文件夹。"));
        return;
    }
    // Shared because both functions need the view and std::function requires copyable captures,
    // which a unique_ptr would not be.
    auto view = std::make_shared<PlacementView>();
    // The captures are evaluated here, on the window's thread, so the worker sees plain strings
    // and never reads a widget. The database is captured by reference and must outlive the job. An
    // empty name is passed on as "".
    Run([view, &db = FConsole.Db(), group = ClassBox->currentText().toStdString(),
         source = Text(SourceEdit).toStdString(),
         as = Text(NameEdit).toStdString()] { *view = HandOutToClass(db, group, source, as); },
        [this, view] { ShowPlacement(*view); });
}

TCollectDlg::TCollectDlg(ServerConsole& console, Prompter& prompter, QWidget* parent)
    : TLessonJobDlg(console, prompter, QCoreApplication::translate("Console", "收取作业"),
                    QCoreApplication::translate("Console", "收取"), parent),
      OpenFolder(
          [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }) {
    FolderEdit = new QLineEdit(this);
    FolderEdit->setPlaceholderText(
        QCoreApplication::translate("Console", "学生文件夹中的文件夹名，例如：作业"));
    DeadlineEdit = new QLineEdit(this);
    DeadlineEdit->setPlaceholderText(
        QCoreApplication::translate("Console", "可不填，例如：16:00（今天）或 2024-03-05 16:00"));
    ZipBox = new QCheckBox(QCoreApplication::translate("Console", "另存为一个压缩包"), this);
    OpenButton = new QPushButton(QCoreApplication::translate("Console", "打开收取文件夹"), this);
    OpenButton->setEnabled(false);
    ChoiceList = new QListWidget(this);
    ChoiceList->setToolTip(QCoreApplication::translate("Console", "学生们有的文件夹"));
    ChoiceList->hide();
    Form->addRow(QCoreApplication::translate("Console", "文件夹："), FolderEdit);
    Form->addRow(QString(), ChoiceList);
    Form->addRow(QCoreApplication::translate("Console", "截止时间："), DeadlineEdit);
    Form->addRow(QString(), ZipBox);
    // Index 0 is in front of the stretch the base constructor added first, so this button stands
    // at the left edge, away from the start and close buttons.
    Buttons->insertWidget(0, OpenButton);

    connect(OpenButton, &QPushButton::clicked, this, [this] {
        if (!FCollection.isEmpty()) OpenFolder(FCollection);
    });
    // A click only fills in the name; the teacher still has to press the start button again.
    connect(ChoiceList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { FolderEdit->setText(item->text()); });
}

void TCollectDlg::Start() {
    if (Text(FolderEdit).isEmpty()) {
        FPrompter.Error(this, QCoreApplication::translate("Console", "请填写要收取的文件夹名。"));
        return;
    }
    auto view = std::make_shared<CollectView>();
    // The deadline goes along as typed text, unchecked here. The current time is taken from the
    // store's clock inside the job, so it is the time at which the work runs, not a value captured
    // with the form.
    Run(
        [view, &db = FConsole.Db(), group = ClassBox->currentText().toStdString(),
         folder = Text(FolderEdit).toStdString(), deadline = Text(DeadlineEdit).toStdString(),
         zip = ZipBox->isChecked()] {
            *view = CollectFromClass(db, group, folder, deadline, zip,
                                     static_cast<std::time_t>(db.GetClock().UnixTime()));
        },
        [this, view] {
            // Done before the refusal check, because the choices have to appear together with a
            // refusal. It also removes those of an earlier run: an empty list hides the box again.
            ChoiceList->clear();
            for (const std::string& name : view->choices) ChoiceList->addItem(Q(name));
            ChoiceList->setVisible(!view->choices.empty());
            if (!view->refusal.empty()) {
                Total->clear();
                FPrompter.Error(this, Q(view->refusal));
                return;
            }
            // Set only past the refusal check, so after a refused run the button still opens the
            // collection shown before.
            FCollection = Q(view->collection.string());
            OpenButton->setEnabled(true);
            QStringList header;
            // The first row carries the headings, so a view without a refusal must have at least
            // one row; front() on an empty vector is undefined.
            for (const std::string& h : view->rows.front()) header << Q(h);
            // The headings are cut off so that the rows line up with `missing`: with rows
            // {headings, A, B}, A becomes row 0 and is marked by missing[0].
            const std::vector<std::vector<std::string>> rows(view->rows.begin() + 1,
                                                             view->rows.end());
            ShowRows(header, rows, view->missing);
            // Each piece is formatted before it is appended, so a "%1" inside a later path or
            // message cannot be taken for a placeholder.
            QString total = QCoreApplication::translate("Console", "收取到%1").arg(FCollection) +
                            "\n" + Q(view->total);
            if (!view->archive.empty()) {
                total += "\n" + QCoreApplication::translate("Console", "压缩包：%1")
                                    .arg(Q(view->archive.string()));
            }
            for (const std::string& problem : view->problems) total += "\n" + Q(problem);
            Total->setText(total);
        });
}

TReturnDlg::TReturnDlg(ServerConsole& console, Prompter& prompter, QWidget* parent)
    : TLessonJobDlg(console, prompter, QCoreApplication::translate("Console", "发回批改"),
                    QCoreApplication::translate("Console", "发回"), parent) {
    CollectionEdit = new QLineEdit(this);
    ChooseButton = new QPushButton(QCoreApplication::translate("Console", "选择..."), this);
    NameEdit = new QLineEdit(this);
    NameEdit->setPlaceholderText(
        QCoreApplication::translate("Console", "不填：“批改-”加收取的文件夹名"));
    auto* collection = new QHBoxLayout;
    collection->addWidget(CollectionEdit, 1);
    collection->addWidget(ChooseButton);
    Form->addRow(QCoreApplication::translate("Console", "收取文件夹："), collection);
    Form->addRow(QCoreApplication::translate("Console", "在学生文件夹中的名称："), NameEdit);

    connect(ChooseButton, &QPushButton::clicked, this, [this] {
        if (auto folder = FPrompter.ChooseFolder(
                this, QCoreApplication::translate("Console", "选择批改好的收取文件夹"))) {
            CollectionEdit->setText(*folder);
        }
    });
}

// Follows the same path as the hand-out: check, copy the texts, work, then ShowPlacement. An empty
// name is passed on unchanged.
void TReturnDlg::Start() {
    if (Text(CollectionEdit).isEmpty()) {
        FPrompter.Error(this, QCoreApplication::translate("Console", "请选择收取文件夹。"));
        return;
    }
    auto view = std::make_shared<PlacementView>();
    Run([view, &db = FConsole.Db(), group = ClassBox->currentText().toStdString(),
         collection = Text(CollectionEdit).toStdString(),
         as = Text(NameEdit).toStdString()] { *view = ReturnToClass(db, group, collection, as); },
        [this, view] { ShowPlacement(*view); });
}

}  // namespace zavu
