// Symbolic links through a real mount against the real server: a Python
// venv made, used and removed on the own disk, and links kept across a
// fresh mount.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "common/wire/find_data.h"
#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

using DriveLinks = MountFixture;

TEST_F(DriveLinks, AVenvIsMadeUsedKeptAcrossMountsAndRemoved) {
    Mount();
    const std::string script = "import sys\nprint('prefix=' + sys.prefix)\n";
    ShResult made = Sh("python3 -m venv --without-pip venv && printf '" + Quote(script) +
                       "' > hello.py && . venv/bin/activate && python hello.py");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string expected = "prefix=" + (own_ / "venv").string();
    EXPECT_NE(made.output.find(expected), std::string::npos) << made.output;

    // Real links on the server, holding the text as given.
    EXPECT_TRUE(fs::is_symlink(ServerOwn() / "venv/bin/python"));
    EXPECT_EQ(fs::read_symlink(ServerOwn() / "venv/bin/python"), "python3");
    EXPECT_EQ(fs::read_symlink(ServerOwn() / "venv/bin/python3"),
              fs::read_symlink(own_ / "venv/bin/python3"));
    EXPECT_TRUE(fs::read_symlink(ServerOwn() / "venv/bin/python3").is_absolute());
    struct stat st {};
    ASSERT_EQ(::lstat((own_ / "venv/bin/python").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_size, 7);

    Unmount();
    fs::remove_all(tmp_.path() / "cache");
    Mount();
    ASSERT_EQ(::lstat((own_ / "venv/bin/python").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fs::read_symlink(own_ / "venv/bin/python"), "python3");
    ShResult again = Sh(". venv/bin/activate && python hello.py && venv/bin/python3 -c 'print(7)'");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(expected), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("7"), std::string::npos) << again.output;

    // rm -rf removes the links, never what they lead to.
    const fs::path python = fs::canonical(own_ / "venv/bin/python3");
    ShResult removed = Sh("rm -rf venv");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(own_ / "venv"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ServerOwn() / "venv")));
    EXPECT_TRUE(fs::exists(python));
    EXPECT_EQ(Slurp(ServerOwn() / "hello.py"), script);
}

TEST_F(DriveLinks, LinksBehaveAsOnALinuxDisk) {
    Put(ServerOwn() / "data.txt", "old");
    Put(ServerResources() / "r.txt", "r");
    Mount();
    ShResult r =
        Sh("ln -s data.txt l && echo new > l && cat l && ln -s 'a b/../c|d' odd && readlink odd && "
           "ln -s sub/x.zip z.zip && mkdir sub && mv l sub/l2 && readlink sub/l2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "new\na b/../c|d\ndata.txt\n");
    // Written through the link on this machine: the file it names changed.
    EXPECT_EQ(Slurp(ServerOwn() / "data.txt"), "new\n");
    EXPECT_EQ(fs::read_symlink(ServerOwn() / "sub/l2"), "data.txt");
    EXPECT_EQ(fs::read_symlink(ServerOwn() / "odd"), "a b/../c|d");
    // A link named like an archive stays a link.
    EXPECT_EQ(fs::read_symlink(own_ / "z.zip"), "sub/x.zip");

    struct Refusal {
        const char* what;
        int (*call)(const fs::path&, const fs::path&);
        fs::path at;
        int error;
    } refusals[] = {
        {"name taken",
         [](const fs::path&, const fs::path& at) { return ::symlink("x", at.c_str()); },
         own_ / "data.txt", EEXIST},
        {"resources",
         [](const fs::path&, const fs::path& at) { return ::symlink("x", at.c_str()); },
         resources_ / "l", EROFS},
        {"hard link",
         [](const fs::path& own, const fs::path& at) {
             return ::link((own / "data.txt").c_str(), at.c_str());
         },
         own_ / "hard", EPERM},
        {"link's own bits",
         [](const fs::path&, const fs::path& at) {
             return ::fchmodat(AT_FDCWD, at.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
         },
         own_ / "odd", EOPNOTSUPP},
    };
    for (const auto& c : refusals) {
        errno = 0;
        EXPECT_EQ(c.call(own_, c.at), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    EXPECT_EQ(Slurp(ServerOwn() / "data.txt"), "new\n");

    // A link made on the server by another client shows at the next listing.
    fs::create_symlink("../data.txt", ServerOwn() / "sub/theirs");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(Sh("cat sub/theirs").output, "new\n");
}

}  // namespace
}  // namespace zavu::test
