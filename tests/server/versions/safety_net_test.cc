// The safety net in the running server, over real loopback TCP on a real
// store: versions kept by PUT, DELETE and MOVE out of the students' reach,
// the quota and the disk reserve refusing uploads (and nothing else), and
// LASTERR saying why.
#include "server/versions/safety_net.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "server/db/db_test_util.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using test::TestServer;
using Lines = std::vector<std::string>;

class SafetyNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7A", "wang", "pw2");
        SafetyNet::Options options;
        options.clock = clock;
        options.freeSpace = [this](int) {
            return std::optional<FreeSpace>(FreeSpace{freePercent.load() * 1000, 100000});
        };
        srv.server().Safety().SetOptions(options);
        ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    }
    // True when the upload was stored (orderly close), false on a reset.
    bool Put(const std::string& name, const std::string& data) {
        return !test::SendEndsWithReset(
            srv.port(), "PUT " + z + "\\" + name + "\r\n" + test::StreamFrame(data), {}, 3000);
    }
    bool Done(const std::string& line) {
        return !test::SendEndsWithReset(srv.port(), line + "\r\n", {}, 3000);
    }
    std::string Local(const std::string& name) {
        return srv.LocalStudentFolder("7A", "li") + "/" + name;
    }
    // op path:content of li's versions, oldest first.
    Lines Kept() {
        VersionStore store(srv.dir() + "/versions", clock);
        Lines kept;
        for (const Version& v : store.List({"7A", "li"})) {
            auto fd = store.OpenContent({"7A", "li"}, v);
            std::string content(static_cast<std::size_t>(v.size), '\0');
            EXPECT_EQ(::pread(fd.get(), content.data(), content.size(), 0), v.size);
            kept.push_back(v.op + " " + v.path + ":" + content);
        }
        return kept;
    }
    std::string LastErr() { return srv.Lines("LASTERR")->at(0); }

    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    TestServer srv{test::StoreOptions(clock, /*pauseTimeTable=*/true)};
    const std::string z = srv.StudentFolder("7A", "li");
    std::atomic<std::uint64_t> freePercent{50};
};

TEST_F(SafetyNetTest, ReplacedAndRemovedFilesAreKeptOutsideTheStudentsFolder) {
    srv.store().SetSafetyValue("KeepThinning", "off");  // each change of one minute
    ASSERT_TRUE(Put("a.txt", "v1"));
    EXPECT_EQ(Kept(), Lines{});  // a new file replaces nothing
    ASSERT_TRUE(Put("a.txt", "v2"));
    TestServer::WriteFile(Local("sub/b.txt"), "b1");
    ASSERT_TRUE(Done("MOVE " + z + "\\sub\\b.txt|" + z + "\\a.txt"));
    ASSERT_TRUE(Done("MKDIR " + z + "\\empty"));
    ASSERT_TRUE(Done("DELETE " + z + "\\empty"));
    ASSERT_TRUE(Done("DELETE " + z + "\\a.txt"));
    EXPECT_FALSE(Done("DELETE " + z + "\\a.txt"));
    EXPECT_EQ(Kept(), (Lines{"put a.txt:v1", "move a.txt:v2", "delete a.txt:b1"}));
    // Nothing of them shows to the student, nor to another one.
    EXPECT_EQ(test::ListingNames(test::Command(srv.port(), "LIST " + z + "\\*")), (Lines{"sub"}));
    EXPECT_EQ(test::Command(srv.port(), "LIST " + z + "\\..\\..\\..\\versions\\*"),
              std::string(4, '\0'));
    // Another student's versions are their own.
    ASSERT_EQ(srv.Login("7A", "wang", "pw2", "127.0.0.2")->size(), 7u);
    TestServer::WriteFile(srv.LocalStudentFolder("7A", "wang") + "/a.txt", "w");
    ASSERT_FALSE(test::SendEndsWithReset(
        srv.port(),
        "PUT " + srv.StudentFolder("7A", "wang") + "\\a.txt\r\n" + test::StreamFrame("w2"),
        "127.0.0.2", 3000));
    EXPECT_EQ(Kept().size(), 3u);
}

TEST_F(SafetyNetTest, QuotaRefusesAnUploadAndKeepsTheOldContent) {
    TestServer::WriteFile(Local("a.txt"), "aaaa");
    // Set by another process, as the admin command does: the next upload sees it.
    TZavuDiskDb other(srv.dbFile());
    other.SetClassQuota("7A", 10);
    EXPECT_FALSE(Put("b.txt", "bbbbbbb"));  // 4 + 7 > 10
    EXPECT_EQ(LastErr(), "quota");
    EXPECT_FALSE(fs::exists(Local("b.txt")));
    EXPECT_FALSE(Put("a.txt", "aaaaaaaaaaa"));  // 11 > 10
    EXPECT_EQ(TestServer::ReadFile(Local("a.txt")), "aaaa");
    EXPECT_EQ(Kept(), Lines{});               // a refused upload keeps no version
    ASSERT_TRUE(Put("a.txt", "aaaaaaaaaa"));  // replacing: 10 fits
    EXPECT_EQ(LastErr(), "none");
    // At the quota now (the kept "aaaa" lies outside): one byte more is too much.
    EXPECT_FALSE(Put("c.txt", "c"));
    // The student's own quota comes first; none removes it again.
    other.SetStudentQuota("7A", "li", 20);
    EXPECT_TRUE(Put("c.txt", "c"));
    other.SetStudentQuota("7A", "li", std::nullopt);
    EXPECT_FALSE(Put("d.txt", "d"));
    other.SetClassQuota("7A", std::nullopt);
    EXPECT_TRUE(Put("d.txt", "d"));
    // Another student's address has its own note.
    EXPECT_EQ(srv.Lines("LASTERR", "127.0.0.9"), Lines{"none"});
}

TEST_F(SafetyNetTest, AQuotaBelowUseDeletesNothingAndRefusesUntilUnder) {
    TestServer::WriteFile(Local("big.bin"), std::string(100, 'x'));
    TestServer::WriteFile(Local("sub/small.txt"), "s");
    srv.store().SetStudentQuota("7A", "li", 50);
    EXPECT_FALSE(Put("one.txt", "1"));
    EXPECT_FALSE(Put("sub/small.txt", ""));  // smaller, still over
    EXPECT_EQ(TestServer::ReadFile(Local("big.bin"))->size(), 100u);
    EXPECT_EQ(TestServer::ReadFile(Local("sub/small.txt")), "s");
    // A full quota never stops a login, a listing or a read.
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    EXPECT_EQ(test::ListingNames(test::Command(srv.port(), "LIST " + z + "\\*")),
              (Lines{"big.bin", "sub"}));
    EXPECT_EQ(test::FrameData(test::Command(srv.port(), "GET " + z + "\\sub\\small.txt")), "s");
    ASSERT_TRUE(Done("DELETE " + z + "\\big.bin"));
    EXPECT_TRUE(Put("one.txt", "1"));
}

TEST_F(SafetyNetTest, TheDiskReserveRefusesUploadsOnly) {
    TestServer::WriteFile(Local("a.txt"), "old");
    for (std::uint64_t percent : {0u, 1u}) {
        freePercent = percent;
        EXPECT_FALSE(Put("a.txt", "new")) << percent;
        EXPECT_EQ(LastErr(), "space");
    }
    EXPECT_EQ(TestServer::ReadFile(Local("a.txt")), "old");
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    EXPECT_EQ(test::FrameData(test::Command(srv.port(), "GET " + z + "\\a.txt")), "old");
    EXPECT_TRUE(Done("MKDIR " + z + "\\d"));
    freePercent = 2;  // exactly the reserve is enough
    EXPECT_TRUE(Put("a.txt", "new"));
    EXPECT_EQ(LastErr(), "none");
    // A refusal for another reason reads none.
    freePercent = 1;
    EXPECT_FALSE(Put("a.txt", "x"));
    EXPECT_FALSE(Put("missing\\a.txt", "x"));
    EXPECT_EQ(LastErr(), "none");
    // The reserve is a setting.
    srv.store().SetSafetyValue("FreeSpacePercent", "0");
    EXPECT_TRUE(Put("a.txt", "x"));
}

TEST_F(SafetyNetTest, AVersionsFolderInsideTheStudentRootKeepsNothing) {
    TestServer::WriteFile(Local("a.txt"), "old");
    srv.store().SetSafetyValue("VersionsPath", "students/7A");
    ASSERT_TRUE(Put("a.txt", "new"));  // the upload itself goes on
    EXPECT_EQ(test::ListingNames(test::Command(srv.port(), "LIST " + z + "\\*")), (Lines{"a.txt"}));
    EXPECT_FALSE(fs::exists(srv.rootPath() + "/7A/7A"));
    EXPECT_FALSE(fs::exists(srv.dir() + "/versions"));
}

// On a small real disk: one student deleting what they upload, again and
// again, keeps versions within their budget (the quota) and never below the
// disk's reserve, and another student loses nothing.
TEST(SafetyNetDiskTest, VersionsStayWithinTheBudgetAndAboveTheReserve) {
    testing::TempDir tmp;
    testing::SmallDisk disk(tmp.path() / "disk", "24m");
    ASSERT_TRUE(disk.mounted());
    auto options = test::StoreOptions(nullptr, /*pauseTimeTable=*/true);
    options.parent = (tmp.path() / "disk").string();
    TestServer srv(options);
    for (const char* name : {"li", "wang", "zhao"}) srv.AddStudent("7A", name, "pw");
    srv.store().SetStudentQuota("7A", "li", 1 << 20);
    srv.store().SetSafetyValue("FreeSpacePercent", "25");
    const std::string work(2 << 20, 'w');
    TestServer::WriteFile(srv.LocalStudentFolder("7A", "wang") + "/work.bin", work);
    struct statvfs fsInfo {};
    ASSERT_EQ(::statvfs(srv.rootPath().c_str(), &fsInfo), 0);
    const std::uint64_t reserve = fsInfo.f_blocks * fsInfo.f_frsize / 4;
    auto freeBytes = [&] {
        ::statvfs(srv.rootPath().c_str(), &fsInfo);
        return static_cast<std::uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    };
    auto versionBytes = [&](const std::string& name) {
        std::int64_t total = 0;
        for (const Version& v : VersionStore(srv.dir() + "/versions", {}).List({"7A", name}))
            total += v.size;
        return total;
    };
    // Uploads `data` as `name` and deletes it; whether the upload was stored.
    auto putAndDelete = [&](const std::string& student, const std::string& name,
                            const std::string& data) {
        const std::string z = srv.StudentFolder("7A", student);
        bool stored = !test::SendEndsWithReset(
            srv.port(), "PUT " + z + "\\" + name + "\r\n" + test::StreamFrame(data), {}, 10000);
        if (stored)
            stored = !test::SendEndsWithReset(srv.port(), "DELETE " + z + "\\" + name + "\r\n", {},
                                              10000);
        return stored;
    };

    // 40 x 900 KiB is more than the whole disk.
    ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(putAndDelete("li", "f" + std::to_string(i) + ".bin",
                                 std::string(900 << 10, static_cast<char>('a' + i % 26))))
            << i;
        ASSERT_LE(versionBytes("li"), 1 << 20) << i;
    }
    // The newest stays; older ones went for it.
    auto kept = VersionStore(srv.dir() + "/versions", {}).List({"7A", "li"});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "f39.bin");

    // A disk already below its reserve (the teacher's own files): a
    // student's DELETE frees its space, first by the student's oldest
    // versions, else by keeping nothing.
    ASSERT_EQ(srv.Login("7A", "zhao", "pw")->size(), 7u);
    const std::string z = srv.StudentFolder("7A", "zhao");
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ASSERT_FALSE(test::SendEndsWithReset(
            srv.port(),
            "PUT " + z + "\\" + name + "\r\n" + test::StreamFrame(std::string(900 << 10, *name)),
            {}, 10000));
    const std::string filler = srv.dir() + "/teacher.bin";
    auto fillBelowReserve = [&] {
        std::filesystem::resize_file(filler, 0);
        const std::uint64_t size = freeBytes() - reserve + (100 << 10);
        std::ofstream(filler, std::ios::binary) << std::string(size, 't');
        ASSERT_LT(freeBytes(), reserve);
    };
    auto remove = [&](const std::string& name) {
        return !test::SendEndsWithReset(srv.port(), "DELETE " + z + "\\" + name + "\r\n", {},
                                        10000);
    };
    std::ofstream(filler).flush();
    fillBelowReserve();
    ASSERT_TRUE(remove("a.bin"));
    EXPECT_GE(freeBytes(), reserve);
    EXPECT_EQ(versionBytes("zhao"), 0);
    std::filesystem::resize_file(filler, 0);
    ASSERT_TRUE(remove("b.bin"));  // room enough: kept
    EXPECT_EQ(versionBytes("zhao"), 900 << 10);
    fillBelowReserve();
    ASSERT_TRUE(remove("c.bin"));
    EXPECT_GE(freeBytes(), reserve);
    auto zhao = VersionStore(srv.dir() + "/versions", {}).List({"7A", "zhao"});
    ASSERT_EQ(zhao.size(), 1u);
    EXPECT_EQ(zhao[0].path, "c.bin");
    // Nothing of the others went.
    EXPECT_EQ(TestServer::ReadFile(srv.LocalStudentFolder("7A", "wang") + "/work.bin"), work);
    EXPECT_EQ(kept[0].id, VersionStore(srv.dir() + "/versions", {}).List({"7A", "li"}).at(0).id);
}

}  // namespace
}  // namespace zavu
