// The "历史版本" folder through a real FUSE mount against the real server:
// saved-over and deleted files show up read-only, every change is refused
// with EROFS, and a copy out of the folder restores a version.
#include <set>

#include "client/vfs/history_folder.h"
#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

using HistoryMount = MountFixture;

TEST_F(HistoryMount, SavedOverAndDeletedFilesComeBackByCopy) {
    Mount();
    ASSERT_EQ(Sh("printf v1 > report.txt && printf v2 > report.txt && rm report.txt").status, 0);
    const std::string folder(HistoryFolder::kName);

    // Both versions, read-only, under the minute they were kept.
    ShResult found = Sh("find " + folder + " -type f | sort");
    ASSERT_EQ(found.status, 0) << found.output;
    std::vector<std::string> files;
    std::set<std::string> contents;
    for (std::size_t start = 0, end; (end = found.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        files.push_back(found.output.substr(start, end - start));
        contents.insert(Sh("cat '" + Quote(files.back()) + "'").output);
        EXPECT_EQ(Sh("stat -c %a '" + Quote(files.back()) + "'").output, "444\n");
    }
    ASSERT_EQ(files.size(), 2u) << found.output;
    EXPECT_EQ(contents, (std::set<std::string>{"v1", "v2"}));
    EXPECT_NE(files[0].find("/report"), std::string::npos) << files[0];

    const std::string file = "'" + Quote(files[0]) + "'";
    const std::string changes[] = {
        "echo x > " + file,
        "echo x >> " + file,
        "truncate -s 0 " + file,
        "rm " + file,
        "mv " + file + " out.txt",
        "touch " + folder + "/new.txt",
        "mkdir " + folder + "/new",
        "chmod 600 " + file,
        "cp /etc/hostname " + folder + "/",
    };
    for (const std::string& change : changes) {
        ShResult r = Sh(change);
        EXPECT_NE(r.status, 0) << change;
        EXPECT_NE(r.output.find("Read-only file system"), std::string::npos)
            << change << ": " << r.output;
    }

    // A copy out is a restore.
    ASSERT_EQ(
        Sh("for f in " + folder + "/*/report*; do grep -q v1 \"$f\" && cp \"$f\" back.txt; done")
            .status,
        0);
    Unmount();
    EXPECT_EQ(Slurp(ServerOwn() / "back.txt"), "v1");
    EXPECT_FALSE(fs::exists(ServerOwn() / folder));
    EXPECT_FALSE(fs::exists(ServerOwn() / "out.txt"));
}

}  // namespace
}  // namespace zavu::test
