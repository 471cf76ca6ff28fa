/*
 * Checks the two ways work travels from teacher to students: HandOut copies a file or folder into
 * every student's folder, and ReturnWork gives each student their part of a marked collection.
 * Both answer with a report holding one outcome per student served, and a taken name is avoided by
 * numbering. A bad request throws LessonRefusal with a kind before anything is placed, while a
 * student over quota is a failure in the report and the others still get their copy. The tests
 * prepare files through the fixture and then compare names and contents on disk.
 */
#include "server/lessons/handout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lesson_fixture.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;
using Kind = LessonRefusal::Kind;

class HandOutTest : public ::testing::Test, protected test::LessonFixture {
  protected:
    // The names in a student's folder.
    std::set<std::string> Names(const std::string& student) {
        // Lists one level of the folder, dot names included, so a temporary left behind would show
        // up in the comparisons.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Own(student))) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
};

TEST_F(HandOutTest, AFileGoesToEveryStudentWithoutReplacingTheirs) {
    WriteFile(Teacher() / "report.docx", "task");
    WriteFile(Own("Tom") / "report.docx", "Tom's own");
    WriteFile(Own("Tom") / "Report (2).DOCX", "an older copy, other case");

    const PlacementReport report = HandOut(room(), Teacher() / "report.docx");
    ASSERT_EQ(report.students.size(), 3u);
    EXPECT_TRUE(report.Complete());
    // Names are compared without regard to ASCII case: report.docx is taken, "Report (2).DOCX"
    // takes number 2, so 3 is the first free one. The number goes before the extension.
    EXPECT_EQ(report.students[0].outcome.name, "report (3).docx");
    EXPECT_EQ(report.students[1].outcome.name, "report.docx");
    EXPECT_EQ(ReadFile(Own("Tom") / "report.docx"), "Tom's own");
    EXPECT_EQ(ReadFile(Own("Tom") / "report (3).docx"), "task");
    EXPECT_EQ(ReadFile(Own("张三") / "report.docx"), "task");

    // Again, under another name: numbered from there.
    const PlacementReport again = HandOut(room(), Teacher() / "report.docx", "report.docx");
    EXPECT_EQ(again.students[1].outcome.name, "report (2).docx");
    // No staging names are left behind.
    EXPECT_EQ(Names("Anna"), (std::set<std::string>{"report.docx", "report (2).docx"}));
}

TEST_F(HandOutTest, AFolderIsCopiedWholeAndMissingStudentFoldersAreMade) {
    WriteFile(Teacher() / "材料" / "a.txt", "A");
    WriteFile(Teacher() / "材料" / "sub" / "b.bin", std::string(3 << 20, 'b'));
    WriteFile(Teacher() / "材料" / ".zavu-put-0a1b-3", "an upload in progress");
    // The link is left out of the copy, so a handout cannot carry a file from outside the folder
    // to the students.
    fs::create_symlink("/etc/passwd", Teacher() / "材料" / "link");
    // Anna's folder is gone when the handout starts and has to be made for her; the loop below
    // finds her copy as complete as the others.
    fs::remove(Own("Anna"));
    WriteFile(Own("Tom") / "material" / "x", "Tom's folder");  // a different name

    const PlacementReport report = HandOut(room(), Teacher() / "材料", "Material");
    EXPECT_TRUE(report.Complete());
    // Lists what must arrive: the two real files. The temporary upload and the link are missing on
    // purpose, and comparing whole trees enforces that.
    const std::map<std::string, std::string> expected = {{"a.txt", "A"},
                                                         {"sub/b.bin", std::string(3 << 20, 'b')}};
    for (const StudentPlacement& placed : report.students) {
        EXPECT_EQ(Tree(Own(placed.student) / placed.outcome.name), expected) << placed.student;
    }
    // "material" and "Material" are one name on the students' drives.
    EXPECT_EQ(report.students[0].outcome.name, "Material (2)");
    EXPECT_EQ(report.students[1].outcome.name, "Material");
    EXPECT_FALSE(fs::exists(Own("Tom") / "Material (2)" / "link"));
}

TEST_F(HandOutTest, BadRequestsAreRefusedAndChangeNothing) {
    WriteFile(Teacher() / "task.txt", "task");
    WriteFile(Own("Tom") / "secret.txt", "Tom's");
    ClassRoom empty = room();
    empty.students.clear();
    struct Case {
        const char* what;
        ClassRoom room;
        fs::path source;
        std::optional<std::string> as;
        Kind kind;
    };
    // Each row is wrong in one respect, so the kind shows which check refused it. /dev/null exists
    // but is neither file nor folder, hence kNoSource. dir() contains the student root, so copying
    // it would mean copying the students' folders into themselves. A name in the temporary form is
    // refused because copies pass over such names.
    const Case cases[] = {
        {"no students", empty, Teacher() / "task.txt", {}, Kind::kNoStudents},
        {"missing source", room(), Teacher() / "nothing.txt", {}, Kind::kNoSource},
        {"a device", room(), "/dev/null", {}, Kind::kNoSource},
        {"inside the root", room(), Own("Tom") / "secret.txt", {}, Kind::kInsideStudentRoot},
        {"holds the root", room(), dir(), {}, Kind::kInsideStudentRoot},
        {"slash", room(), Teacher() / "task.txt", "a/b", Kind::kBadName},
        {"control", room(), Teacher() / "task.txt", "a\tb", Kind::kBadName},
        {"dot-dot", room(), Teacher() / "task.txt", "..", Kind::kBadName},
        {"temporary form", room(), Teacher() / "task.txt", ".zavu-put-ab-1", Kind::kBadName},
    };
    const auto before = Tree(room().root);
    for (const Case& c : cases) {
        try {
            HandOut(c.room, c.source, c.as);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const LessonRefusal& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
        }
    }
    // A link into the student root is seen through.
    fs::create_symlink(Own("Tom"), Teacher() / "tom-link");
    EXPECT_THROW(HandOut(room(), Teacher() / "tom-link"), LessonRefusal);
    EXPECT_EQ(Tree(room().root), before);
}

TEST_F(HandOutTest, ReturnGivesEachStudentTheirMarkedFolder) {
    // The returned folder's name comes from this one: the date, the time and the repeat number
    // "-2" are cut off, leaving 作业, and 批改- goes in front.
    const fs::path collection = Teacher() / "A1" / "作业-20240305-0907-2";
    WriteFile(collection / "Tom" / "essay.txt", "marked: 90");
    WriteFile(collection / "张三" / "essay.txt", "marked: 85");
    WriteFile(collection / "Stranger" / "x.txt", "not in the class");
    // Needed even with dummy contents: without a summary.csv the folder would not be taken for a
    // finished collection.
    WriteFile(collection / "summary.csv", "...");
    WriteFile(Own("Tom") / "批改-作业" / "old.txt", "an earlier return");

    const PlacementReport report = ReturnWork(room(), collection);
    EXPECT_EQ(report.wanted, "批改-作业");
    // Anna has nothing in the collection and gets no entry, so index 1 is 张三 here, unlike in a
    // handout, where it is Anna.
    ASSERT_EQ(report.students.size(), 2u);
    EXPECT_TRUE(report.Complete());
    EXPECT_EQ(report.students[0].outcome.name, "批改-作业 (2)");
    EXPECT_EQ(ReadFile(Own("Tom") / "批改-作业 (2)" / "essay.txt"), "marked: 90");
    EXPECT_EQ(ReadFile(Own("Tom") / "批改-作业" / "old.txt"), "an earlier return");
    EXPECT_EQ(ReadFile(Own("张三") / "批改-作业" / "essay.txt"), "marked: 85");
    EXPECT_EQ(report.nothingToReturn, std::vector<std::string>{"Anna"});
    EXPECT_EQ(report.strangers, std::vector<std::string>{"Stranger"});

    // The optional name replaces the derived one, so 张三's second return lands in "Marked" without
    // a number.
    EXPECT_EQ(ReturnWork(room(), collection, "Marked").students[1].outcome.name, "Marked");

    // Nothing of this class in there, or the collection is the students'.
    WriteFile(Teacher() / "other" / "Nobody" / "a.txt", "x");
    for (const fs::path& bad : {Teacher() / "other", Teacher() / "missing", Own("Tom")}) {
        EXPECT_THROW(ReturnWork(room(), bad), LessonRefusal) << bad;
    }
}

TEST_F(HandOutTest, AStudentTheCopyWouldTakeOverTheQuotaGetsNothing) {
    WriteFile(Teacher() / "task" / "a.txt", std::string(1500, 'a'));
    // Files in subfolders count towards the quota: the task is 1500 + 500 = 2000 bytes. Counting
    // the top level alone would give Tom 2500 + 1500 = 4000, and he would wrongly fit.
    WriteFile(Teacher() / "task" / "deep" / "b.txt", std::string(500, 'b'));
    WriteFile(Own("Tom") / "mine.bin", std::string(2500, 't'));
    WriteFile(Own("Anna") / "mine.bin", std::string(2000, 'a'));
    ClassRoom limited = room();
    limited.quotas = {{"Tom", 4000}, {"Anna", 4000}};  // 张三 has none

    const PlacementReport report = HandOut(limited, Teacher() / "task");
    EXPECT_FALSE(report.Complete());
    EXPECT_EQ(report.students[0].outcome.failure.error, EDQUOT);  // 2500 + 2000 > 4000
    EXPECT_EQ(Names("Tom"), std::set<std::string>{"mine.bin"});
    EXPECT_EQ(report.students[1].outcome.name, "task");  // exactly 4000
    EXPECT_EQ(report.students[2].outcome.name, "task");

    // Returned work is held to the same rule.
    const fs::path collection = Teacher() / "A1" / "task-20240305-0907";
    // Anna now stands at exactly 4000 bytes, so even these two bytes are too many.
    WriteFile(collection / "Anna" / "task" / "marked.txt", "90");
    WriteFile(collection / "张三" / "task" / "marked.txt", "85");
    WriteFile(collection / "summary.csv", "...");
    const PlacementReport back = ReturnWork(limited, collection);
    EXPECT_EQ(back.students[0].outcome.failure.error, EDQUOT);
    // Tom has no folder in this collection, so the entries are Anna and then 张三.
    EXPECT_EQ(back.students[1].outcome.name, "批改-task");
}

TEST_F(HandOutTest, ReturnRefusesACollectionThatWasNotFinished) {
    const fs::path dir = Teacher() / "A1";
    // Four folders, each unfinished in its own way: a name ending in 未完成, a temporary name, no
    // summary.csv, and an INCOMPLETE.txt beside the summary. The other marks are kept in order, so
    // each sign has to be enough by itself.
    for (const fs::path& bad : {dir / "作业-20240305-0907-未完成", dir / ".zavu-put-p1-1-1",
                                dir / "作业-20240305-0908", dir / "作业-20240305-0909"}) {
        WriteFile(bad / "Tom" / "essay.txt", "cut short");
        if (bad.filename() != "作业-20240305-0908") WriteFile(bad / "summary.csv", "...");
        if (bad.filename() == "作业-20240305-0909") WriteFile(bad / "INCOMPLETE.txt", "Tom");
        try {
            ReturnWork(room(), bad);
            ADD_FAILURE() << bad << ": not refused";
        } catch (const LessonRefusal& e) {
            EXPECT_EQ(e.kind(), Kind::kNotCollection) << bad;
        }
    }
    // Every one of them holds work for Tom, so an empty folder at the end shows that no refusal
    // came after a copy.
    EXPECT_EQ(Names("Tom"), std::set<std::string>{});
}

}  // namespace
}  // namespace zavu
