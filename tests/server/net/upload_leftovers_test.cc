// Uploads on a file system without O_TMPFILE, where the temporary file has
// a name: a server killed mid-PUT leaves it behind, the next start removes
// it, and no listing ever shows one. Real FUSE mount, real server program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "passthrough_fs.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/upload.h"
#include "support/temp_dir.h"
#include "tests/support/headless_server.h"
#include "tests/support/raw_client.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Every entry below `dir`, relative, sorted.
Names Tree(const fs::path& dir) {
    Names names;
    for (auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

Names Temporaries(const fs::path& dir) {
    Names found;
    for (const auto& name : Tree(dir))
        if (IsUploadTempName(fs::path(name).filename().string())) found.push_back(name);
    return found;
}

// Polls `ready` for up to five seconds.
template <class F>
bool Eventually(F ready) {
    for (int i = 0; i < 500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

class UploadLeftoversTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(backing / "students");
        fs::create_directories(backing / "public");
        fs::create_directories(mountPoint);
        mount = std::make_unique<test::PassthroughFs>(backing.string(), mountPoint.string());
        ZavuDiskDbOptions cheap;
        cheap.passwordCost = PasswordCost::Minimal();
        auto store = TZavuDiskDb::OpenOrCreate(tmp.File("zavuDisk.db"), cheap);
        store->AddGroup("7A");
        Names li{"li"};
        store->AddUser(li, "7A", root);
        store->ChangePSW("7A", "li", "pw");
    }
    void TearDown() override {
        server.reset();  // before the unmount
        mount.reset();
    }
    void StartServer() {
        test::HeadlessOptions options;
        options.program = ZAVU_HEADLESS_SERVER;
        options.root = root;
        options.publicPath = (mountPoint / "public").string();
        options.db = tmp.File("zavuDisk.db");
        server = std::make_unique<test::HeadlessServer>(options);
        auto login = test::FrameData(test::Command(server->port(), "LOGIN 7A li pw"));
        ASSERT_TRUE(login && !login->empty());
    }
    std::string Cmd(const std::string& line) { return test::Command(server->port(), line); }

    testing::TempDir tmp;
    const fs::path backing = tmp.path() / "backing";
    const fs::path mountPoint = tmp.path() / "mnt";
    const std::string root = (mountPoint / "students").string();
    const std::string own = root + "\\7A\\li";
    const fs::path ownBacking = backing / "students" / "7A" / "li";
    std::unique_ptr<test::PassthroughFs> mount;
    std::unique_ptr<test::HeadlessServer> server;
};

TEST_F(UploadLeftoversTest, KilledUploadLeavesNothingAfterTheNextStart) {
    // The case at hand: the file system has no O_TMPFILE.
    int tmpfile = ::open(root.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_LT(tmpfile, 0) << "this mount has O_TMPFILE";
    EXPECT_EQ(errno, EOPNOTSUPP);

    // Leftovers of older runs, and look-alikes that are not ours.
    testing::WriteFile(ownBacking / ".zavu-put-4242-1", "old");
    testing::WriteFile(ownBacking / "deep/er/.zavu-put-0123abcd-7", "old");
    testing::WriteFile(ownBacking / ".zavu-put-notes.txt", "mine");
    testing::WriteFile(ownBacking / ".zavu-put-12-x", "mine");
    fs::create_directories(ownBacking / ".zavu-put-5-5");  // a folder is never taken
    StartServer();
    ASSERT_TRUE(Eventually([&] { return Temporaries(ownBacking) == Names{".zavu-put-5-5"}; }))
        << ::testing::PrintToString(Tree(ownBacking));

    // Kill the server while an upload is on its way.
    auto peer = test::Connect(server->port());
    std::string head =
        "PUT " + own + "\\big.bin\r\n" + test::StreamFrame(std::string(8 << 20, 'x'));
    head.resize(head.size() - (7 << 20));
    ASSERT_TRUE(net::WriteAll(peer.get(), head.data(), head.size()));
    ASSERT_TRUE(Eventually([&] { return Temporaries(ownBacking).size() == 2; }));
    server->Kill();
    peer.reset();
    Names left = Temporaries(ownBacking);
    ASSERT_EQ(left.size(), 2u) << "the upload left no temporary file: nothing to test";

    StartServer();
    // Never listed, even before the sweep has run.
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\*")),
              (Names{".zavu-put-12-x", ".zavu-put-notes.txt", "deep"}));
    EXPECT_EQ(Cmd("LIST " + own + "\\" + left[0]), std::string(4, '\0'));
    ASSERT_TRUE(Eventually([&] { return Temporaries(ownBacking) == Names{".zavu-put-5-5"}; }))
        << ::testing::PrintToString(Tree(ownBacking));
    EXPECT_EQ(testing::ReadFile(ownBacking / ".zavu-put-notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(ownBacking / "big.bin"));
}

TEST_F(UploadLeftoversTest, UploadsOnTheMountCommitOrLeaveNothing) {
    StartServer();
    testing::WriteFile(ownBacking / "a.txt", "old");
    EXPECT_EQ(test::Exchange(server->port(),
                             "PUT " + own + "\\a.txt\r\n" + test::StreamFrame("new content")),
              "");
    EXPECT_EQ(testing::ReadFile(ownBacking / "a.txt"), "new content");

    // A peer that leaves half-way: the old content stays, no temporary.
    auto peer = test::Connect(server->port());
    std::string half = "PUT " + own + "\\a.txt\r\n" + test::StreamFrame(std::string(1000, 'n'));
    half.resize(half.size() - 500);
    ASSERT_TRUE(net::WriteAll(peer.get(), half.data(), half.size()));
    ASSERT_TRUE(Eventually([&] { return !Temporaries(ownBacking).empty(); }));
    peer.reset();
    EXPECT_TRUE(Eventually([&] { return Temporaries(ownBacking).empty(); }));
    EXPECT_EQ(testing::ReadFile(ownBacking / "a.txt"), "new content");

    // A peer cannot make a name of that form, nor reach one by MOVE.
    for (std::string name : {".zavu-put-1-1", ".zavu-put-abc-22"}) {
        test::Exchange(server->port(),
                       "PUT " + own + "\\" + name + "\r\n" + test::StreamFrame("x"));
        Cmd("MKDIR " + own + "\\" + name);
        Cmd("MOVE " + own + "\\a.txt|" + own + "\\" + name);
    }
    EXPECT_EQ(Tree(ownBacking), Names{"a.txt"});
}

// A hand-out or a collection killed part-way leaves a folder of its own
// form; the next start takes it once its process has gone, at any depth,
// and never one of a command still running.
TEST_F(UploadLeftoversTest, CopiesOfEndedCommandsGoAtTheNextStartAndRunningOnesStay) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string ended = ".zavu-put-p" + std::to_string(gone) + "-77-1";
    // This process, but started at another time: the id came back.
    const std::string reused = ".zavu-put-p" + std::to_string(::getpid()) + "-1-2";
    const std::string running = CommandTempName();
    std::string deep = "d";
    for (int i = 0; i < 140; ++i) deep += "/d";
    testing::WriteFile(ownBacking / ended / "task" / "a.txt", "half");
    testing::WriteFile(ownBacking / deep / reused / "b.txt", "half");
    testing::WriteFile(ownBacking / running / "c.txt", "being copied");
    testing::WriteFile(ownBacking / "mine.txt", "mine");
    StartServer();
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\*")), (Names{"d", "mine.txt"}));
    ASSERT_TRUE(Eventually([&] {
        return !fs::exists(ownBacking / ended) && !fs::exists(ownBacking / deep / reused);
    })) << ::testing::PrintToString(Tree(ownBacking));
    EXPECT_EQ(testing::ReadFile(ownBacking / running / "c.txt"), "being copied");
    EXPECT_EQ(testing::ReadFile(ownBacking / "mine.txt"), "mine");
}

}  // namespace
}  // namespace zavu
