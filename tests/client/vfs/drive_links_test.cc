// Symbolic links in the tree: made, listed, read, moved and deleted through
// a Drive against the real server, and refused against a basic server.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "drive_fixture.h"
#include "tests/client/vfs/peer_file_system.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using test::DriveTest;

// Links put on the server's disk before Start come in through listing, later ones through Symlink;
// results are checked both through the drive and directly on disk.
TEST_F(DriveTest, LinksAreMadeShownAndChangedAsThemselves) {
    Put("data.txt", "d");
    fs::create_symlink("data.txt", Local("listed"));
    fs::create_symlink("../x", Local("archive.zip"));
    Start();
    NodeAttr attr;
    for (const char* path : {"/listed", "/archive.zip"}) {
        ASSERT_EQ(own_->Stat(path, attr), 0) << path;
        EXPECT_EQ(attr.mode, S_IFLNK | 0777u) << path;
        EXPECT_FALSE(attr.isDir) << path;
    }
    // attr still holds the loop's last path, /archive.zip, whose target "../x" is 4 bytes long: a
    // link's size is the length of its text.
    EXPECT_EQ(attr.size, 4);
    std::string text;
    EXPECT_EQ(own_->ReadLink("/listed", text), 0);
    EXPECT_EQ(text, "data.txt");
    EXPECT_EQ(own_->ReadLink("/listed", text), 0);
    EXPECT_EQ(Count("READLINK"), 1) << "a link's text is asked once";
    EXPECT_EQ(own_->ReadLink("/data.txt", text), -EINVAL);
    EXPECT_EQ(own_->ReadLink("/missing", text), -ENOENT);

    ASSERT_EQ(own_->Mkdir("/bin"), 0);
    ASSERT_EQ(own_->Symlink("/bin/python3", "/usr/bin/python3"), 0);
    EXPECT_EQ(fs::read_symlink(Local("bin/python3")), "/usr/bin/python3");
    ASSERT_EQ(own_->Stat("/bin/python3", attr), 0);
    EXPECT_EQ(attr.mode, S_IFLNK | 0777u);
    EXPECT_EQ(attr.size, 16);
    EXPECT_EQ(own_->ReadLink("/bin/python3", text), 0);
    EXPECT_EQ(text, "/usr/bin/python3");
    // A taken name is refused whether a link or a plain file holds it; the read of data.txt below
    // shows that the file was not overwritten.
    EXPECT_EQ(own_->Symlink("/bin/python3", "other"), -EEXIST);
    EXPECT_EQ(own_->Symlink("/data.txt", "other"), -EEXIST);
    EXPECT_EQ(own_->Symlink("/none/l", "x"), -ENOENT);
    EXPECT_EQ(res_->Symlink("/l", "x"), -EROFS);
    EXPECT_EQ(Get("data.txt"), "d");

    // Its own bits cannot change; its time stays the server's.
    EXPECT_EQ(own_->SetAttr("/listed", 0700, std::nullopt), -EOPNOTSUPP);
    // Setting the time reports success although no SETATTR reaches the server, as the count below
    // shows.
    EXPECT_EQ(own_->SetAttr("/listed", std::nullopt, 1), 0);
    EXPECT_EQ(Count("SETATTR"), 0);

    ASSERT_EQ(own_->Rename("/bin/python3", "/python", true), 0);
    EXPECT_EQ(fs::read_symlink(Local("python")), "/usr/bin/python3");
    EXPECT_EQ(own_->ReadLink("/python", text), 0);
    EXPECT_EQ(text, "/usr/bin/python3");
    EXPECT_EQ(own_->Unlink("/python"), 0);
    EXPECT_EQ(own_->Unlink("/listed"), 0);
    // symlink_status looks at the link itself; a plain exists follows it, so a leftover link with
    // a missing target would pass as deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Local("python"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Local("listed"))));
    EXPECT_EQ(Get("data.txt"), "d");
}

// A server that keeps no links: the drive refuses them, sending nothing.
TEST(DriveLinksBasic, ABasicServerGetsNoLink) {
    zavu::testing::TempDir cache;
    test::ConformingPeer peer(test::ConformingPeer::Kind::kBasic);
    peer.AddAccount("c1", "s1", "pw");
    auto fs = test::LoggedInFileSystem<TFileSystem>(peer, "c1", "s1", "pw", cache.path());
    Drive own(*fs, 0);
    NodeAttr attr;
    ASSERT_EQ(own.Stat("/", attr), 0);
    // Forgets the commands of the login and the first Stat, so the loop below sees only what came
    // after.
    peer.ClearWords();
    EXPECT_EQ(own.Symlink("/l", "target"), -EPERM);
    EXPECT_EQ(own.Stat("/l", attr), -ENOENT);
    // The peer records a word before it tries to carry it out, so even an unknown SYMLINK would
    // show here.
    for (const std::string& word : peer.Words()) EXPECT_NE(word, "SYMLINK");
}

}  // namespace
}  // namespace zavu
