// The lesson commands through the admin entry and the real program, on a
// real store and real folders.
#include "server/admin/lesson_commands.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "server/admin/admin_cli.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "tests/server/admin/admin_run.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using test::Outcome;

// Runs the lesson commands handout, collect, return and timetable on a store and folders in a
// temporary directory, mostly through RunAdmin and in two tests through the real program. The
// fixture sets the root and public folders, class A1 with Tom and Anna, a class B2 without
// students, and a teacher's file to hand out. Work goes from the teacher's folder into the student
// folders, from there into a dated collection, and marked work goes back beside the original. The
// exit codes tell the outcomes apart: 0 for done, 1 for refused with nothing changed, 2 for done
// in part.
class LessonCommandsTest : public ::testing::Test {
  protected:
    // The names file lists Tom before Anna, and later tests expect results in that order and not
    // alphabetically. B2 stays empty on purpose, for the handout that finds no students.
    void SetUp() override {
        ASSERT_EQ(Run({"settings", "set", "root", root_.string()}).code, 0);
        ASSERT_EQ(Run({"settings", "set", "public", (tmp_.path() / "public").string()}).code, 0);
        ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
        ASSERT_EQ(Run({"class", "add", "B2"}).code, 0);
        WriteFile(tmp_.path() / "names.txt", "Tom\nAnna\n");
        ASSERT_EQ(Run({"student", "add", "A1", tmp_.File("names.txt")}).code, 0);
        WriteFile(Teacher() / "task.txt", "task");
    }
    Outcome Run(const std::vector<std::string>& args) { return test::RunAdmin(db_, args); }
    fs::path Own(const std::string& student) const { return root_ / "A1" / student; }
    fs::path Teacher() const { return tmp_.path() / "teacher"; }

    // Declared first, because the store path and the root are built from it, and destroyed last,
    // after everything that points into it.
    TempDir tmp_;
    const std::string db_ = tmp_.File("zavuDisk.db");
    const fs::path root_ = tmp_.path() / "students";
};

TEST_F(LessonCommandsTest, HandOutPrintsOneLinePerStudentAndATotal) {
    // Tom already has a task.txt, so his copy has to step aside to "task (2).txt" while Anna's
    // keeps the plain name. The output names the file each of them really got.
    WriteFile(Own("Tom") / "task.txt", "Tom's");
    const Outcome o = Run({"handout", "A1", Teacher() / "task.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Tom\ttask (2).txt\nAnna\ttask.txt\n共 2 名学生，已复制给 2 名。\n");
    EXPECT_EQ(ReadFile(Own("Tom") / "task.txt"), "Tom's");

    const Outcome renamed = Run({"handout", "A1", Teacher() / "task.txt", "--as", "作业.txt"});
    EXPECT_EQ(renamed.code, 0);
    EXPECT_EQ(ReadFile(Own("Anna") / "作业.txt"), "task");

    // A student whose folder cannot be reached: the others get it, exit 2.
    fs::remove_all(Own("Anna"));
    // A regular file in place of the folder makes Anna unreachable whatever rights the test runs
    // with. Tom's copy still goes through, which makes it exit 2 and not 1.
    WriteFile(Own("Anna"), "a file where the folder should be");
    const Outcome partly = Run({"handout", "A1", Teacher() / "task.txt"});
    EXPECT_EQ(partly.code, 2);
    EXPECT_THAT(partly.err, HasSubstr("“Anna”"));
    EXPECT_THAT(partly.out, HasSubstr("已复制给 1 名"));
}

TEST_F(LessonCommandsTest, RefusedRequestsExitOneAndChangeNothing) {
    // Each row breaks one rule: an unknown or empty class, a missing source, a source inside the
    // class's own folders, a name with a slash or a control character, a deadline without a time
    // or without a real date, a target the students can reach. The path objects turn into strings
    // by themselves, since a path is a char string on this platform.
    const std::vector<std::vector<std::string>> refused = {
        {"handout", "Z9", Teacher() / "task.txt"},
        {"handout", "B2", Teacher() / "task.txt"},  // no students
        {"handout", "A1", Teacher() / "missing.txt"},
        {"handout", "A1", Own("Tom")},
        {"handout", "A1", Teacher() / "task.txt", "--as", "a/b"},
        {"handout", "A1", Teacher() / "task.txt", "--as", "a\x01"},
        {"handout", "A1"},
        {"handout", "A1", Teacher() / "task.txt", "--as"},
        {"handout", "A1", Teacher() / "task.txt", "--colour", "red"},
        {"collect", "A1", "作业", "--deadline", "2024-03-05"},
        {"collect", "A1", "作业", "--deadline", "tomorrow 16:00"},
        {"collect", "A1", "作业", "--to", root_.string()},
        {"collect", "A1", "作业", "--to", (tmp_.path() / "public" / "c").string()},
        {"collect", "A1", "a/b"},
        {"return", "A1", Teacher().string()},  // nothing of the class in there
    };
    for (const auto& args : refused) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 1) << ::testing::PrintToString(args);
        // A refusal leaves standard output empty and puts its reason, after the program's name, on
        // standard error, so a script reading the output gets no half result.
        EXPECT_EQ(o.out, "") << ::testing::PrintToString(args);
        EXPECT_THAT(o.err, HasSubstr("zavuserver-headless: ")) << ::testing::PrintToString(args);
    }
    // is_empty throws for a folder that is not there, so this also needs both student folders to
    // exist still.
    EXPECT_TRUE(fs::is_empty(Own("Tom")));
    EXPECT_TRUE(fs::is_empty(Own("Anna")));
    EXPECT_FALSE(fs::exists(tmp_.path() / "collected"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "public" / "c"));
}

TEST_F(LessonCommandsTest, CollectPrintsTheSummaryAndReturnBringsTheWorkBack) {
    WriteFile(Own("Tom") / "作业" / "essay.txt", "essay");
    // Without --to and without the setting: "collected" beside the root.
    const Outcome o = Run({"collect", "A1", "作业", "--deadline", "2000-01-01 08:00"});
    EXPECT_EQ(o.code, 0) << o.err;
    const fs::path top = tmp_.path() / "collected" / "A1";
    // Checked with ASSERT because the directory iterator below throws when the folder is missing.
    // This is the first collection in a fresh directory, so the first entry is the one just made.
    ASSERT_TRUE(fs::is_directory(top));
    const fs::path collection = fs::directory_iterator(top)->path();
    EXPECT_THAT(collection.filename().string(), ::testing::StartsWith("作业-"));
    EXPECT_THAT(o.out, HasSubstr("姓名  已交  文件数  大小  最后修改"));
    // "essay" is 5 bytes in one file. The console table pads its columns with blanks, while
    // summary.csv separates the same values with commas and ends lines with CRLF.
    EXPECT_THAT(o.out, HasSubstr("Tom   是    1       5 B"));
    EXPECT_THAT(o.out, HasSubstr("Anna  否"));
    EXPECT_THAT(o.out, HasSubstr("共 2 名学生，1 名已交。"));
    EXPECT_THAT(ReadFile(collection / "summary.csv"), HasSubstr("\r\nTom,是,1,5,"));

    // The teacher marks the work; return puts it beside the student's own.
    WriteFile(collection / "Tom" / "essay.txt", "essay: 90");
    const Outcome back = Run({"return", "A1", collection.string()});
    EXPECT_EQ(back.code, 0) << back.err;
    // The marked copy goes to a folder of its own, named after the collected one, so the student's
    // "作业" keeps the unmarked text. Anna handed in nothing and still gets a line in the output.
    EXPECT_EQ(ReadFile(Own("Tom") / "批改-作业" / "essay.txt"), "essay: 90");
    EXPECT_EQ(ReadFile(Own("Tom") / "作业" / "essay.txt"), "essay");
    EXPECT_THAT(back.out, HasSubstr("Anna\t"));

    // The stored collection folder, and --zip.
    {
        // The unnamed store object closes at its semicolon, before the next command opens the same
        // file. Without --to, the stored path now takes the place of the default "collected".
        ZavuDiskDbOptions options;
        options.passwordCost = PasswordCost::Minimal();
        TZavuDiskDb(db_, options).SetCollectPath((tmp_.path() / "elsewhere").string());
    }
    const Outcome zipped = Run({"collect", "A1", "作业", "--zip"});
    EXPECT_EQ(zipped.code, 0) << zipped.err;
    EXPECT_THAT(zipped.out, HasSubstr("压缩包："));
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "elsewhere" / "A1"));
}

TEST_F(LessonCommandsTest, CollectTellsEmptyFoldersAndMistypedNamesAndTakesATimeOfToday) {
    // 1536 * 1024 bytes print as 1.5 MiB. Anna has the folder with nothing in it, which must read
    // as an empty folder and not as a missing one, and does not count as handed in.
    WriteFile(Own("Tom") / "作业" / "big.bin", std::string(1536 * 1024, 'b'));
    fs::create_directories(Own("Anna") / "作业");
    // Tonight: the work written just now is on time.
    const Outcome o = Run({"collect", "A1", "作业", "--deadline", "23:59"});
    EXPECT_EQ(o.code, 0) << o.err;
    // The pattern leaves the time of the last change open, since the file was written just now,
    // and requires "否" in the column after it: not late.
    EXPECT_THAT(o.out, ::testing::ContainsRegex("Tom +是 +1 +1.5 MiB +[-0-9: ]+ +否"));
    EXPECT_THAT(o.out, ::testing::ContainsRegex("Anna +否 +0 +0 B +空文件夹"));
    EXPECT_THAT(o.out, HasSubstr("共 2 名学生，1 名已交。"));

    const Outcome typo = Run({"collect", "A1", "zuoye"});
    // A folder that no student has is refused as a typing mistake, and the message lists the
    // folder names that do exist.
    EXPECT_EQ(typo.code, 1);
    EXPECT_EQ(typo.out, "");
    EXPECT_THAT(typo.err, HasSubstr("没有学生有文件夹“zuoye”。学生们有的文件夹：“作业”"));
}

TEST_F(LessonCommandsTest, ACollectionOnAFullDiskExitsTwoAndSaysWhatIsMissing) {
    // The disk holds 1024 KiB and each student has 600 KiB, so the first copy fits and the second
    // cannot: 1200 KiB are needed. Tom comes first, so the failure falls on Anna. Where tmpfs
    // cannot be mounted the test is skipped.
    testing::SmallDisk disk(tmp_.path() / "small", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    WriteFile(Own("Tom") / "作业" / "a.bin", std::string(600 * 1024, 'a'));
    WriteFile(Own("Anna") / "作业" / "b.bin", std::string(600 * 1024, 'b'));
    const Outcome o = Run({"collect", "A1", "作业", "--to", (tmp_.path() / "small").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_THAT(o.err, HasSubstr("未能收取“Anna”"));
    EXPECT_THAT(o.err, HasSubstr("不完整"));
    // A failed copy must leave the student's own file whole.
    EXPECT_EQ(ReadFile(Own("Anna") / "作业" / "b.bin"), std::string(600 * 1024, 'b'));
}

// The real program killed with SIGKILL while it copies: nothing looks like
// a collection, return refuses what is there, and the next collection
// clears it away.
TEST_F(LessonCommandsTest, ACollectionKilledPartWayLooksUnfinishedAndIsNeverReturned) {
    // 3000 files of 4 KiB are about 12 MB, enough work for the parent to notice the copy before it
    // is finished.
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(Own("Tom") / "作业" / ("part" + std::to_string(i)), std::string(4096, 'x'));
    const fs::path top = tmp_.path() / "collected" / "A1";
    const pid_t child = ::fork();
    // The child drops its output and becomes the real program. If execl fails, _exit ends it at
    // once, without running the test framework's own exit code a second time.
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(ZAVU_HEADLESS_SERVER, ZAVU_HEADLESS_SERVER, "--db", db_.c_str(), "collect", "A1",
                "作业", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    fs::path underWay;
    // Waits up to 60000 * 500 microseconds, about 30 seconds, for the working folder to appear.
    // The class folder may not exist yet; with an error code the iterator is then simply empty
    // instead of throwing.
    for (int i = 0; i < 60000 && underWay.empty(); ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(top, ec)) {
            if (e.path().filename().string().starts_with(".zavu-put-p")) underWay = e.path();
        }
        if (underWay.empty()) ::usleep(500);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked after kill and waitpid, so that a failure here leaves no running child behind.
    ASSERT_FALSE(underWay.empty()) << "the collection never showed under way";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(top)) names.push_back(e.path().filename().string());
    // The working folder must be the sole entry. Had the program finished before the signal, the
    // final name would be here and the rest of the test would prove nothing.
    ASSERT_EQ(names, std::vector<std::string>{underWay.filename().string()})
        << "it finished before it was killed";
    EXPECT_FALSE(fs::exists(underWay / "summary.csv"));

    const Outcome back = Run({"return", "A1", underWay.string()});
    EXPECT_EQ(back.code, 1);
    EXPECT_THAT(back.err, HasSubstr("不是完成的收取"));
    EXPECT_FALSE(fs::exists(Own("Tom") / "批改-作业"));

    const Outcome again = Run({"collect", "A1", "作业"});
    EXPECT_EQ(again.code, 0) << again.err;
    names.clear();
    for (const auto& e : fs::directory_iterator(top)) names.push_back(e.path().filename().string());
    // One entry means that the next collection removed the abandoned folder and put its own under
    // the final name. The count below shows that it copied all 3000 files again.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], ::testing::StartsWith("作业-"));
    std::size_t copied = 0;
    for (const auto& e : fs::directory_iterator(top / names[0] / "Tom")) {
        copied += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(copied, static_cast<std::size_t>(kFiles));
}

TEST_F(LessonCommandsTest, AStudentAHandOutWouldTakeOverTheQuotaIsNamedAndTheExitIsTwo) {
    // 1K is 1024 bytes, so 1021 + 4 = 1025 is over by a single byte. Anna has no quota and still
    // gets her copy, which makes the result a partial one.
    ASSERT_EQ(Run({"student", "quota", "A1", "Tom", "1K"}).code, 0);
    WriteFile(Own("Tom") / "big.bin", std::string(1021, 'x'));  // and 4 of task.txt: 1025
    const Outcome o = Run({"handout", "A1", (Teacher() / "task.txt").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_THAT(o.err, HasSubstr("未能复制给“Tom”：会超出这名学生的配额"));
    EXPECT_THAT(o.out, HasSubstr("Anna\ttask.txt"));
    EXPECT_FALSE(fs::exists(Own("Tom") / "task.txt"));
}

TEST_F(LessonCommandsTest, TimeTableRowsMustNameClassesAndEndAfterTheyStart) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // The rows share one store and build on the first: 9:00 to 10:00 on day 2 overlaps its 8:00 to
    // 9:40 for B2, which gives a warning with exit 0, while the same hours on day 3 do not. The
    // class list may be split by the full-width comma or the plain one.
    const Case cases[] = {
        {{"timetable", "add", "2", "8:00", "9:40", "A1，B2"}, 0, ""},
        {{"timetable", "add", "2", "8:00", "9:00", "A1,C3"}, 1, "没有班级“C3”"},
        {{"timetable", "add", "2", "9:40", "8:00", "A1"}, 1, "结束时间必须晚于开始时间"},
        {{"timetable", "add", "2", "9:00", "9:00", "A1"}, 1, "结束时间必须晚于开始时间"},
        {{"timetable", "add", "2", "9:00", "10:00", "B2"}, 0, "时间重叠"},
        {{"timetable", "add", "3", "9:00", "10:00", "B2"}, 0, ""},
    };
    for (const Case& c : cases) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, c.code) << c.args[5] << " " << c.args[3];
        // A row without an expected message must leave standard error fully empty; HasSubstr of an
        // empty string would accept anything.
        if (c.err.empty()) {
            EXPECT_EQ(o.err, "") << c.args[5];
        } else {
            EXPECT_THAT(o.err, HasSubstr(c.err)) << c.args[5];
        }
    }
    // The listing shows that the refused row was not stored in part either: A1 was valid in it,
    // but C3 must not appear.
    const std::string list = Run({"timetable", "list"}).out;
    EXPECT_THAT(list, HasSubstr("A1，B2"));
    EXPECT_THAT(list, Not(HasSubstr("C3")));
}

TEST(LessonProgramTest, TheProgramPrintsResultsAndErrorsApartWithItsExitCodes) {
    TempDir tmp;
    const std::string db = "--db " + tmp.File("z.db");
    // Runs the program through the shell with standard output on the pipe and standard error in a
    // file, so the two can be checked apart. LC_ALL is emptied because it would otherwise override
    // LANG and with it the UTF-8 text.
    auto run = [&](const std::string& args, std::string* err = nullptr) {
        const std::string command =
            "env LANG=C.UTF-8 LC_ALL= " + std::string(ZAVU_HEADLESS_SERVER) + " " + db + " " +
            args + " 2>" + tmp.File("err.txt");
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int status = pclose(pipe);
        // Read after pclose, when the program has ended and the file is complete. Each run
        // overwrites it, so it holds that run's messages alone.
        if (err) *err = ReadFile(tmp.File("err.txt"));
        return std::make_pair(WEXITSTATUS(status), out);
    };
    ASSERT_EQ(run("settings set root " + tmp.File("students")).first, 0);
    ASSERT_EQ(run("class add A1").first, 0);
    WriteFile(tmp.path() / "names.txt", "Tom\n");
    ASSERT_EQ(run("student add A1 " + tmp.File("names.txt")).first, 0);
    WriteFile(tmp.path() / "t.txt", "task");

    std::string err;
    const auto done = run("handout A1 " + tmp.File("t.txt"), &err);
    EXPECT_EQ(done.first, 0);
    EXPECT_EQ(done.second, "Tom\tt.txt\n共 1 名学生，已复制给 1 名。\n");
    EXPECT_EQ(err, "");
    const auto refused = run("handout A1 " + tmp.File("nothing.txt"), &err);
    EXPECT_EQ(refused.first, 1);
    // An empty output here, together with an error naming the file, shows that the real program
    // keeps refusals off standard output, as RunAdmin does.
    EXPECT_EQ(refused.second, "");
    EXPECT_THAT(err, HasSubstr("nothing.txt"));
    EXPECT_THAT(run("--help").second, HasSubstr("collect 班级 文件夹"));
}

}  // namespace
}  // namespace zavu
