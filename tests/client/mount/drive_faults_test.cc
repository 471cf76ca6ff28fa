// An unlucky student: the server goes away while files are open, a folder
// is already in use, a program keeps the drive busy at exit.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

class DriveFaults : public MountFixture {
  protected:
    // Writes `text` into a new file on the own disk, stops the server and
    // closes the file: the close fails with EIO. Returns the port to start
    // the server on again.
    std::uint16_t CloseWithTheServerStopped(const std::string& name, const std::string& text) {
        const int fd = ::open((own_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        const std::uint16_t port = server_.port();
        server_.server().Stop();
        errno = 0;
        EXPECT_EQ(::close(fd), -1);
        EXPECT_EQ(errno, EIO);
        return port;
    }
};

TEST_F(DriveFaults, AFailedUploadFailsTheCloseAndIsSentOnceTheServerIsBack) {
    Mount();
    const std::string text = "my essay, written while the server was down\n";
    const std::uint16_t port = CloseWithTheServerStopped("essay.txt", text);
    EXPECT_FALSE(fs::exists(ServerOwn() / "essay.txt"));
    EXPECT_EQ(Slurp(own_ / "essay.txt"), text);  // still on the drive, still the same

    // A reader's close tries again, but only a writer learns of the failure.
    int fd = ::open((own_ / "essay.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::close(fd), 0);
    fd = ::open((own_ / "essay.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO);

    server_.server().Start(port, "127.0.0.1");
    // The next close of the file sends it.
    fd = ::open((own_ / "essay.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(Slurp(ServerOwn() / "essay.txt"), text);
}

// The server restarted after a power cut and no longer knows the login:
// the edit made during the outage still arrives, through a new login with
// the credentials the client kept in memory (and nowhere on disk).
TEST_F(DriveFaults, AnEditMadeDuringAnOutageReachesAServerThatForgotTheLogin) {
    Mount();
    const std::string text = "written before the power cut\n";
    const std::uint16_t port = CloseWithTheServerStopped("essay.txt", text);

    server_.ForgetLogin("127.0.0.1");
    server_.server().Start(port, "127.0.0.1");
    int fd = ::open((own_ / "essay.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(Slurp(ServerOwn() / "essay.txt"), text);
    EXPECT_TRUE(Unmount().empty());

    for (const auto& file : fs::recursive_directory_iterator(tmp_.path())) {
        if (!file.is_regular_file()) continue;
        EXPECT_EQ(Slurp(file.path()).find(kPassword), std::string::npos) << file.path();
    }
}

TEST_F(DriveFaults, AnEditThatCannotBeSentAtExitIsKeptAsUnsent) {
    Mount();
    int fd = ::open((own_ / "late.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "late", 4), 4);
    server_.server().Stop();
    EXPECT_EQ(::close(fd), -1);
    std::vector<fs::path> unsent = Unmount();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(Slurp(unsent[0]), "late");
    EXPECT_EQ(unsent[0].parent_path(), Options().unsentDir);
    EXPECT_FALSE(IsMounted(own_));
    EXPECT_FALSE(IsMounted(resources_));
}

// The server up but refusing the file: its folder went on the teacher's
// machine, or another upload of the same file holds it. The close must
// fail and the edit stay, exactly as with a server that is down.
TEST_F(DriveFaults, AnUploadTheServerRefusesFailsTheCloseAndIsKept) {
    fs::create_directories(ServerOwn() / "project");
    Mount();
    ASSERT_EQ(Sh("ls project").status, 0);  // the drive knows the folder
    fs::remove_all(ServerOwn() / "project");
    int fd = ::open((own_ / "project" / "notes.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "notes", 5), 5);
    errno = 0;
    EXPECT_EQ(::close(fd), -1) << "a refused upload was reported as stored";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Slurp(own_ / "project" / "notes.txt"), "notes");
    std::vector<fs::path> unsent = Unmount();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(Slurp(unsent[0]), "notes");
}

// A save that would take the student over the quota: the program hears
// EDQUOT, the server keeps the old file and the edit stays as unsent.
TEST_F(DriveFaults, ASaveOverTheQuotaFailsTheCloseWithEdquot) {
    Put(ServerOwn() / "report.txt", "old report");
    server_.store().SetStudentQuota(kGroup, kStudent, 1 << 20);
    Mount();
    const std::string big(2 << 20, 'x');
    int fd = ::open((own_ / "report.txt").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    errno = 0;
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EDQUOT);
    EXPECT_EQ(Slurp(ServerOwn() / "report.txt"), "old report");
    EXPECT_EQ(fs::file_size(own_ / "report.txt"), big.size());
    std::vector<fs::path> unsent = Unmount();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(fs::file_size(unsent[0]), big.size());
}

TEST_F(DriveFaults, AServerGoneMidOperationGivesEioAndTheDriveRecovers) {
    Put(ServerOwn() / "unread.txt", "fetched later");
    Put(ServerOwn() / "unlisted" / "x.txt", "x");
    Put(ServerResources() / "sheet.txt", "sheet");
    Mount();
    const std::uint16_t port = server_.port();
    server_.server().Stop();

    ShResult r = Sh("cat unread.txt");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Input/output error"), std::string::npos) << r.output;
    r = Sh("ls unlisted");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Input/output error"), std::string::npos) << r.output;
    r = Sh("mkdir newdir");
    EXPECT_NE(r.status, 0) << r.output;
    r = Sh("cat sheet.txt", resources_);
    EXPECT_NE(r.status, 0) << r.output;
    // What needs no server still works.
    EXPECT_EQ(Sh("ls").status, 0);

    server_.server().Start(port, "127.0.0.1");
    EXPECT_EQ(Sh("cat unread.txt").output, "fetched later");
    EXPECT_EQ(Sh("ls unlisted").output, "x.txt\n");
    EXPECT_EQ(Sh("mkdir newdir && ls -d newdir").output, "newdir\n");
    EXPECT_EQ(Sh("cat sheet.txt", resources_).output, "sheet");
    EXPECT_TRUE(fs::is_directory(ServerOwn() / "newdir"));
}

TEST_F(DriveFaults, ASecondMountOntoABusyFolderIsRefused) {
    Put(ServerOwn() / "mine.txt", "mine");
    Mount();
    auto lines = server_.Login(kGroup, kStudent, kPassword);
    ASSERT_TRUE(lines.has_value());
    MountSessionOptions options = Options();
    options.cacheDir = tmp_.path() / "cache2";
    options.ownMount = own_.string();
    options.resourcesMount = (tmp_.path() / "other").string();
    {
        MountSession second(*ParseLoginReply(*lines), options);
        EXPECT_FALSE(second.Own().mounted);
        EXPECT_NE(second.Own().error.find("busy"), std::string::npos) << second.Own().error;
    }
    // The same cache folder is refused as a whole: its files are in use.
    options = Options();
    options.ownMount = (tmp_.path() / "o3").string();
    options.resourcesMount = (tmp_.path() / "r3").string();
    {
        MountSession third(*ParseLoginReply(*lines), options);
        EXPECT_NE(third.Error().find("in use"), std::string::npos) << third.Error();
        EXPECT_FALSE(third.Own().mounted);
    }
    EXPECT_FALSE(IsMounted(tmp_.path() / "other"));
    EXPECT_EQ(Slurp(own_ / "mine.txt"), "mine");  // the first mount is untouched
    EXPECT_TRUE(IsMounted(own_));
}

TEST_F(DriveFaults, AnAbortedSessionLeavesNoDeadMountBehind) {
    Mount();
    fs::path folder = own_;
    // The connection aborted through the kernel's control file system.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    fs::path abort = "/sys/fs/fuse/connections/" + std::to_string(minor(st.st_dev)) + "/abort";
    if (!fs::exists(abort) && ::geteuid() == 0) {
        ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
    }
    if (!fs::exists(abort)) GTEST_SKIP() << "no fusectl: " << abort;
    int control = ::open(abort.c_str(), O_WRONLY);
    ASSERT_GE(control, 0);
    ASSERT_EQ(::write(control, "1", 1), 1);
    ::close(control);
    // The session ends and takes its dead mount away by itself.
    for (int i = 0; i < 100 && IsMounted(folder); ++i) ::usleep(20 * 1000);
    EXPECT_FALSE(IsMounted(folder));
    EXPECT_EQ(Sh("ls").output, "");  // the empty folder below is back
    Unmount();
    ASSERT_FALSE(IsMounted(folder)) << "the aborted session was not detached";
    Mount();
    EXPECT_EQ(Sh("echo back > again.txt && cat again.txt").output, "back\n");
}

TEST_F(DriveFaults, ExitWhileAProgramKeepsTheDriveBusy) {
    Put(ServerOwn() / "held.txt", "held");
    Mount();
    // A program sitting in the drive with a file open, for longer than the exit takes.
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (::chdir(own_.c_str()) != 0 || ::open("held.txt", O_RDONLY) < 0) ::_exit(1);
        ::execlp("sleep", "sleep", "30", nullptr);
        ::_exit(1);
    }
    ::usleep(300 * 1000);
    auto started = std::chrono::steady_clock::now();
    Unmount();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(IsMounted(own_));
    EXPECT_FALSE(IsMounted(resources_));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace zavu::test
