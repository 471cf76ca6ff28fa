// The login window's mount step for real: FUSE mounts in a temporary home
// against the real server. Every test leaves no mount behind, also when it
// fails: the fixture detaches whatever is still mounted under the home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <fstream>

#include "client/console/core/session_mount.h"
#include "client/mount/fuse_drive.h"
#include "client/mount/mount_point.h"
#include "client_frm_fixture.h"
#include "support/server_fixture.h"
#include "tests/support/child_process.h"

namespace zavu::testing {
namespace {

using Strings = std::vector<std::string>;

// Reads the kernel's list afresh on each call, so a caller that polls sees mounts come and go. The
// answer does not depend on what the client itself believes is mounted.
std::vector<MountEntry> MountTable() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

// Our mounts below `dir`, alive or dead.
Strings MountsUnder(const std::filesystem::path& dir) {
    Strings found;
    for (const auto& entry : MountTable()) {
        // Compares only the text from the table and does not touch the mount point. Access to a
        // dead mount would fail with ENOTCONN, yet it still has to be found here to be detached.
        if (entry.fsType == kZavuFsType && entry.mountPoint.starts_with(dir.string())) {
            found.push_back(entry.mountPoint);
        }
    }
    return found;
}

class ClientMountTest : public ClientFrmTest {
  protected:
    void SetUp() override {
        struct stat st {};
        // GTEST_SKIP returns from SetUp and the test body is not run, but gtest still calls
        // TearDown. The server is null then, which MountsUnder does not need and reset() accepts.
        if (::stat("/dev/fuse", &st) != 0) GTEST_SKIP() << "no /dev/fuse";
        ClientFrmTest::SetUp();
        test::TestServerOptions options;
        options.withStore = true;
        server = std::make_unique<test::TestServer>(options);
        server->AddStudent("A1", "s1", "pw1");
        test::TestServer::WriteFile(server->publicPath() + "/讲义.txt", "lesson");
        // The port is known only once the server exists, so the config is written after it.
        WriteConfig("[Setup]\nSysInited=1\nServerHost=127.0.0.1\nServerPort=" +
                    std::to_string(server->port()) + "\n");
    }
    void TearDown() override {
        ClientFrmTest::TearDown();
        // gtest runs TearDown after a failed ASSERT too, so this also clears up after a test that
        // stopped halfway. The server goes last and is still there while the drives are detached.
        for (const auto& mountPoint : MountsUnder(home.path())) DetachMount(mountPoint);
        server.reset();
    }

    ClientFrmServices RealMounts() {
        ClientFrmServices s = Services();
        // Two steps are exchanged for the real ones, mounting and the clean-up at start. The other
        // services stay as the fixture supplies them.
        s.mount = SessionMountStep(platform::ProcessEnvironment());
        s.startup.detachStaleMounts = [] { DetachDeadMounts(); };
        return s;
    }

    void LogIn() {
        // The server's one class must be in the list before Choose can pick it by its text.
        ASSERT_TRUE(WaitUntil([&] { return window->GroupBox->count() == 1; }));
        Choose("A1(127.0.0.1)");
        Fill("s1", "pw1");
        window->Button2Click();
        ASSERT_TRUE(WaitUntil([&] { return window->LoggedIn(); }, 20000)) << prompter.errors.size();
    }

    std::unique_ptr<test::TestServer> server;
};

TEST_F(ClientMountTest, LoginMountsBothDisksAndExitUnmountsThem) {
    Start(RealMounts());
    LogIn();
    const auto own = home.path() / "s1的云盘空间";
    const auto resources = home.path() / "课堂资源";
    ASSERT_EQ(opened, Strings{own.string()});
    EXPECT_EQ(MountsUnder(home.path()).size(), 2u);

    {
        std::ofstream out(own / "作业.txt", std::ios::binary);
        out << "my homework";
    }
    // The block above has closed the stream, but the upload runs on its own, so the server's copy
    // is polled for up to 10 seconds.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return test::TestServer::ReadFile(server->LocalStudentFolder("A1", "s1") +
                                              "/作业.txt") == "my homework";
        },
        10000))
        << "a file written through the own disk reaches the server";

    EXPECT_EQ(ReadFile(resources / "讲义.txt"), "lesson");
    std::ofstream refused(resources / "mine.txt");
    EXPECT_FALSE(refused.is_open()) << "the resources refuse writes";
    EXPECT_EQ(::mkdir((resources / "d").c_str(), 0755), -1);
    // errno belongs to the failed mkdir just above; a call put between the two could overwrite it.
    EXPECT_EQ(errno, EROFS);

    window->Button3Click();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(MountsUnder(home.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(own)) << "the folders it made are gone";
    const auto cache = home.path() / "cache/zavudisk/Cache";
    // The folder may be empty or hold the journal; another name fails the test. A missing folder
    // makes the iterator throw.
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        EXPECT_EQ(entry.path().filename(), "modified.journal") << "a plain copy stays";
    }
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ClientMountTest, WaitingEditsAreShownAndWhatCannotBeSentIsKeptAtExit) {
    Start(RealMounts());
    LogIn();
    const auto own = home.path() / "s1的云盘空间";
    // A raw descriptor keeps the file open across the checks and the loss of the server, so the
    // edit stays pending.
    const int fd = ::open((own / "draft.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "unsaved work", 12), 12);
    EXPECT_TRUE(WaitUntil([&] { return window->PendingLabel->text() == "1 个文件等待上传"; }, 5000))
        << window->PendingLabel->text().toStdString();
    EXPECT_EQ(window->TrayIcon1->toolTip(), "Lumora\n1 个文件等待上传");

    server.reset();  // the server goes away before the file is closed
    ::close(fd);
    window->Button3Click();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(MountsUnder(home.path()).empty());
    const auto unsent = home.path() / "data/zavudisk/unsent";
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_NE(prompter.messages[0].find(unsent.string()), std::string::npos)
        << prompter.messages[0];
    bool kept = false;
    // The search goes through all subfolders and compares contents only, so the test does not fix
    // how files are laid out or named under `unsent`.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(unsent)) {
        if (entry.is_regular_file() && ReadFile(entry.path()) == "unsaved work") kept = true;
    }
    EXPECT_TRUE(kept) << "nothing the student wrote is lost";
}

TEST_F(ClientMountTest, AServerLabelThatIsNoSafeFolderNameStaysInsideTheHome) {
    // This test sends no LOGIN. It enters the login at the server and calls the mount step
    // directly with a hand-made reply.
    server->SetLogin("127.0.0.1", "A1", "s1");
    MountStep mount = SessionMountStep(platform::ProcessEnvironment());
    MountRequest request;
    // The labels try to climb out with "../", start with a dot and carry a control byte. The
    // escape \x01 ends before "y", which is no hex digit, so it is one byte.
    request.reply = {server->StudentFolder("A1", "s1"), server->publicPath(), "../s1",
                     "../../etc/.x\x01y", "2024-05-06 08:00:00"};
    request.config = LoadClientConfig(ConfigFile());
    request.server = "127.0.0.1";
    request.cacheDir = home.path() / "cache/zavudisk/Cache";
    std::unique_ptr<MountedDisks> disks;
    try {
        disks = mount(request);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const Strings points = MountsUnder(home.path());
    ASSERT_EQ(points.size(), 2u);
    for (const auto& point : points) {
        // Finding two mounts under the home shows that neither label led outside. The parent check
        // adds that no slash of a label made a deeper path.
        EXPECT_EQ(std::filesystem::path(point).parent_path(), home.path()) << point;
        EXPECT_FALSE(std::filesystem::path(point).filename().string().starts_with('.')) << point;
        EXPECT_EQ(point.find('\x01'), std::string::npos) << point;
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(disks->OwnDiskDir())));
    disks->Shutdown();
    EXPECT_TRUE(MountsUnder(home.path()).empty());
}

#ifdef ZAVUCLIENT_BINARY
TEST_F(ClientMountTest, AKilledRunsDeadMountIsDetachedAtTheNextStart) {
    const auto own = home.path() / "killed-own";
    const auto resources = home.path() / "killed-res";
    test::ChildOptions options;
    options.input = "pw1\n";
    options.captureStderr = false;
    test::ChildProcess client(
        {ZAVUCLIENT_BINARY, "mount", "--server", "127.0.0.1:" + std::to_string(server->port()),
         "--class", "A1", "--name", "s1", "--own", own.string(), "--resources", resources.string()},
        std::move(options));
    // Both drives must be up before the kill, or there might be no dead mount to find.
    ASSERT_TRUE(WaitUntil([&] { return MountsUnder(home.path()).size() == 2; }, 20000));
    client.Kill();
    struct stat st {};
    ASSERT_NE(::stat(own.c_str(), &st), 0);
    ASSERT_EQ(errno, ENOTCONN) << "a dead mount, as a killed run leaves it";

    // No login follows, so nothing new is mounted and the empty table is the work of the start-up
    // step alone. That the folder can be examined again shows the dead mount is off it.
    Start(RealMounts());
    EXPECT_TRUE(MountsUnder(home.path()).empty()) << "the start detached both";
    EXPECT_TRUE(std::filesystem::is_directory(own));
}
#endif

}  // namespace
}  // namespace zavu::testing
