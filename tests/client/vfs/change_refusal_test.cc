// A MKDIR, DELETE or MOVE that our server refuses (a reset) fails with an
// errno that says why, and the tree is listed again so that it shows what
// the server holds, a folder removed there behind the client's back
// included; nothing the student wrote leaves the tree on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "client/vfs/file_server.h"
#include "client/vfs/status.h"
#include "client/vfs/zavu_calls.h"
#include "tests/client/vfs/conforming_peer.h"
#include "tests/client/vfs/peer_file_system.h"
#include "tests/client/vfs/vfs_test_util.h"

namespace zavu::test {
namespace {

constexpr char kGroup[] = "c1";
constexpr char kId[] = "s1";

std::string Own(const std::string& name) {
    return ConformingPeer::Folder(kGroup, kId) + "\\" + name;
}

using Names = std::vector<std::string>;

// An extended peer with a student's folder ("proj" with a.txt, "empty",
// b.txt) and a drive tree that has listed every folder of it.
class World {
  public:
    World() : peer_(ConformingPeer::Kind::kExtended) {
        peer_.AddAccount(kGroup, kId, "pw");
        peer_.Set(Own("proj"), {true, {}, 0});
        peer_.Set(Own("proj\\a.txt"), {false, "a", 0});
        peer_.Set(Own("empty"), {true, {}, 0});
        peer_.Set(Own("b.txt"), {false, "b", 0});
        fs_ = LoggedInFileSystem<ZavuCalls>(peer_, kGroup, kId, "pw", cache_.path());
        // The drive has seen every folder.
        EXPECT_EQ(Listed("\\proj\\*").size(), 1u);
        EXPECT_EQ(Listed("\\empty\\*").size(), 0u);
    }

    Names Listed(const std::string& pattern) {
        std::vector<wire::FindData> found;
        EXPECT_TRUE(fs_->ZavuFindFiles(0, pattern, found));
        std::vector<std::string> names;
        for (const auto& entry : found) names.push_back(entry.cFileName);
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir cache_;
    ConformingPeer peer_;
    std::unique_ptr<ZavuCalls> fs_;
};

class ChangeRefusalTest : public ::testing::Test, protected World {};

TEST(ChangeRefusal, TheErrorAndTheTreeFollowTheServer) {
    // Each case changes the server behind the client's back, then asks.
    struct Case {
        const char* what;
        std::function<void(ConformingPeer&)> behindTheBack;
        std::function<std::uint32_t(TFileSystem&)> change;
        std::uint32_t error;
        std::string listed;  // a pattern listed afterwards
        Names names;         // what it shows
    } cases[] = {
        {"MKDIR in a folder removed on the server",
         [](ConformingPeer& p) { p.RemoveTree(Own("proj")); },
         [](TFileSystem& fs) { return fs.MakeFolder(0, "\\proj\\sub"); }, ERROR_PATH_NOT_FOUND,
         "\\*", Names{"b.txt", "empty"}},
        {"MKDIR of a name another made meanwhile",
         [](ConformingPeer& p) {
             p.Set(Own("new"), {true, {}, 0});
         },
         [](TFileSystem& fs) { return fs.MakeFolder(0, "\\new"); }, ERROR_ALREADY_EXISTS, "\\*",
         Names{"b.txt", "empty", "new", "proj"}},
        {"DELETE of a folder that gained an entry on the server",
         [](ConformingPeer& p) {
             p.Set(Own("empty\\late.txt"), {false, "late", 0});
         },
         [](TFileSystem& fs) { return fs.Remove(0, "\\empty", true); }, ERROR_DIR_NOT_EMPTY,
         "\\empty\\*", Names{"late.txt"}},
        {"MOVE of a file removed on the server",
         [](ConformingPeer& p) { p.RemoveTree(Own("b.txt")); },
         [](TFileSystem& fs) { return fs.Rename(0, "\\b.txt", "\\c.txt", false); },
         ERROR_FILE_NOT_FOUND, "\\*", Names{"empty", "proj"}},
        {"MOVE into a folder removed on the server",
         [](ConformingPeer& p) { p.RemoveTree(Own("empty")); },
         [](TFileSystem& fs) { return fs.Rename(0, "\\b.txt", "\\empty\\b.txt", false); },
         ERROR_PATH_NOT_FOUND, "\\*", Names{"b.txt", "proj"}},
        {"MOVE onto a name another made meanwhile",
         [](ConformingPeer& p) {
             p.Set(Own("c.txt"), {false, "c", 0});
         },
         [](TFileSystem& fs) { return fs.Rename(0, "\\b.txt", "\\c.txt", false); },
         ERROR_ALREADY_EXISTS, "\\*", Names{"b.txt", "c.txt", "empty", "proj"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        c.behindTheBack(world.peer_);
        EXPECT_EQ(c.change(*world.fs_), c.error);
        EXPECT_EQ(world.Listed(c.listed), c.names);
    }
}

TEST_F(ChangeRefusalTest, AnUnreachableServerIsAnIoErrorAndTheTreeStays) {
    peer_.Stop();
    EXPECT_EQ(fs_->MakeFolder(0, "\\new"), ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(fs_->Remove(0, "\\empty", true), ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(fs_->Rename(0, "\\b.txt", "\\c.txt", false), ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(Listed("\\*"), (Names{"b.txt", "empty", "proj"}));
    EXPECT_EQ(CodeToErrno(ERROR_UNEXP_NET_ERR), -EIO);
}

// A file whose upload failed stays in the tree, and pending, even when the
// listing after a refusal no longer shows its folder.
TEST_F(ChangeRefusalTest, AnUnsentEditSurvivesTheListingAfterARefusal) {
    std::uint32_t handle =
        fs_->ZavuCreateFileW(0, "\\proj\\essay.txt", 0, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(handle, kInvalidHandle);
    std::uint32_t written = 0;
    ASSERT_TRUE(fs_->ZavuWriteFile(0, handle, "essay", 5, written, nullptr));
    peer_.SetFault(ConformingPeer::Fault::kResetAll);
    fs_->ZavuCloseHandle(0, handle, false);
    ASSERT_EQ(fs_->PendingEdits(), 1);
    peer_.SetFault(ConformingPeer::Fault::kNone);
    peer_.RemoveTree(Own("proj"));

    EXPECT_EQ(fs_->MakeFolder(0, "\\proj\\sub"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Listed("\\proj\\*"), (Names{"essay.txt"}));  // a.txt went with the server's folder
    EXPECT_EQ(fs_->PendingEdits(), 1);
}

}  // namespace
}  // namespace zavu::test
