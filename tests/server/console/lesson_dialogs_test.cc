// The hand-out, collect and return dialogs of the "课堂" panel with real
// widgets offscreen, a real store and real folders: what arrives in the
// students' folders, what the dialogs show, and refusals that change nothing.
#include "server/console/ui/lesson_dialogs.h"

#include <gmock/gmock.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <map>

#include "server/console/ui/lesson_frm.h"
#include "support/temp_dir.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every entry below `folder` with a file's bytes ("" for a folder).
std::map<std::string, std::string> Tree(const fs::path& folder) {
    // Keys are paths relative to the folder, such as "7A/li/task.txt". A folder that does not
    // exist gives an empty map, so "collected" can be compared before anything has been collected.
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        tree[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? ReadFile(entry.path()) : "";
    }
    return tree;
}

// Sets up class 7A with three students and 7B with none, and keeps the teacher's files beside the
// student root, not in it. The tests fill a dialog's fields, start it with Run and then compare
// the result table and the folders on disk.
class LessonDialogsTest : public ConsoleTest {
  protected:
    void SetUp() override {
        // The base set-up and Start come first because the lines below already use the running
        // console.
        ConsoleTest::SetUp();
        Start();
        console->SetRootPath(Root().string());
        console->Save();
        console->AddGroup("7A");
        console->AddGroup("7B");  // no students
        // One name per line; the result tables list the students in this same order, so row 0 is
        // li, row 1 an and row 2 zhou.
        ASSERT_EQ(console->AddUsers("li\nan\nzhou", "7A").added.size(), 3u);
        WriteFile(Teacher() / "task.txt", "task");
        WriteFile(Teacher() / "lesson" / "sheet.txt", "sheet");
    }
    fs::path Root() const { return dir.path() / "students"; }
    fs::path Own(const std::string& student) const { return Root() / "7A" / student; }
    fs::path Teacher() const { return dir.path() / "teacher"; }
    QString Path(const fs::path& path) const { return QString::fromStdString(path.string()); }
    // The students' folders, the teacher's and the collections.
    std::vector<std::map<std::string, std::string>> Folders() const {
        // Taken before and after an action and compared whole, so a stray file in any of the three
        // places shows up.
        return {Tree(Root()), Tree(Teacher()), Tree(dir.path() / "collected")};
    }

    // Opens `dialog` from its panel button for class `group` and starts it.
    void Run(TLessonJobDlg& dialog, QPushButton* button, const QString& group = "7A") {
        button->click();
        ASSERT_TRUE(dialog.isVisible());
        // Chosen after the click, because opening the dialog sets the class box to the panel's
        // class.
        dialog.ClassBox->setCurrentIndex(dialog.ClassBox->findText(group));
        dialog.StartButton->click();
        // The copying runs on the worker: the window's thread is free and
        // the button waits for the result.
        EXPECT_TRUE(dialog.Busy());
        EXPECT_FALSE(dialog.StartButton->isEnabled());
        // Results, errors and copied files may be read only after this; until then the worker may
        // still be copying.
        dialog.WaitForIdle();
        EXPECT_TRUE(dialog.StartButton->isEnabled());
    }
    // Joins the cells of each row with "|", as in "an|task (2).txt". Each cell must hold an item,
    // since item() returns null for one that was never set.
    std::vector<std::string> Rows(const QTableWidget* table) {
        std::vector<std::string> rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < table->columnCount(); ++c) {
                row += (c ? "|" : "") + table->item(r, c)->text().toStdString();
            }
            rows.push_back(row);
        }
        return rows;
    }
    // Looks at the first cell only; a cell whose background was never set has the NoBrush style.
    bool Marked(const QTableWidget* table, int row) {
        return table->item(row, 0)->background().style() != Qt::NoBrush;
    }
    // Each call returns the program's one panel, so dialogs reached through separate calls are the
    // same objects.
    TLessonFrm& Panel() {
        TLessonFrm& panel = program->Lesson();
        panel.show();
        return panel;
    }
};

TEST_F(LessonDialogsTest, HandOutGivesEveryStudentACopyUnderAFreeName) {
    // Takes the name in one student's folder beforehand: an's copy must become "task (2).txt"
    // while li and zhou get "task.txt".
    WriteFile(Own("an") / "task.txt", "an's own");
    THandOutDlg& dialog = *Panel().HandOut;
    // Answers are queued before the click, because the click asks for the file at once.
    prompter.files.push_back(Path(Teacher() / "task.txt"));
    dialog.FileButton->click();
    EXPECT_EQ(dialog.SourceEdit->text(), Path(Teacher() / "task.txt"));
    Run(dialog, Panel().HandOutButton);
    EXPECT_TRUE(prompter.errors.empty());
    EXPECT_EQ(Rows(dialog.Results),
              (std::vector<std::string>{"li|task.txt", "an|task (2).txt", "zhou|task.txt"}));
    // A copy under another name is still a success, so its row is not marked and the total counts
    // all three.
    EXPECT_FALSE(Marked(dialog.Results, 1));
    EXPECT_EQ(dialog.Total->text(), "共 3 名学生，已复制给 3 名。");
    EXPECT_EQ(ReadFile(Own("an") / "task.txt"), "an's own");
    EXPECT_EQ(ReadFile(Own("an") / "task (2).txt"), "task");
    EXPECT_EQ(ReadFile(Own("zhou") / "task.txt"), "task");

    // A folder, chosen through the folder button, under another name.
    prompter.folders.push_back(Path(Teacher() / "lesson"));
    dialog.FolderButton->click();
    // The typed name replaces the folder's own name "lesson" in the students' folders; the files
    // inside keep theirs.
    dialog.NameEdit->setText("第一课");
    Run(dialog, Panel().HandOutButton);
    EXPECT_EQ(ReadFile(Own("li") / "第一课" / "sheet.txt"), "sheet");
    EXPECT_EQ(dialog.Total->text(), "共 3 名学生，已复制给 3 名。");
}

TEST_F(LessonDialogsTest, CollectShowsTheSummaryMarksMissingStudentsAndOpensTheFolder) {
    WriteFile(Own("li") / "作业" / "a.txt", "li's work");
    WriteFile(Own("an") / "作业" / "sub" / "b.txt", "an's work");
    TCollectDlg& dialog = *Panel().CollectWork;
    QStringList opened;
    // Replaces the real opening of a folder, so the test records the path and starts no file
    // manager.
    dialog.OpenFolder = [&](const QString& folder) { opened << folder; };
    // There is nothing to open before the first collection has been made.
    EXPECT_FALSE(dialog.OpenButton->isEnabled());
    dialog.FolderEdit->setText("作业");
    dialog.ZipBox->setChecked(true);
    Run(dialog, Panel().CollectButton);
    ASSERT_TRUE(prompter.errors.empty()) << prompter.errors.front();

    const fs::path collection = dialog.Collection().toStdString();
    // With no collection path set, the work goes to "collected" beside the student root, with a
    // folder for each class below it.
    EXPECT_EQ(collection.parent_path(), Root().parent_path() / "collected" / "7A");
    EXPECT_EQ(ReadFile(collection / "an" / "sub" / "b.txt"), "an's work");
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
    // Chinese text.
    EXPECT_EQ(ReadFile(collection / "summary.csv").substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(fs::exists(collection.string() + ".zip"));
    ASSERT_EQ(dialog.Results->rowCount(), 3);
    EXPECT_EQ(dialog.Results->horizontalHeaderItem(0)->text(), "姓名");
    // One file of 9 bytes ("an's work"), although it lies in the subfolder "sub": count and size
    // include deeper levels. The cells after the size are left out of the comparison.
    EXPECT_THAT(Rows(dialog.Results)[1], ::testing::StartsWith("an|是|1|9 B|"));
    // Without the folder the count and size stay blank, instead of showing 0.
    EXPECT_EQ(Rows(dialog.Results)[2], "zhou|否|||||未交");
    EXPECT_FALSE(Marked(dialog.Results, 0));
    EXPECT_TRUE(Marked(dialog.Results, 2));
    EXPECT_THAT(dialog.Total->text().toStdString(), HasSubstr("共 3 名学生，2 名已交。"));

    dialog.OpenButton->click();
    EXPECT_EQ(opened, QStringList{dialog.Collection()});

    // The copy is frozen: a later change by the student leaves it alone.
    WriteFile(Own("li") / "作业" / "a.txt", "changed afterwards");
    EXPECT_EQ(ReadFile(collection / "li" / "a.txt"), "li's work");
}

TEST_F(LessonDialogsTest, CollectMarksEmptyFoldersAndOffersTheFoldersStudentsHave) {
    WriteFile(Own("li") / "作业" / "a.txt", "li's work");
    fs::create_directories(Own("an") / "作业");
    WriteFile(Own("zhou") / "练习" / "b.txt", "b");
    TCollectDlg& dialog = *Panel().CollectWork;
    EXPECT_TRUE(dialog.ChoiceList->isHidden());
    // No student has a folder of this name, so the run is refused and the folders that do exist
    // are offered.
    dialog.FolderEdit->setText("zuoye");
    Run(dialog, Panel().CollectButton);
    ASSERT_EQ(prompter.errors.size(), 1u);
    EXPECT_THAT(prompter.errors.front(), HasSubstr("“zuoye”"));
    // The refusal comes before the class folder is created, so no empty collection is left behind.
    EXPECT_FALSE(fs::exists(dir.path() / "collected" / "7A"));
    ASSERT_FALSE(dialog.ChoiceList->isHidden());
    // Three students' folders give two choices: "作业" is offered once although li and an both have
    // it.
    ASSERT_EQ(dialog.ChoiceList->count(), 2);
    EXPECT_EQ(dialog.ChoiceList->item(0)->text(), "作业");
    EXPECT_EQ(dialog.ChoiceList->item(1)->text(), "练习");

    // A click takes the name; the empty folder is red like a missing one.
    emit dialog.ChoiceList->itemClicked(dialog.ChoiceList->item(0));
    EXPECT_EQ(dialog.FolderEdit->text(), "作业");
    Run(dialog, Panel().CollectButton);
    // Errors are not cleared between the runs, so a count still at 1 means that the second run
    // added none.
    EXPECT_EQ(prompter.errors.size(), 1u);
    EXPECT_TRUE(dialog.ChoiceList->isHidden());
    // An empty folder counts as not handed in (否) but shows 0 and 0 B, where a missing one has
    // blank cells.
    EXPECT_EQ(Rows(dialog.Results)[1], "an|否|0|0 B|||空文件夹");
    EXPECT_TRUE(Marked(dialog.Results, 1));
    EXPECT_FALSE(Marked(dialog.Results, 0));
}

TEST_F(LessonDialogsTest, ReturnPutsTheMarkedWorkBackWithoutOverwriting) {
    WriteFile(Own("li") / "作业" / "a.txt", "li's work");
    TCollectDlg& collect = *Panel().CollectWork;
    collect.FolderEdit->setText("作业");
    Run(collect, Panel().CollectButton);
    const fs::path collection = collect.Collection().toStdString();
    // The teacher marks the collected copy; the student's original is not touched until the
    // return, and not by it either.
    WriteFile(collection / "li" / "a.txt", "li's work — 90");

    TReturnDlg& dialog = *Panel().ReturnWork;
    prompter.folders.push_back(collect.Collection());
    dialog.ChooseButton->click();
    EXPECT_EQ(dialog.CollectionEdit->text(), collect.Collection());
    Run(dialog, Panel().ReturnButton);
    // The work comes back under the collected folder's name with "批改-" in front, so it lands
    // beside the original.
    EXPECT_EQ(ReadFile(Own("li") / "批改-作业" / "a.txt"), "li's work — 90");
    // A second return finds the name taken.
    Run(dialog, Panel().ReturnButton);
    EXPECT_EQ(ReadFile(Own("li") / "批改-作业 (2)" / "a.txt"), "li's work — 90");
    EXPECT_EQ(ReadFile(Own("li") / "作业" / "a.txt"), "li's work");
    // an and zhou handed nothing in, and that is no error for a return to the whole class.
    EXPECT_TRUE(prompter.errors.empty());
}

// Each refusal is shown as an error and leaves every folder as it was.
TEST_F(LessonDialogsTest, RefusalsAreShownAndChangeNothing) {
    WriteFile(Own("li") / "作业" / "a.txt", "li's work");
    // One refusal: fill enters the bad input and returns the dialog to start, and error is a part
    // of the message expected.
    struct Case {
        const char* what;
        // The lambdas name the reference return type because the dialogs differ in type, and a
        // deduced type would be a copy, which Qt objects don't allow.
        std::function<TLessonJobDlg&(TLessonFrm&)> fill;
        QString group;
        const char* error;
    };
    // The cases run in order on the same dialogs, so what one enters stays for the next. The name
    // with a slash is therefore the last hand-out case, and the collection path is reset after the
    // case that changes it.
    const std::vector<Case> cases = {
        {"class without students",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             p.HandOut->SourceEdit->setText(Path(Teacher() / "task.txt"));
             return *p.HandOut;
         },
         "7B", "没有学生"},
        {"source that does not exist",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             p.HandOut->SourceEdit->setText(Path(Teacher() / "missing.txt"));
             return *p.HandOut;
         },
         "7A", "不存在"},
        {"source inside the student root",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             p.HandOut->SourceEdit->setText(Path(Own("li") / "作业"));
             return *p.HandOut;
         },
         "7A", "学生会看到它"},
        {"name with a slash",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             p.HandOut->SourceEdit->setText(Path(Teacher() / "task.txt"));
             p.HandOut->NameEdit->setText("a/b");
             return *p.HandOut;
         },
         "7A", "不能使用"},
        {"collection dir inside the student root",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             console->Db().SetCollectPath((Root() / "7A").string());
             p.CollectWork->FolderEdit->setText("作业");
             return *p.CollectWork;
         },
         "7A", "学生会看到它"},
        {"deadline in a wrong form",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             // Undoes the path of the case before, so that the refusal can only come from the
             // deadline.
             console->Db().SetCollectPath("");
             p.CollectWork->FolderEdit->setText("作业");
             p.CollectWork->DeadlineEdit->setText("明天 16:00");
             return *p.CollectWork;
         },
         "7A", "YYYY-MM-DD HH:MM"},
        {"collection folder that does not exist",
         [&](TLessonFrm& p) -> TLessonJobDlg& {
             p.ReturnWork->CollectionEdit->setText(Path(dir.path() / "nowhere"));
             return *p.ReturnWork;
         },
         "7A", "不存在"},
    };
    // Taken once and compared after each case, so a change is reported under the trace of the case
    // that made it.
    const auto before = Folders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.errors.clear();
        TLessonJobDlg& dialog = c.fill(Panel());
        // Run opens a dialog through its own panel button, so the button is found by comparing the
        // dialog's address.
        QPushButton* button = &dialog == Panel().HandOut       ? Panel().HandOutButton
                              : &dialog == Panel().CollectWork ? Panel().CollectButton
                                                               : Panel().ReturnButton;
        // Run also expects the dialog to be busy after the click: these refusals come from the
        // started job, unlike the missing input in the next test, which is caught before a job
        // starts.
        Run(dialog, button, c.group);
        ASSERT_EQ(prompter.errors.size(), 1u);
        EXPECT_THAT(prompter.errors.front(), HasSubstr(c.error));
        EXPECT_EQ(Folders(), before);
    }
}

TEST_F(LessonDialogsTest, OpensForThePanelsClassAndAsksForWhatIsMissing) {
    // Puts 7A in lesson at the test's time, so the panel selects it without a click.
    console->AddTimeTable(1, "8:00", "10:00", "7A");
    console->Db().SetStopTimeTable(false);
    TLessonFrm& panel = Panel();
    ASSERT_EQ(panel.ClassBox->currentText(), "7A");
    panel.CollectButton->click();
    EXPECT_EQ(panel.CollectWork->ClassBox->currentText(), "7A");
    EXPECT_EQ(panel.CollectWork->ClassBox->count(), 2);
    // Nothing typed: asked for, nothing run.
    const auto before = Folders();
    for (TLessonJobDlg* dialog :
         std::vector<TLessonJobDlg*>{panel.HandOut, panel.CollectWork, panel.ReturnWork}) {
        prompter.errors.clear();
        // Supplies the classes directly instead of opening the dialog, so the typed input is the
        // only thing missing.
        dialog->SetClasses({"7A", "7B"}, "7A");
        dialog->StartButton->click();
        // Caught in the dialog itself: no job starts, and the message asks politely ("请") for what
        // is missing.
        EXPECT_FALSE(dialog->Busy());
        ASSERT_EQ(prompter.errors.size(), 1u);
        EXPECT_THAT(prompter.errors.front(), HasSubstr("请"));
    }
    EXPECT_EQ(Folders(), before);
}

}  // namespace
}  // namespace zavu::testing
