// A save that did not reach the server is not left for the next login:
// the session sends it again once its cause is gone (room freed, the
// quota raised, the server back) and meanwhile names it with the reason.
// A teacher's logout is final: nothing logs in again, every change is
// refused with EACCES, what the drive holds stays readable, and the edits
// are kept as unsent at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

class DriveUnsent : public MountFixture {
  protected:
    DriveUnsent() { retryEvery_ = std::chrono::milliseconds(300); }

    // Writes `size` bytes into a new file on the own disk; the close's errno (0 when it worked).
    int Save(const std::string& name, std::size_t size) {
        const std::string data(size, 'z');
        const int fd = ::open((own_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return errno;
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        return ::close(fd) == 0 ? 0 : errno;
    }
    static bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
        for (int waited = 0; !done(); waited += 50) {
            if (waited >= ms) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    std::vector<UnsentFile> Unsent() const { return session_->Unsent(); }
};

TEST_F(DriveUnsent, ASaveOverTheQuotaIsSentOnceThereIsRoom) {
    struct Case {
        const char* what;
        std::function<void()> makeRoom;
    } cases[] = {
        {"the teacher raises the quota",
         [this] { server_.store().SetStudentQuota(kGroup, kStudent, 8 << 20); }},
        {"the student deletes another file",
         [this] { ASSERT_EQ(::unlink((own_ / "old.bin").c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ServerOwn());
        fs::create_directories(ServerOwn());
        Put(ServerOwn() / "old.bin", std::string(900 << 10, 'o'));
        server_.store().SetStudentQuota(kGroup, kStudent, 2 << 20);
        Mount();
        EXPECT_EQ(Save("big.bin", 1536 << 10), EDQUOT);
        ASSERT_TRUE(WaitFor([&] {
            return Unsent() == std::vector<UnsentFile>{{"\\big.bin", PutOutcome::kOverQuota}};
        })) << "the refused save is named with its reason";
        EXPECT_FALSE(fs::exists(ServerOwn() / "big.bin"));
        c.makeRoom();
        // No close, no new login: the session sends it by itself.
        EXPECT_TRUE(WaitFor([&] { return fs::exists(ServerOwn() / "big.bin"); }));
        EXPECT_TRUE(WaitFor([&] { return Unsent().empty(); }));
        EXPECT_EQ(fs::file_size(ServerOwn() / "big.bin"), std::size_t{1536 << 10});
        EXPECT_TRUE(Unmount().empty());
    }
}

TEST_F(DriveUnsent, ASaveDuringAnOutageIsSentWhenTheServerIsBack) {
    Mount();
    const std::uint16_t port = server_.port();
    server_.server().Stop();
    EXPECT_EQ(Save("essay.txt", 100), EIO);
    ASSERT_TRUE(WaitFor([&] {
        return Unsent() == std::vector<UnsentFile>{{"\\essay.txt", PutOutcome::kUnreachable}};
    }));
    server_.server().Start(port, "127.0.0.1");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(ServerOwn() / "essay.txt"); }));
    EXPECT_TRUE(WaitFor([&] { return Unsent().empty(); }));
    EXPECT_EQ(fs::file_size(ServerOwn() / "essay.txt"), 100u);
}

TEST_F(DriveUnsent, ATeachersLogoutIsFinal) {
    Put(ServerOwn() / "notes.txt", "my notes");
    Put(ServerOwn() / "sub" / "deep.txt", "deep");
    Mount();
    ASSERT_EQ(Slurp(own_ / "notes.txt"), "my notes");
    // A program holds a file open across the logout.
    const int open = ::open((own_ / "draft.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(open, 0);
    ASSERT_EQ(::write(open, "draft", 5), 5);

    ASSERT_TRUE(server_.server().EndLogin("127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return session_->LoginEnded() == LoginEnd::kLoggedOut; }));
    struct Change {
        const char* what;
        std::function<int()> run;
    } changes[] = {
        {"create", [&] { return ::open((own_ / "new.txt").c_str(), O_WRONLY | O_CREAT, 0644); }},
        {"write an existing file", [&] { return ::open((own_ / "notes.txt").c_str(), O_WRONLY); }},
        {"mkdir", [&] { return ::mkdir((own_ / "dir").c_str(), 0755); }},
        {"unlink", [&] { return ::unlink((own_ / "notes.txt").c_str()); }},
        {"rename", [&] { return ::rename((own_ / "notes.txt").c_str(), (own_ / "n2").c_str()); }},
        {"chmod", [&] { return ::chmod((own_ / "notes.txt").c_str(), 0600); }},
    };
    for (const auto& c : changes) {
        errno = 0;
        const int got = c.run();
        if (got >= 0) ::close(got);
        EXPECT_EQ(got, -1) << c.what;
        EXPECT_EQ(errno, EACCES) << c.what;
    }
    errno = 0;
    EXPECT_EQ(::close(open), -1);
    EXPECT_EQ(errno, EACCES) << "the open file's edit is not taken either";
    // What the drive holds stays as it was: no empty folder.
    EXPECT_EQ(Slurp(own_ / "notes.txt"), "my notes");
    EXPECT_TRUE(fs::exists(own_ / "sub"));
    // Nothing logged the address in again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(server_.Lines("WHOAMI"), std::vector<std::string>{});
    EXPECT_EQ(Unsent(), (std::vector<UnsentFile>{{"\\draft.txt", PutOutcome::kLoggedOut}}));

    std::vector<fs::path> kept = Unmount();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Slurp(kept[0]), "draft");
    EXPECT_FALSE(IsMounted(own_));
}

}  // namespace
}  // namespace zavu::test
