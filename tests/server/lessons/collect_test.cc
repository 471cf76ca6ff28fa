/*
 * Runs Collect, which copies one named folder of each student into a dated collection under the
 * teacher's directory, and checks the report, the copied tree and summary.csv. Most tests write
 * files into the fixture's student folders, collect with a fixed time and compare the result with
 * what was written. Results are read by index, in the class order Tom, Anna, 张三. The tests also
 * cover refused requests, a disk that fills up and leftovers of killed runs. The last one collects
 * from a real server while a second thread uploads to it.
 */
#include "server/lessons/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "lesson_fixture.h"
#include "server/lessons/handout.h"
#include "server/net/temp_names.h"
#include "support/raw_client.h"
#include "support/server_fixture.h"
#include "support/small_disk.h"
#include "tests/server/console/core/zip_reader.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::WriteFile;
using State = CollectedStudent::State;

// Supplies options with a fixed time, so collection names can be written out in the tests: folder
// 作业 at 10:07 on 5 March 2024 becomes 作业-20240305-1007.
class CollectTest : public ::testing::Test, protected test::LessonFixture {
  protected:
    CollectOptions Options(const fs::path& to) {
        CollectOptions options;
        options.dir = to;
        options.now = now_;
        return options;
    }
    const std::time_t now_ = *ParseDeadline("2024-03-05 10:07");
};

TEST_F(CollectTest, EachStudentsFolderIsCopiedWithASummary) {
    WriteFile(Own("Tom") / "作业" / "essay.txt", "Tom's essay");
    WriteFile(Own("Tom") / "作业" / "img" / "a.png", std::string(100000, 'p'));
    // An upload's temporary file is neither copied nor counted, which is why Tom has two files
    // below and not three.
    WriteFile(Own("Tom") / "作业" / ".zavu-put-0a1b-3", "half an upload");
    WriteFile(Own("张三") / "ZuoYe-other" / "x", "another folder");
    // A plain file with the wanted name is not a folder, so Anna counts as missing, just like 张三,
    // whose folder has another name.
    WriteFile(Own("Anna") / "作业", "a file, not a folder");

    CollectOptions options = Options(Teacher());
    options.deadline = *ParseDeadline("2024-03-05 10:00");
    const CollectReport report = Collect(room(), "作业", options);
    EXPECT_EQ(report.collection, Teacher() / "A1" / "作业-20240305-1007");
    ASSERT_EQ(report.students.size(), 3u);
    // Complete() speaks of the copying, not of the class: two students without work do not make a
    // collection incomplete.
    EXPECT_TRUE(report.Complete());
    EXPECT_EQ(report.students[0].state, State::kHandedIn);
    EXPECT_EQ(report.students[0].stats.files, 2u);
    // The essay has 11 bytes and the picture 100000; the temporary file's bytes are not in the
    // sum.
    EXPECT_EQ(report.students[0].stats.bytes, 100011u);
    EXPECT_EQ(report.students[1].state, State::kMissing);
    EXPECT_EQ(report.students[2].state, State::kMissing);
    // Comparing the whole tree also catches files that should not be there. The summary is
    // compared with itself here, as its text is checked separately below.
    EXPECT_EQ(Tree(report.collection),
              (std::map<std::string, std::string>{
                  {"Tom/essay.txt", "Tom's essay"},
                  {"Tom/img/a.png", std::string(100000, 'p')},
                  {"summary.csv", ReadFile(report.collection / "summary.csv")}}));
    const std::string csv = ReadFile(report.collection / "summary.csv");
    // rfind with position 0 tests whether the text starts this way. The first three bytes are the
    // UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF姓名,已交,文件数,字节数,最后修改,迟交,备注\r\n", 0), 0u)
        << csv;
    // Written just now, so after the deadline.
    EXPECT_THAT(csv, HasSubstr("\r\nTom,是,2,100011,"));
    EXPECT_THAT(csv, HasSubstr(",是,\r\nAnna,否,,,,,未交\r\n张三,否,,,,,未交\r\n"));

    // The copy is frozen: changing the student's file changes nothing there.
    WriteFile(Own("Tom") / "作业" / "essay.txt", "rewritten after the collection");
    EXPECT_EQ(ReadFile(report.collection / "Tom" / "essay.txt"), "Tom's essay");

    // The same minute again: "-2"; a folder typed in other ASCII case is found.
    WriteFile(Own("Anna") / "Homework" / "h.txt", "Anna's");
    // The folder is found as "Homework", but the collection is named after what was typed,
    // "homework". That name is still free at this minute, so the suffix appears only with the next
    // call.
    const CollectReport second = Collect(room(), "homework", Options(Teacher()));
    EXPECT_EQ(second.collection, Teacher() / "A1" / "homework-20240305-1007");
    EXPECT_EQ(Collect(room(), "homework", Options(Teacher())).collection.filename(),
              "homework-20240305-1007-2");
    EXPECT_EQ(ReadFile(second.collection / "Anna" / "h.txt"), "Anna's");
}

TEST_F(CollectTest, AnEmptyFolderIsNoWorkAndANameNobodyHasIsRefused) {
    WriteFile(Own("Tom") / "作业" / "essay.txt", "Tom's essay");
    fs::create_directories(Own("Anna") / "作业" / "empty-sub");  // folders, no file
    const CollectReport report = Collect(room(), "作业", Options(Teacher()));
    EXPECT_TRUE(report.Complete());
    EXPECT_EQ(report.students[0].state, State::kHandedIn);
    // A folder that holds only folders counts as empty, not as missing. The summary keeps the two
    // apart: zeros for Anna, blank fields for 张三, who has no such folder.
    EXPECT_EQ(report.students[1].state, State::kEmpty);
    EXPECT_EQ(report.students[2].state, State::kMissing);
    EXPECT_THAT(ReadFile(report.collection / "summary.csv"),
                HasSubstr("\r\nAnna,否,0,0,,,空文件夹\r\n张三,否,,,,,未交\r\n"));

    // A name no student has: refused with the names they do have, once
    // each, sorted; a file of that name is no folder, nor a temporary.
    WriteFile(Own("张三") / "Homework" / "h.txt", "h");
    WriteFile(Own("张三") / "zuoye", "a file");
    WriteFile(Own("Tom") / "Homework" / "x.txt", "x");
    WriteFile(Own("Tom") / ".zavu-put-0a1b-3" / "x", "half");
    // Taken before the refused call and compared after it: the request must be turned down before
    // anything is written to the teacher's directory.
    const auto before = Tree(Teacher());
    try {
        Collect(room(), "zuoye", Options(Teacher()));
        ADD_FAILURE() << "not refused";
    } catch (const LessonRefusal& e) {
        EXPECT_EQ(e.kind(), LessonRefusal::Kind::kNoSuchFolder);
        // Tom and 张三 both have Homework, yet it is offered once. Neither the file zuoye nor Tom's
        // temporary folder is among the choices.
        EXPECT_EQ(e.choices(), (std::vector<std::string>{"Homework", "作业"}));
    }
    EXPECT_EQ(Tree(Teacher()), before);
    EXPECT_EQ(StudentFolderNames(room()), (std::vector<std::string>{"Homework", "作业"}));
}

TEST_F(CollectTest, ZipPacksTheCollectionBesideIt) {
    WriteFile(Own("Tom") / "作业" / "essay.txt", "Tom's essay");
    CollectOptions options = Options(Teacher());
    options.zip = true;
    const CollectReport report = Collect(room(), "作业", options);
    ASSERT_TRUE(report.archive && report.archive->ok()) << report.archive->message;
    EXPECT_EQ(report.archive->archive, fs::path(report.collection.string() + ".zip"));
    // Compares the members with the files on disk, so the collection folder must still be there
    // after packing. Member names are relative to that folder and do not include its own name.
    const testing::ReadArchive archive =
        testing::ReadWithPython(report.archive->archive, report.collection);
    EXPECT_TRUE(archive.valid);
    std::set<std::string> names;
    for (const testing::ReadMember& m : archive.members) {
        EXPECT_TRUE(m.sameAsDisk) << m.name;
        names.insert(m.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Tom/essay.txt", "summary.csv"}));
}

TEST_F(CollectTest, RefusalsChangeNothing) {
    ClassRoom empty = room();
    empty.students.clear();
    EXPECT_THROW(Collect(empty, "作业", Options(Teacher())), LessonRefusal);
    // A path separator, a step upwards, no name at all and a control character: none of these can
    // name a single folder inside a student's own.
    for (const std::string folder : {"a/b", "..", "", "x\ny"}) {
        EXPECT_THROW(Collect(room(), folder, Options(Teacher())), LessonRefusal) << folder;
    }
    for (const fs::path& to : {room().root, room().root / "A1" / "Tom", room().publicPath / "x",
                               fs::path(room().root.parent_path())}) {
        // The last one is refused only for a class named like the root.
        ClassRoom named = room();
        // A collection goes into a folder named after the class below the chosen directory. From
        // the root's parent, class "students" would lead straight into the student root, whereas
        // A1 would end up beside it.
        if (to == room().root.parent_path()) named.group = "students";
        try {
            Collect(named, "作业", Options(to));
            ADD_FAILURE() << to << ": not refused";
        } catch (const LessonRefusal& e) {
            EXPECT_EQ(e.kind(), LessonRefusal::Kind::kInsideStudentRoot) << to;
        }
    }
    // The refusals come before any folder is made, in the teacher's directory as well as in the
    // public one.
    EXPECT_FALSE(fs::exists(Teacher() / "A1"));
    EXPECT_FALSE(fs::exists(room().publicPath / "x"));
}

TEST_F(CollectTest, AFullDiskMarksTheCollectionIncompleteAndLeavesTheStudentsAlone) {
    // Each student has 1200 KiB and the disk holds 2048 KiB. Tom's file fits, Anna's would need
    // 2400 KiB in all and runs out of space midway, and 张三's turn does not come.
    testing::SmallDisk disk(Teacher() / "small", "2m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    for (const std::string& s : room().students) {
        // Filling each file with the first byte of the student's name lets the check of Tom's copy
        // notice another student's data.
        WriteFile(Own(s) / "作业" / "big.bin", std::string(1200 * 1024, s[0]));
    }
    const auto before = Tree(room().root);
    const CollectReport report = Collect(room(), "作业", Options(Teacher() / "small"));
    EXPECT_FALSE(report.Complete());
    EXPECT_EQ(report.students[0].state, State::kHandedIn);
    EXPECT_EQ(report.students[1].state, State::kIncomplete);
    ASSERT_FALSE(report.students[1].failures.empty());
    EXPECT_TRUE(IsOutOfSpace(report.students[1].failures[0].error));
    EXPECT_EQ(report.students[2].state, State::kNotReached);
    // No half file: what is there is whole.
    EXPECT_FALSE(fs::exists(report.collection / "Anna" / "big.bin"));
    EXPECT_EQ(ReadFile(report.collection / "Tom" / "big.bin"), std::string(1200 * 1024, 'T'));
    // The freed space takes the summary and the mark.
    EXPECT_THAT(ReadFile(report.collection / "summary.csv"), HasSubstr("未收取"));
    EXPECT_THAT(ReadFile(report.collection / "INCOMPLETE.txt"), HasSubstr("Anna"));
    EXPECT_EQ(Tree(room().root), before);
    // Its name says so, its summary says why, and it is never returned.
    EXPECT_EQ(report.collection.filename(), "作业-20240305-1007-未完成");
    // The expected text is built with strerror, so it follows the C library's wording for a full
    // disk instead of fixing it here.
    EXPECT_THAT(ReadFile(report.collection / "summary.csv"),
                HasSubstr("\r\n收取未完成," + std::string(std::strerror(ENOSPC)) + "\r\n"));
    EXPECT_FALSE(IsFinishedCollection(report.collection));
    EXPECT_THROW(ReturnWork(room(), report.collection), LessonRefusal);
    EXPECT_EQ(Tree(room().root), before);
}

TEST_F(CollectTest, ACollectionTakesItsNameOnlyWhenDoneAndLeftoversOfKilledOnesGo) {
    WriteFile(Own("Tom") / "作业" / "essay.txt", "Tom's essay");
    // A collection a killed run left under way, and one of a run still going.
    const pid_t gone = ::fork();
    // _exit skips the exit handlers and stream buffers copied from the test process, so the child
    // prints nothing a second time.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path dead = Teacher() / "A1" / (".zavu-put-p" + std::to_string(gone) + "-5-1");
    WriteFile(dead / "Tom" / "essay.txt", "cut");
    // This name comes from the running test process, so its owner is alive and Collect must leave
    // the folder alone, contents included.
    const fs::path live = Teacher() / "A1" / CommandTempName();
    WriteFile(live / "Tom" / "essay.txt", "being copied");

    const CollectReport report = Collect(room(), "作业", Options(Teacher()));
    EXPECT_TRUE(report.Complete());
    EXPECT_TRUE(IsFinishedCollection(report.collection));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Teacher() / "A1"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{live.filename().string(), "作业-20240305-1007"}));
    EXPECT_EQ(ReadFile(live / "Tom" / "essay.txt"), "being copied");
}

// The real server takes a 50 MB upload of a student's file while the file
// is collected again and again: each copy is the old or the new file whole.
TEST(CollectLiveTest, AnUploadDuringTheCollectionGivesOldOrNewNeverAMix) {
    test::TestServer srv;
    const fs::path own = srv.MakeStudentFolder("A1", "Tom");
    srv.SetLogin("127.0.0.1", "A1", "Tom");
    // 50 MiB makes the upload last long enough to overlap with collections. Each version is a
    // single repeated letter, so a copy with both letters in it equals neither string.
    constexpr std::size_t kSize = 50u << 20;
    const std::string oldData(kSize, 'o'), newData(kSize, 'n');
    WriteFile(own / "作业" / "video.bin", oldData);

    ClassRoom room{srv.rootPath(), srv.publicPath(), "A1", {"Tom"}, {}};
    std::atomic<bool> uploaded{false};
    std::string putEnd;
    std::thread upload([&] {
        putEnd =
            test::Exchange(srv.port(), "PUT " + srv.StudentFolder("A1", "Tom") +
                                           "\\作业\\video.bin\r\n" + test::StreamFrame(newData))
                .value_or("<no end>");
        // Set after putEnd has been written. The loop below reads only this flag while the thread
        // runs; putEnd is read after the join.
        uploaded = true;
    });
    testing::TempDir out;
    int collections = 0, sawOld = 0, sawNew = 0;
    // Goes on until the upload has ended and at least one collection has seen the new file.
    // Stopping at the flag alone could leave the new version unchecked.
    do {
        CollectOptions options;
        options.dir = out.path() / std::to_string(collections++);
        const CollectReport report = Collect(room, "作业", options);
        ASSERT_TRUE(report.Complete());
        const fs::path copy = report.collection / "Tom";
        // Only the file itself; the upload's temporary is never taken.
        ASSERT_EQ(test::LessonFixture::Tree(copy).size(), 1u);
        const std::string data = ReadFile(copy / "video.bin");
        ASSERT_TRUE(data == oldData || data == newData) << "a mix after " << collections;
        (data == oldData ? sawOld : sawNew)++;
        // Every round writes another 50 MiB, so each collection is deleted before the next one
        // starts.
        fs::remove_all(options.dir);
    } while (!uploaded || sawNew == 0);
    upload.join();
    EXPECT_EQ(putEnd, "");
    // At least two collections must have taken place, or there would have been no repetition to
    // speak of.
    EXPECT_GT(sawOld + sawNew, 1);
    EXPECT_EQ(ReadFile(own / "作业" / "video.bin"), newData);
}

}  // namespace
}  // namespace zavu
