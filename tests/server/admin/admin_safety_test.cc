// The admin commands for quotas, usage, versions and restore on a real
// store file and real folders.
#include "server/admin/admin_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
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

void TestWrite(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

using test::Outcome;

class AdminSafetyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ASSERT_EQ(Run({"class", "add", "A1"}).code, 0);
        std::ofstream(tmp.File("names")) << "bob\nann\n";
        ASSERT_EQ(Run({"student", "add", "A1", tmp.File("names")}).code, 0);
        ASSERT_EQ(Run({"settings", "set", "root", root.string()}).code, 0);
    }
    Outcome Run(const std::vector<std::string>& args) { return test::RunAdmin(db, args); }
    std::unique_ptr<TZavuDiskDb> Open() { return std::make_unique<TZavuDiskDb>(db); }
    // Keeps `content` as a version of bob's `path` at `time`.
    void Keep(const std::string& path, const std::string& content, std::int64_t time) {
        clock->unixTime = time;
        const fs::path file = root / "A1" / "bob" / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        net::UniqueFd folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY));
        ASSERT_NE(versions.Keep({"A1", "bob"}, path, folder.get(), file.filename().string(),
                                VersionOp::kPut, {14, 1 << 20}),
                  "");
        fs::remove(file);
    }

    TempDir tmp;
    const std::string db = tmp.File("zavuDisk.db");
    const fs::path root = tmp.path() / "students";
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    VersionStore versions{(tmp.path() / "versions").string(), clock};
};

TEST_F(AdminSafetyTest, QuotasInBinaryUnits) {
    EXPECT_EQ(Run({"class", "quota", "A1", "500M"}).code, 0);
    EXPECT_EQ(Run({"student", "quota", "A1", "bob", "2G"}).code, 0);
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
    for (const auto& c : refused) {
        Outcome o = Run(c.args);
        EXPECT_EQ(o.code, c.code) << c.args.back();
        EXPECT_FALSE(o.err.empty());
    }
    EXPECT_EQ(Open()->QuotaOf("A1", "bob"), std::nullopt);  // nothing stored
}

TEST_F(AdminSafetyTest, UsageShowsUseAndQuotaPerStudent) {
    TestWrite(root / "A1/bob/a.bin", std::string(1536, 'x'));
    TestWrite(root / "A1/bob/d/b.bin", std::string(1536, 'x'));
    ASSERT_EQ(Run({"class", "quota", "A1", "2K"}).code, 0);
    ASSERT_EQ(Run({"student", "quota", "A1", "ann", "1M"}).code, 0);
    Outcome o = Run({"student", "usage", "A1"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("bob\t3.0 KiB\t2.0 KiB\t"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ann\t0 B\t1.0 MiB\n"), std::string::npos) << o.out;
}

TEST_F(AdminSafetyTest, VersionsListAndRestoreWithoutOverwriting) {
    Keep("w/essay.txt", "one", 1704196800);  // 2024-01-02 12:00:00
    Keep("w/essay.txt", "two", 1704200400);  // 13:00:00
    Keep("notes.txt", "n", 1704204000);      // 14:00:00
    Outcome list = Run({"versions", "A1", "bob"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out,
              "w/essay.txt\t2024-01-02 12:00:00\tput\t3\n"
              "w/essay.txt\t2024-01-02 13:00:00\tput\t3\n"
              "notes.txt\t2024-01-02 14:00:00\tput\t1\n");
    Keep("x\tforged\nline", "f", 1704204001);
    EXPECT_EQ(Run({"versions", "A1", "bob", "x\tforged\nline"}).out,
              "x?forged?line\t2024-01-02 14:00:01\tput\t1\n");
    EXPECT_EQ(Run({"versions", "A1", "bob", "./notes.txt"}).out,
              "notes.txt\t2024-01-02 14:00:00\tput\t1\n");

    fs::remove_all(root / "A1/bob/w");
    EXPECT_EQ(Run({"restore", "A1", "bob", "w/essay.txt"}).code, 0);
    EXPECT_EQ(ReadFile(root / "A1/bob/w/essay.txt"), "two");
    EXPECT_EQ(Run({"restore", "A1", "bob", "w/essay.txt", "--time", "2024-01-02 12:59"}).code, 0);
    EXPECT_EQ(ReadFile(root / "A1/bob/w/essay (2).txt"), "one");
    EXPECT_EQ(ReadFile(root / "A1/bob/w/essay.txt"), "two");
    EXPECT_EQ(Run({"restore", "A1", "bob", "w/essay.txt", "--as", "old.txt", "--time",
                   "2024-01-02 13:00"})
                  .code,
              0);
    EXPECT_EQ(ReadFile(root / "A1/bob/w/old.txt"), "two");

    struct Case {
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "2024-01-02 11:59"}, 1},
        {{"restore", "A1", "bob", "missing.txt"}, 1},
        {{"restore", "A1", "bob", "../ann/x"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--as", "a/b"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time", "yesterday"}, 1},
        {{"restore", "A1", "bob", "w/essay.txt", "--time"}, 1},
        {{"restore", "A1", "..", "w/essay.txt"}, 1},
        {{"versions", "A1"}, 1},
    };
    for (const auto& c : refused) EXPECT_EQ(Run(c.args).code, c.code) << c.args.back();
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "A1/bob/w"), fs::directory_iterator()),
              3);
}

TEST_F(AdminSafetyTest, SettingsRefuseAVersionsFolderTheStudentsReach) {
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
    const auto s = Open()->Safety();
    EXPECT_EQ(s.versionsPath, "kept");
    EXPECT_EQ(s.keepDays, 30);
    EXPECT_EQ(s.keepBudget, 2LL << 30);
    EXPECT_EQ(s.freeSpacePercent, 5);
    EXPECT_FALSE(s.keepThinning);
}

}  // namespace
}  // namespace zavu
