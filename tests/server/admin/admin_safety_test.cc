// The admin commands for quotas, usage, versions and restore on a real
// store file and real folders.
#include "server/admin/admin_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "server/admin/admin_cli.h"
#include "server/db/db_test_util.h"
#include "server/versions/version_store.h"
#include "support/temp_dir.h"
#include "tests/server/admin/admin_run.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Runs the admin commands against a store file and student folders in a temporary directory, then
// checks exit code, printed text and what is left on disk. The fixture builds class A1 with bob
// and ann through the same commands the tests use. Keep puts old file contents into a version
// store under a clock the test sets, and the versions and restore commands then look for them
// there. Settings and quotas are read back through a new store handle, so the checks see what
// reached the file. Refused commands are run in tables and followed by a check that nothing
// changed.
void TestWrite(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

using test::Outcome;

class AdminSafetyTest : public ::testing::Test {
  protected:
    // Times are typed and printed as local time and compared as text, so the zone is pinned to
    // UTC, and tzset makes the C library take up the new value. The class has to exist before
    // students are added to it. A failed ASSERT here keeps the test body from running on a
    // half-built store.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
        // The unnamed stream is destroyed at the semicolon, which flushes and closes the file
        // before the next command reads it. One name goes on each line.
        std::ofstream(tmp.File("names")) << "bob\nann\n";
        ASSERT_EQ(Run({"student", "add", "A1", tmp.File("names")}).code, 0);
        ASSERT_EQ(Run({"settings", "set", "root", root.string()}).code, 0);
    }
    Outcome Run(const std::vector<std::string>& args) { return test::RunAdmin(db, args); }
    // A new handle for each check, so a value is read from the store file and not from an object
    // that saw the command run.
    std::unique_ptr<TZavuDiskDb> Open() { return std::make_unique<TZavuDiskDb>(db); }
    // Keeps `content` as a version of bob's `path` at `time`; its id.
    std::string Keep(const std::string& path, const std::string& content, std::int64_t time) {
        // The clock is set first because the version is dated by it, and the tests tell versions
        // apart by these times.
        clock->unixTime = time;
        const fs::path file = root / "A1" / "bob" / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        // The store is handed a folder descriptor plus a bare file name, so the descriptor has to
        // stay open across Keep. UniqueFd closes it at the end of the scope. O_PATH is enough for
        // a folder that serves only as a starting point for lookups.
        net::UniqueFd folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY));
        const std::string id =
            versions.Keep({"A1", "bob"}, path, folder.get(), file.filename().string(),
                          VersionOp::kPut, {.days = 14, .budget = 1 << 20, .thinning = false});
        EXPECT_NE(id, "");
        // The live file goes away again, so what a later restore brings back can come only from
        // the version store. Its parent folder stays behind.
        fs::remove(file);
        return id;
    }
    // Every file below `folder` with its content.
    static std::map<std::string, std::string> Tree(const fs::path& folder) {
        // Keys are paths relative to the folder, with subfolders as in "sub/b.txt", so trees at
        // different places compare equal when names and contents match. Folders themselves leave
        // no entry.
        std::map<std::string, std::string> tree;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                tree[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
        return tree;
    }

    // Members are built in this order: the paths need tmp, and versions needs both tmp and clock.
    // Destruction runs backwards, so the directory outlives everything that points into it.
    TempDir tmp;
    const std::string db = tmp.File("zavuDisk.db");
    const fs::path root = tmp.path() / "students";
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    // Shares the fixture's clock, so setting unixTime in Keep dates the next version. SetUp sets
    // no versions path, so the commands are expected to find this folder, next to the student
    // root, on their own.
    VersionStore versions{(tmp.path() / "versions").string(), clock};
};

TEST_F(AdminSafetyTest, QuotasInBinaryUnits) {
    EXPECT_EQ(Run({"class", "quota", "A1", "500M"}).code, 0);
    EXPECT_EQ(Run({"student", "quota", "A1", "bob", "2G"}).code, 0);
    // A student's own quota goes before the class's: bob gets 2G = 2 * 2^30 bytes, ann falls back
    // to 500M = 500 * 2^20. Clearing bob's brings him back to the class value, and clearing that
    // leaves no quota at all. The LL keeps the shift by 30 out of int, where 2 << 30 does not fit.
    EXPECT_EQ(Open()->QuotaOf("A1", "bob"), 2LL << 30);
    EXPECT_EQ(Open()->QuotaOf("A1", "ann"), 500LL << 20);
    EXPECT_EQ(Run({"student", "quota", "A1", "bob", "none"}).code, 0);
    EXPECT_EQ(Open()->QuotaOf("A1", "bob"), 500LL << 20);
    EXPECT_EQ(Run({"class", "quota", "A1", "none"}).code, 0);
    EXPECT_EQ(Open()->QuotaOf("A1", "bob"), std::nullopt);

    struct Case {
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"class", "quota", "A1", "5X"}, 1},
        {{"class", "quota", "A1", "-1M"}, 1},
        {{"class", "quota", "A1"}, 1},
        {{"class", "quota", "B9", "1G"}, 1},
        {{"student", "quota", "A1", "eve", "1G"}, 1},
        {{"student", "quota", "A1", "bob", "1 G"}, 1},
    };
    // Both quotas are cleared by now, so a refused command that stored something all the same
    // would show up in the check after the loop.
    for (const auto& c : refused) {
        Outcome o = Run(c.args);
        EXPECT_EQ(o.code, c.code) << c.args.back();
        EXPECT_FALSE(o.err.empty());
    }
    EXPECT_EQ(Open()->QuotaOf("A1", "bob"), std::nullopt);  // nothing stored
}

TEST_F(AdminSafetyTest, UsageShowsUseAndQuotaPerStudent) {
    // Two files of 1536 bytes, one of them in a subfolder, add up to 3072 bytes = 3.0 KiB, so the
    // count has to go below the top folder.
    TestWrite(root / "A1/bob/a.bin", std::string(1536, 'x'));
    TestWrite(root / "A1/bob/d/b.bin", std::string(1536, 'x'));
    ASSERT_EQ(Run({"class", "quota", "A1", "2K"}).code, 0);
    ASSERT_EQ(Run({"student", "quota", "A1", "ann", "1M"}).code, 0);
    Outcome o = Run({"student", "usage", "A1"});
    EXPECT_EQ(o.code, 0) << o.err;
    // Bob falls under the class quota of 2K and is over it, so his line goes on after the quota
    // with another field. Ann has her own 1M and is below it, so hers ends there.
    EXPECT_NE(o.out.find("bob\t3.0 KiB\t2.0 KiB\t"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ann\t0 B\t1.0 MiB\n"), std::string::npos) << o.out;
}

TEST_F(AdminSafetyTest, VersionsListNewestFirstWithIdsWordsAndUnits) {
    // Kept oldest first, while the list is expected newest first. The sizes cover both forms of
    // the unit: 3 and 1 stay in bytes, 1536 becomes 1.5 KiB.
    const std::string one = Keep("w/essay.txt", "one", 1704196800);  // 2024-01-02 12:00:00
    const std::string two = Keep("w/essay.txt", std::string(1536, 't'), 1704200400);  // 13:00
    const std::string notes = Keep("notes.txt", "n", 1704204000);                     // 14:00:00
    Outcome list = Run({"versions", "A1", "bob"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, notes + "\t2024-01-02 14:00:00\t已覆盖\t1 B\tnotes.txt\n" + two +
                            "\t2024-01-02 13:00:00\t已覆盖\t1.5 KiB\tw/essay.txt\n" + one +
                            "\t2024-01-02 12:00:00\t已覆盖\t3 B\tw/essay.txt\n");
    // One file, every file below a folder, and a name that would forge a line.
    EXPECT_EQ(Run({"versions", "A1", "bob", "./notes.txt"}).out,
              notes + "\t2024-01-02 14:00:00\t已覆盖\t1 B\tnotes.txt\n");
    // In the full list the two essay versions are the last lines, so the text from the id of the
    // newer one to the end is just what folder "w" should give.
    EXPECT_EQ(Run({"versions", "A1", "bob", "w"}).out, list.out.substr(list.out.find(two)));
    // The argument carries the raw tab and newline and still finds the version. In the printed
    // path each of them becomes "?", so one version stays one line with five fields.
    const std::string forged = Keep("x\tforged\nline", "f", 1704204001);
    EXPECT_EQ(Run({"versions", "A1", "bob", "x\tforged\nline"}).out,
              forged + "\t2024-01-02 14:00:01\t已覆盖\t1 B\tx?forged?line\n");
    // A student without versions is told so.
    EXPECT_EQ(Run({"versions", "A1", "ann"}).out, "没有保留的版本\n");

    // Mistyped class, student or path: exit 1 with the reason.
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"versions", "NOPE", "bob"}, "没有班级“NOPE”"},
        {{"versions", "A1", "eve"}, "没有学生“eve”"},
        {{"versions", "A1", "bob", "w/essay.tx"}, "“w/essay.tx”没有保留的版本"},
        {{"versions", "A1", "bob", "wx"}, "“wx”没有保留的版本"},
    };
    // Two rows are near misses: "w/essay.tx" is the beginning of a kept path, and "wx" begins with
    // the name of the kept folder "w". Neither may match, so paths are compared by whole names.
    for (const auto& c : refused) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, 1) << c.args[1] << c.args[2];
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    }
}

TEST_F(AdminSafetyTest, RestoreReachesEveryVersionAndOverwritesNothing) {
    // Two saves in one minute, a third later.
    const std::string first = Keep("w/essay.txt", "one", 1704196810);   // 12:00:10
    const std::string second = Keep("w/essay.txt", "two", 1704196840);  // 12:00:40
    Keep("w/essay.txt", "three", 1704200400);                           // 13:00:00

    // The folder goes as well, so the restore has to create it again. With the name free, the
    // newest version comes back as essay.txt.
    fs::remove_all(root / "A1/bob/w");
    EXPECT_EQ(Run({"restore", "A1", "bob", "w/essay.txt"}).code, 0);
    EXPECT_EQ(ReadFile(root / "A1/bob/w/essay.txt"), "three");
    struct Case {
        // The rows depend on their order: every restore without --as takes the next free number,
        // from (2) to (5). The saves were at 12:00:10 and 12:00:40, so 12:00:39 reaches only
        // "one", while 12:00:40 already includes "two".
        std::vector<std::string> how;
        const char* file;
        const char* content;
    } cases[] = {
        {{"--time", "2024-01-02 12:00"}, "essay (2).txt", "two"},  // a minute: its last second
        {{"--time", "2024-01-02 12:00:39"}, "essay (3).txt", "one"},
        {{"--time", "2024-01-02 12:00:40"}, "essay (4).txt", "two"},
        {{"--id", first}, "essay (5).txt", "one"},
        {{"--id", second, "--as", "old.txt"}, "old.txt", "two"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"restore", "A1", "bob", "w/essay.txt"};
        args.insert(args.end(), c.how.begin(), c.how.end());
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 0) << c.how[1] << o.err;
        EXPECT_EQ(ReadFile(root / "A1/bob/w" / c.file), c.content) << c.how[1];
    }
    EXPECT_EQ(ReadFile(root / "A1/bob/w/essay.txt"), "three");

    struct Refused {
        // The first two rows sit just before the oldest save at 12:00:10: minute 11:59 ends at
        // 11:59:59, and 12:00:09 is one second short. Later rows use times that do not exist, such
        // as second 60 and 30 February, and give --id and --time together.
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "2024-01-02 11:59"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "2024-01-02 12:00:09"}, 1},
        {{"restore", "A1", "bob", "missing.txt"}, 1},
        {{"restore", "A1", "bob", "../ann/x"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--as", "a/b"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--id", "000000000001-1-put"}, 1},
        {{"restore", "A1", "bob", "notes.txt", "--id", first}, 1},  // another file's
        {{"restore", "NOPE", "bob", "w/essay.txt"}, 1},
        {{"restore", "A1", "eve", "w/essay.txt"}, 1},
        {{"restore", "A1", "..", "w/essay.txt"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "yesterday"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "2024-01-02 12:00:60"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "2024-02-30 12:00"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--id", first, "--time", "2024-01-02 12:00"}, 1},
        {{"versions", "A1"}, 1},
    };
    // Taken after the successful restores, so the comparison at the end covers their files too,
    // and any file a refused command added, changed or removed would show.
    const auto before = Tree(root);
    for (const auto& c : refused) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, c.code) << ::testing::PrintToString(c.args);
        EXPECT_FALSE(o.err.empty()) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(Tree(root), before);
}

TEST_F(AdminSafetyTest, AFolderComesBackAsItWasUnderAFreeName) {
    Keep("w/a.txt", "a1", 1704196800);      // 12:00:00
    Keep("w/sub/b.txt", "b1", 1704196900);  // 12:01:40
    Keep("w/a.txt", "a2", 1704200400);      // 13:00:00
    Keep("w/later.txt", "l", 1704204000);   // 14:00:00
    Keep("wx/other.txt", "o", 1704196800);  // beside it, not in it
    // A live file in "w" keeps that name taken, so the restored folder has to go to "w (2)", and
    // its content shows whether the restore touched it.
    TestWrite(root / "A1/bob/w/a.txt", "today's");

    Outcome o = Run({"restore", "A1", "bob", "w", "--time", "2024-01-02 12:30:00"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("“w (2)”"), std::string::npos) << o.out;
    // At 12:30 the newest a.txt is "a1" from 12:00, and b.txt dates from 12:01:40. The second
    // a.txt and later.txt came afterwards, so they are absent.
    EXPECT_EQ(Tree(root / "A1/bob/w (2)"),
              (std::map<std::string, std::string>{{"a.txt", "a1"}, {"sub/b.txt", "b1"}}));
    EXPECT_EQ(ReadFile(root / "A1/bob/w/a.txt"), "today's");

    // Without a time: every file's newest version; under a name given.
    o = Run({"restore", "A1", "bob", "w", "--as", "yesterday"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(Tree(root / "A1/bob/yesterday"),
              (std::map<std::string, std::string>{
                  {"a.txt", "a2"}, {"sub/b.txt", "b1"}, {"later.txt", "l"}}));
    // A folder of which nothing was kept by then.
    o = Run({"restore", "A1", "bob", "w", "--time", "2024-01-02 11:00"});
    EXPECT_EQ(o.code, 1);
    // With "w" and "w (2)" taken, "w (3)" would be the next free name. A refused restore must not
    // leave it behind, not even empty.
    EXPECT_FALSE(fs::exists(root / "A1/bob/w (3)"));
}

TEST_F(AdminSafetyTest, SettingsRefuseAVersionsFolderTheStudentsReach) {
    // The public folder has to be set first, or the path below it in the next list would have
    // nothing to collide with. The relative "students" must be resolved to the student root to be
    // refused, also when written with a detour through "..".
    ASSERT_EQ(Run({"settings", "set", "public", (tmp.path() / "pub").string()}).code, 0);
    for (const std::string& bad : std::vector<std::string>{
             "students", (tmp.path() / "pub/v").string(), "students/../students"})
        EXPECT_EQ(Run({"settings", "set", "versions-path", bad}).code, 1) << bad;
    EXPECT_EQ(Open()->Safety().versionsPath, "");
    EXPECT_EQ(Run({"settings", "set", "versions-path", "kept"}).code, 0);
    EXPECT_EQ(Run({"settings", "set", "keep-days", "30"}).code, 0);
    EXPECT_EQ(Run({"settings", "set", "keep-budget", "2G"}).code, 0);
    EXPECT_EQ(Run({"settings", "set", "free-space-percent", "5"}).code, 0);
    for (const char* bad : {"-1", "x", "101"})
        EXPECT_EQ(Run({"settings", "set", "free-space-percent", bad}).code, 1) << bad;
    EXPECT_TRUE(Open()->Safety().keepThinning);  // on unless switched off
    EXPECT_EQ(Run({"settings", "set", "keep-thinning", "off"}).code, 0);
    for (const char* bad : {"no", "", "OFF"})
        EXPECT_EQ(Run({"settings", "set", "keep-thinning", bad}).code, 1) << bad;
    // The bad values were tried after the good ones, so 5 and "off" also show that a refusal
    // leaves the earlier setting in place.
    const auto s = Open()->Safety();
    EXPECT_EQ(s.versionsPath, "kept");
    EXPECT_EQ(s.keepDays, 30);
    EXPECT_EQ(s.keepBudget, 2LL << 30);
    EXPECT_EQ(s.freeSpacePercent, 5);
    EXPECT_FALSE(s.keepThinning);
}

}  // namespace
}  // namespace zavu
