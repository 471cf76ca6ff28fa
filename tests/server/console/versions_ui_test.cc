// The teacher's safety net in the console: the "历史版本" dialog over a real
// store and real folders, and the marks for students near their quota and
// for a server disk below its reserve.
#include <fcntl.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "server/console/app/student_list_model.h"
#include "server/console/ui/versions_dialog.h"
#include "server/versions/safety_net.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

namespace fs = std::filesystem;

// Each test calls StartWithClass first. It sets root and adds the students, and Folder, Write and
// KeepNow then work on the real folders below that root.
class VersionsUiTest : public ConsoleTest {
  protected:
    // A started console with a student root and class A1 of `students`.
    void StartWithClass(const std::string& students) {
        Start();
        root = dir.File("students");
        fs::create_directories(root);
        console->SetRootPath(root);
        console->Save();
        console->AddGroup("A1");
        // A refused name would leave a test without its student, so the helper stops here. ASSERT_
        // macros need a function that returns void, which is why this helper and KeepNow hand
        // nothing back.
        ASSERT_TRUE(console->AddUsers(students, "A1").refused.empty());
    }

    // The folder carries the row's UserId, not the student's name, so callers have to look the row
    // up in the console first.
    fs::path Folder(const UserRow& row) const { return fs::path(root) / "A1" / row.UserId; }

    // A new file, as an upload makes it: a kept version may be a link to
    // the old one.
    static void Write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        // Truncating in place would also change a kept version that is a link to the same data.
        // Removing the name first makes the stream create a separate file. Removing a file that
        // isn't there is no error, so the first write works too.
        fs::remove(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }

    // Keeps the file's content now as a version, as the server does
    // before an upload replaces it.
    void KeepNow(const UserRow& row, const std::string& path) {
        auto places = SafetyPlacesOf(console->Db());
        ASSERT_TRUE(places);
        const fs::path file = Folder(row) / path;
        // Keep gets the source as an open folder plus a bare file name, and the path below the
        // student's folder separately. For work/essay.txt the descriptor stands for work, the name
        // is essay.txt and the path stays work/essay.txt.
        net::UniqueFd folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY));
        VersionStore store(places->versions, {});
        ASSERT_FALSE(store
                         .Keep({"A1", row.UserId}, path, folder.get(), file.filename().string(),
                               VersionOp::kPut, {})
                         .empty());
    }

    // A missing file gives an empty string instead of an exception, so a restore that wrote
    // nothing shows up as a failed comparison with "v1".
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Empty until StartWithClass sets it.
    std::string root;
};

// Both rounds keep "v1" and restore it. For bob, "v2" holds the old path, so the content must land
// beside it under a numbered name. For amy the folder work is gone, so the old path is free and
// the restore has to create the folder again.
TEST_F(VersionsUiTest, RestoreGivesTheOldContentBackWithoutOverwriting) {
    struct Case {
        const char* student;
        bool removeFolder;         // the folder is gone before the restore
        const char* restoredPath;  // where the old content lands
    } cases[] = {
        {"bob", false, "work/essay (2).txt"},  // the path is taken
        {"amy", true, "work/essay.txt"},       // its folder is gone
    };
    StartWithClass("bob\namy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.student);
        UserRow bob;
        // The UserId is needed for the folder and the dialog, so the row is found by name. Despite
        // its name, the variable holds amy's row in the second round.
        for (const UserRow& row : console->Users("A1"))
            if (row.UserName == c.student) bob = row;
        Write(Folder(bob) / "work/essay.txt", "v1");
        // This has to stand between the two writes: it keeps "v1" while the file still holds it.
        KeepNow(bob, "work/essay.txt");
        // A second kept file gives the search below something to hide.
        Write(Folder(bob) / "notes.md", "n1");
        KeepNow(bob, "notes.md");
        Write(Folder(bob) / "work/essay.txt", "v2");
        // This deletes "v2" as well, so "v1" can only come from the kept version.
        if (c.removeFolder) fs::remove_all(Folder(bob) / "work");

        VersionsDialog dialog(console->Db(), {"A1", bob.UserId}, c.student);
        // One row for essay.txt and one for notes.md. "v2" was never kept and doesn't count.
        EXPECT_EQ(dialog.ShownRows(), 2);
        // The time whole, with the date and the seconds.
        dialog.show();
        EXPECT_TRUE(ShowsWhole(*dialog.Table, 0, VersionsDialog::kTime));
        // 19 characters are a date of 10, a space and a time of 8, as in 2024-01-02 12:30:00.
        EXPECT_EQ(dialog.Table->model()->index(0, VersionsDialog::kTime).data().toString().size(),
                  19);
        // Nothing chosen: a message, nothing written.
        EXPECT_FALSE(dialog.RestoreSelected());
        EXPECT_FALSE(dialog.ResultLabel->text().isEmpty());

        // Capitals on purpose: the search has to find essay.txt whatever the case.
        dialog.SearchEdit->setText("ESSAY");
        ASSERT_EQ(dialog.ShownRows(), 1);
        // Row 0 is counted after the filter, so it is the essay and not the notes.
        dialog.Table->selectRow(0);
        QTest::mouseClick(dialog.RestoreButton, Qt::LeftButton);
        EXPECT_NE(dialog.ResultLabel->text().toStdString().find(c.restoredPath), std::string::npos)
            << dialog.ResultLabel->text().toStdString();
        EXPECT_EQ(Read(Folder(bob) / c.restoredPath), "v1");
        // Only bob still has a newer file at the old path, and the restore must leave it
        // untouched.
        if (!c.removeFolder) {
            EXPECT_EQ(Read(Folder(bob) / "work/essay.txt"), "v2");
        }
    }
}

TEST_F(VersionsUiTest, AVersionsFolderStudentsCouldReachShowsNothingAndSaysWhy) {
    StartWithClass("bob");
    const UserRow bob = console->Users("A1").at(0);
    Write(Folder(bob) / "a.txt", "a1");
    // KeepNow asserts that the store yields usable places, so it runs before the setting is
    // changed.
    KeepNow(bob, "a.txt");
    // Inside the student root: a student named like the folders could read it.
    console->Db().SetSafetyValue("VersionsPath", "students/A1");
    VersionsDialog dialog(console->Db(), {"A1", bob.UserId}, "bob");
    EXPECT_EQ(dialog.ShownRows(), 0);
    // An empty table alone would look like a student without versions. The text and the red colour
    // tell the two apart.
    EXPECT_NE(dialog.ResultLabel->text().indexOf("版本文件夹"), -1)
        << dialog.ResultLabel->text().toStdString();
    EXPECT_NE(dialog.ResultLabel->styleSheet().indexOf("red"), -1);
}

TEST_F(VersionsUiTest, TheMainWindowOpensTheDialogForTheChosenStudent) {
    StartWithClass("bob\namy");
    Main().RefreshListView("A1");
    EXPECT_EQ(Main().findChild<VersionsDialog*>(), nullptr);
    QTest::mouseClick(Main().VersionsButton, Qt::LeftButton);  // nobody chosen
    EXPECT_EQ(Main().findChild<VersionsDialog*>(), nullptr);
    // The model's row number is used as the table's row, which holds while the table shows the
    // model in its own order.
    const int amy = Main().Model().FindName("amy");
    Main().ListView1->selectRow(amy);
    QTest::mouseClick(Main().VersionsButton, Qt::LeftButton);
    // The click has returned and the dialog still exists, so the window must open it without
    // waiting for it to close. A blocking dialog would hold the test at the click.
    auto* dialog = Main().findChild<VersionsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // amy was chosen out of two students, so the title shows that the selection decides whose
    // versions appear.
    EXPECT_TRUE(dialog->windowTitle().endsWith("amy")) << dialog->windowTitle().toStdString();
    dialog->close();
}

// The limit itself counts: 900 of 1000 is red and 899 is not. Use above the quota stays red, and a
// student without a quota is never red, however much is stored.
TEST_F(VersionsUiTest, StudentsFromNinetyPercentOfTheirQuotaAreRed) {
    struct Case {
        const char* name;
        std::int64_t used;
        std::optional<std::int64_t> quota;
        bool red;
        const char* use;
    } cases[] = {
        {"full", 950, 1000, true, "950 B / 1000 B"},
        {"edge", 900, 1000, true, "900 B / 1000 B"},
        {"below", 899, 1000, false, "899 B / 1000 B"},
        {"over", 1010, 1000, true, "1010 B / 1000 B"},
        {"free", 5000, std::nullopt, false, "无限额"},
    };
    std::string names;
    // AddUsers takes one text with a name on each line.
    for (const Case& c : cases) names += std::string(c.name) + "\n";
    StartWithClass(names);
    for (const UserRow& row : console->Users("A1")) {
        // Rows are matched to cases by name, so the test doesn't depend on the order in which the
        // console lists the students.
        for (const Case& c : cases) {
            if (row.UserName != c.name) continue;
            // The use comes from a real file of exactly that many bytes.
            Write(Folder(row) / "data.bin", std::string(static_cast<std::size_t>(c.used), 'x'));
            console->Db().SetStudentQuota("A1", row.UserId, c.quota);
        }
    }
    // The refresh comes after the files and quotas are in place, so that the list shows them.
    Main().RefreshListView("A1");
    StudentListModel& model = Main().Model();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = model.FindName(c.name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(model.NearFull(row), c.red);
        const QVariant color =
            model.data(model.index(row, StudentListModel::kName), Qt::ForegroundRole);
        // An invalid QVariant leaves the view its normal text colour, so a colour may be present
        // only for the red rows.
        EXPECT_EQ(color.isValid(), c.red);
        EXPECT_NE(model.Text(row, StudentListModel::kUse).toStdString().find(c.use),
                  std::string::npos)
            << model.Text(row, StudentListModel::kUse).toStdString();
    }
}

TEST_F(VersionsUiTest, ADiskBelowItsReserveIsShownInRed) {
    StartWithClass("bob");
    Main().RefreshListView("A1");
    // isVisibleTo asks whether the label would show if the main window did, so the answer doesn't
    // depend on the window being on screen.
    EXPECT_FALSE(Main().ReserveLabel->isVisibleTo(&Main()));
    // Every disk has less than 100 % free.
    console->Db().SetSafetyValue("FreeSpacePercent", "100");
    Main().RefreshListView("A1");
    EXPECT_TRUE(Main().ReserveLabel->isVisibleTo(&Main()));
    EXPECT_NE(Main().ReserveLabel->styleSheet().indexOf("red"), -1);
    // No disk can have less than 0 % free, so the warning has to go away again at the next
    // refresh.
    console->Db().SetSafetyValue("FreeSpacePercent", "0");
    Main().RefreshListView("A1");
    EXPECT_FALSE(Main().ReserveLabel->isVisibleTo(&Main()));
}

}  // namespace
}  // namespace zavu::testing
