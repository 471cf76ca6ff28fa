// What one student can hold of the server's disk, against the running
// server over real loopback TCP on a real store: the server's temporary
// names are refused in every path, files at any depth count against the
// quota, an upload is held to the quota and to the disk's reserve as its
// bytes arrive and is cut at once, and a trickle is ended; nothing of
// another student is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server/net/quota.h"
#include "server/net/temp_names.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using test::TestServer;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1 << 20;
const std::string kUntilClose("\xff\xff\xff\xff", 4);

class UploadLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7A", "wang", "pw2");
        ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
        ASSERT_EQ(srv.Login("7A", "wang", "pw2", kWang)->size(), 7u);
    }
    // True when stored (orderly close), false on a reset.
    bool Put(const std::string& path, const std::string& data, const std::string& source = {}) {
        return !test::SendEndsWithReset(
            srv.port(), "PUT " + path + "\r\n" + test::StreamFrame(data), source, 10000);
    }
    bool Done(const std::string& line) {
        return !test::SendEndsWithReset(srv.port(), line + "\r\n", {}, 3000);
    }
    // A PUT whose frame runs until the peer closes, its data not sent yet.
    net::UniqueFd StartPut(const std::string& path, const std::string& source = {}) {
        auto fd = test::Connect(srv.port(), source);
        std::string head = "PUT " + path + "\r\n" + kUntilClose;
        EXPECT_TRUE(net::WriteAll(fd.get(), head.data(), head.size()));
        return fd;
    }
    // Sends `data` and keeps the connection open: true when the server cut
    // it (a reset) within `ms` after the last byte, or while it went out.
    static bool CutWhileOpen(int fd, const std::string& data, int ms = 5000) {
        if (!net::WriteAll(fd, data.data(), data.size(), 20000))
            return errno == ECONNRESET || errno == EPIPE;
        return test::EndsWithReset(fd, ms);
    }
    // Sends a byte every `everyMs` until the server ends the upload; how long
    // that took, or nullopt when it was still open after `limitMs`.
    static std::optional<Clock::duration> TrickleUntilCut(int fd, int everyMs, int limitMs) {
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
            if (!net::WriteAll(fd, "x", 1, 1000)) return Clock::now() - start;
            struct pollfd p {
                fd, POLLIN, 0
            };
            if (::poll(&p, 1, everyMs) > 0) return Clock::now() - start;
        }
        return std::nullopt;
    }
    std::string LastErr(const std::string& source = {}) {
        return srv.Lines("LASTERR", source)->at(0);
    }
    std::string Local(const std::string& name) {
        return srv.LocalStudentFolder("7A", "li") + "/" + name;
    }

    const std::string kWang = "127.0.0.2";
    TestServer srv{test::StoreOptions(nullptr, /*pauseTimeTable=*/true)};
    const std::string z = srv.StudentFolder("7A", "li");
    const std::string w = srv.StudentFolder("7A", "wang");
};

TEST_F(UploadLimitsTest, TheServersTemporaryPrefixIsRefusedLikeAnInvalidName) {
    srv.store().SetStudentQuota("7A", "li", kMiB);
    TestServer::WriteFile(Local("a.txt"), "a");
    fs::create_directories(Local(".zavu-put-x"));  // left from before: nothing goes in
    const std::string frame = test::StreamFrame(std::string(900 << 10, 'q'));
    for (const std::string& line : {
             "PUT " + z + "\\.zavu-put-x\\a.bin\r\n" + frame,
             "PUT " + z + "\\.zavu-put-notes.txt\r\n" + frame,
             "PUT " + z + "\\.zavu-put-0a1b-3\r\n" + frame,
             "PUTATTR " + z + "\\.zavu-put-n.txt 0644 -\r\n" + frame,
             "MKDIR " + z + "\\.zavu-put-d\r\n",
             "MKDIR " + z + "\\sub\\.zavu-put-d\\e\r\n",
             "MOVE " + z + "\\a.txt|" + z + "\\.zavu-put-a.txt\r\n",
             "SETATTR " + z + "\\.zavu-put-x 0700 -\r\n",
         }) {
        EXPECT_TRUE(test::SendEndsWithReset(srv.port(), line, {}, 5000)) << line.substr(0, 60);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(srv.LocalStudentFolder("7A", "li")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Lines{".zavu-put-x", "a.txt"}));
    EXPECT_EQ(TestServer::ReadFile(Local("a.txt")), "a");
}

TEST_F(UploadLimitsTest, FilesAtAnyDepthCountAgainstTheQuota) {
    srv.store().SetStudentQuota("7A", "li", kMiB);
    std::string deep = z;
    for (int i = 0; i < 129; ++i) deep += "\\d";
    ASSERT_TRUE(Done("MKDIR " + deep));
    const std::string part(900 << 10, 'p');
    EXPECT_TRUE(Put(deep + "\\1.bin", part));
    EXPECT_FALSE(Put(deep + "\\2.bin", part));
    EXPECT_EQ(LastErr(), "quota");
    EXPECT_FALSE(Put(z + "\\top.bin", part));
    EXPECT_EQ(srv.Lines("SPACE")->at(0),
              "own " + std::to_string(kMiB) + " " + std::to_string(kMiB - (900 << 10)));
}

TEST(QuotaUsageTest, CountsEveryLevelOfAChainDeeperThanPathsGo) {
    testing::TempDir dir;
    net::UniqueFd top(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    net::UniqueFd at(::dup(top.get()));
    constexpr int kDepth = 1200;  // well past PATH_MAX and the open levels
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(at.get(), "level", 0700), 0);
        if (i % 400 == 399) {
            net::UniqueFd f(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_EQ(::ftruncate(f.get(), 1000), 0);
        }
        at.reset(::openat(at.get(), "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at);
    }
    net::UniqueFd f(::openat(at.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(f.get(), 7), 0);
    // An upload's temporary file is the upload's to count.
    net::UniqueFd t(::openat(at.get(), ".zavu-put-0a-1", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(t.get(), 5000), 0);
    // So is a copy of an admin command that was killed; one under way counts.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".zavu-put-p" + std::to_string(gone) + "-3-1";
    testing::WriteFile(dir.path() / dead / "x", std::string(100, 'x'));
    EXPECT_EQ(QuotaUsage(top.get()), 3007);
    const std::string running = CommandTempName();
    testing::WriteFile(dir.path() / running / "x", std::string(3, 'x'));
    EXPECT_EQ(QuotaUsage(top.get()), 3010);
    fs::remove_all(dir.path() / running);
    EXPECT_TRUE(WithinQuota(3010, QuotaUsage(top.get()), 3));
    EXPECT_FALSE(WithinQuota(3010, QuotaUsage(top.get()), 4));
    EXPECT_TRUE(WithinQuota(std::nullopt, 1 << 30, 1 << 30));
}

TEST_F(UploadLimitsTest, AnUploadPastTheQuotaIsCutAsItsBytesArrive) {
    srv.store().SetStudentQuota("7A", "li", kMiB);
    TestServer::WriteFile(srv.LocalStudentFolder("7A", "wang") + "/keep.txt", "wang's");
    // Until the peer closes, but the quota ends it long before.
    auto big = StartPut(z + "\\big.bin");
    EXPECT_TRUE(CutWhileOpen(big.get(), std::string(kMiB + (64 << 10), 'b')));
    EXPECT_EQ(LastErr(), "quota");
    EXPECT_FALSE(fs::exists(Local("big.bin")));

    // Uploads at once share one quota: the second one cannot fit beside the first.
    auto first = StartPut(z + "\\first.bin");
    ASSERT_TRUE(net::WriteAll(first.get(), std::string(600 << 10, '1').data(), 600 << 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto second = StartPut(z + "\\second.bin");
    EXPECT_TRUE(CutWhileOpen(second.get(), std::string(600 << 10, '2')));
    ::shutdown(first.get(), SHUT_WR);
    EXPECT_EQ(test::ReadToEnd(first.get()), "");  // the first one fits and is stored
    EXPECT_EQ(fs::file_size(Local("first.bin")), 600u << 10);
    EXPECT_FALSE(fs::exists(Local("second.bin")));
    EXPECT_EQ(TestServer::ReadFile(srv.LocalStudentFolder("7A", "wang") + "/keep.txt"), "wang's");
    EXPECT_TRUE(Put(w + "\\more.txt", std::string(2 * kMiB, 'w'), kWang));
}

TEST_F(UploadLimitsTest, ATrickleIsEndedAfterOneTimeOutBelowTheRate) {
    srv.server().SetCommandTimeOut(std::chrono::seconds(2));
    auto slow = StartPut(z + "\\slow.bin");
    auto took = TrickleUntilCut(slow.get(), 250, 12000);
    ASSERT_TRUE(took) << "a byte every 250 ms kept the upload open";
    EXPECT_LT(*took, std::chrono::seconds(6));
    EXPECT_FALSE(fs::exists(Local("slow.bin")));
    // A transfer at a normal pace is not held to more.
    EXPECT_TRUE(Put(z + "\\fast.bin", std::string(3 * kMiB, 'f')));
}

// The student root on a small real file system, whose free space the
// reserve is measured on.
TEST_F(UploadLimitsTest, TheDiskReserveIsCountedAsBytesArriveAndATrickleCannotHoldIt) {
    testing::SmallDisk disk(srv.rootPath(), "40m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    fs::create_directories(srv.LocalStudentFolder("7A", "li"));
    fs::create_directories(srv.LocalStudentFolder("7A", "wang"));
    srv.store().SetSafetyValue("FreeSpacePercent", "10");
    srv.server().SetCommandTimeOut(std::chrono::seconds(2));
    const std::string wangFile = srv.LocalStudentFolder("7A", "wang") + "/w.bin";
    TestServer::WriteFile(wangFile, std::string(2 * kMiB, 'w'));
    auto freeBytes = [&] {
        struct statvfs st {};
        ::statvfs(srv.rootPath().c_str(), &st);
        return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    };

    // Cut as soon as the disk would keep less than its reserve, not at the end.
    auto fill = StartPut(z + "\\fill.bin");
    EXPECT_TRUE(CutWhileOpen(fill.get(), std::string(37 * kMiB, 'f')));
    EXPECT_EQ(LastErr(), "space");
    EXPECT_GT(freeBytes(), 35 * kMiB);

    // A student who holds much of the disk and then trickles is ended, and
    // another's upload fits again.
    auto hold = StartPut(z + "\\hold.bin");
    ASSERT_TRUE(net::WriteAll(hold.get(), std::string(20 * kMiB, 'h').data(), 20 * kMiB));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string wangsNew(16 * kMiB, 'n');
    EXPECT_FALSE(Put(w + "\\new.bin", wangsNew, kWang));
    EXPECT_EQ(LastErr(kWang), "space");
    auto took = TrickleUntilCut(hold.get(), 250, 12000);
    ASSERT_TRUE(took) << "the trickle held the disk";
    EXPECT_TRUE(Put(w + "\\new.bin", wangsNew, kWang));
    EXPECT_EQ(TestServer::ReadFile(wangFile)->size(), static_cast<std::size_t>(2 * kMiB));
    EXPECT_FALSE(fs::exists(Local("hold.bin")));
}

}  // namespace
}  // namespace zavu
