// File times through a real mount against the real server: every
// utimensat form reaches the server, the drive shows the time the server
// stores, and make rebuilds after touch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>

#include "common/wire/find_data.h"
#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

class DriveTimes : public MountFixture {
  protected:
    static std::optional<struct timespec> MTime(const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return st.st_mtim;
    }
    static wire::FileTime Stamp(const fs::path& path) {
        auto t = MTime(path);
        return t ? wire::TimespecToFileTime(*t) : 0;
    }
    static wire::FileTime Now() {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return wire::TimespecToFileTime(now);
    }
};

// Seconds as FILETIME units.
constexpr wire::FileTime kSecond = 10'000'000;

TEST_F(DriveTimes, EveryTimeFormReachesTheServer) {
    Put(ServerOwn() / "f.txt", "f");
    Mount();
    const fs::path drive = own_ / "f.txt", server = ServerOwn() / "f.txt";
    const struct timespec old = {1000000000, 123456700};
    struct Case {
        const char* what;
        struct timespec times[2];
        bool now;  // the time set is this machine's clock
    } cases[] = {
        {"given", {{0, UTIME_OMIT}, old}, false},
        {"mtime omitted", {{5, 0}, {0, UTIME_OMIT}}, false},  // stays as before
        {"now", {{0, UTIME_NOW}, {0, UTIME_NOW}}, true},
        {"given again", {{0, UTIME_NOW}, old}, false},
        {"mtime now, atime given", {{5, 0}, {0, UTIME_NOW}}, true},
    };
    for (const auto& c : cases) {
        const wire::FileTime before = Now();
        ASSERT_EQ(::utimensat(AT_FDCWD, drive.c_str(), c.times, 0), 0) << c.what;
        if (c.now) {
            EXPECT_GE(Stamp(server) + kSecond / 100, before) << c.what;
            EXPECT_LE(Stamp(server), Now()) << c.what;
        } else {
            EXPECT_EQ(Stamp(server), wire::TimespecToFileTime(old)) << c.what;
        }
        // The drive shows what the server stores.
        EXPECT_EQ(Stamp(drive), Stamp(server)) << c.what;
    }
    // The open descriptor's forms: futimens(fd, NULL), as touch does it.
    ASSERT_EQ(::utimensat(AT_FDCWD, drive.c_str(), cases[0].times, 0), 0);
    int fd = ::open(drive.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const wire::FileTime before = Now();
    EXPECT_EQ(::futimens(fd, nullptr), 0);
    ::close(fd);
    EXPECT_GE(Stamp(server) + kSecond / 100, before);
    EXPECT_EQ(Stamp(drive), Stamp(server));
    // A fresh mount shows the server's time.
    const wire::FileTime kept = Stamp(server);
    Unmount();
    Mount();
    EXPECT_EQ(Stamp(drive), kept);
}

TEST_F(DriveTimes, MakeRebuildsAfterTouch) {
    Mount();
    ShResult first =
        Sh("printf 'out: in\\n\\tcp in out\\n' > Makefile && echo 1 > in && make && "
           "touch -d @1000000000 in && touch -d @1000000100 out && make");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("up to date"), std::string::npos) << first.output;
    ShResult touched = Sh("touch in && make");
    ASSERT_EQ(touched.status, 0) << touched.output;
    EXPECT_NE(touched.output.find("cp in out"), std::string::npos) << touched.output;
    EXPECT_GT(Stamp(ServerOwn() / "in"), wire::UnixToFileTime(1000000100, 0));
    // After a fresh mount too, with the times the server keeps.
    Unmount();
    Mount();
    EXPECT_NE(Sh("make").output.find("up to date"), std::string::npos);
    ShResult again = Sh("touch in && make");
    EXPECT_NE(again.output.find("cp in out"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace zavu::test
