// The upload of a closed file, counted in connections: a mode or time set
// while the file was open goes with the content where the server takes it
// so (PUTATTR), else after it (PUT, then SETATTR), and the server ends up
// with the same file either way. A small file made here costs one upload
// (a descriptor closed before the program writes sends nothing), and a
// folder made here is not listed at its first use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/vfs/file_server.h"
#include "client/vfs/file_system.h"
#include "tests/client/vfs/conforming_peer.h"
#include "tests/client/vfs/drive_fixture.h"
#include "tests/client/vfs/peer_file_system.h"
#include "tests/client/vfs/vfs_test_util.h"

namespace zavu::test {
namespace {

using Kind = ConformingPeer::Kind;
using Words = std::vector<std::string>;

constexpr char kGroup[] = "c1";
constexpr char kId[] = "s1";
constexpr wire::FileTime kTime = 133100000000000000ULL;

std::string Own(const std::string& name) {
    return ConformingPeer::Folder(kGroup, kId) + "\\" + name;
}

// A peer of the given kind and a file system logged in to it.
class Peered {
  public:
    Peered(Kind kind, bool setAttr, bool putAttr) : peer_(kind) {
        peer_.AddAccount(kGroup, kId, "pw");
        if (setAttr) peer_.OfferAttrs(putAttr);
        fs_ = LoggedInFileSystem<TFileSystem>(peer_, kGroup, kId, "pw", cache_.path());
        std::vector<wire::FindData> entries;
        EXPECT_EQ(fs_->ListFolder(0, "\\", entries), ERROR_SUCCESS);
        peer_.ClearWords();
    }

    TempDir cache_;
    ConformingPeer peer_;
    std::unique_ptr<TFileSystem> fs_;
};

TEST(FileContent, AttributesSetWhileOpenGoOutWithTheUpload) {
    struct Case {
        const char* what;
        Kind kind;
        bool setAttr, putAttr;
        Words words;     // the connections of the close
        bool keepsAttr;  // the server holds the mode and time
    } cases[] = {
        {"basic", Kind::kBasic, false, false, {"LIST", "PUT", "LIST"}, false},
        {"SETATTR only", Kind::kExtended, true, false, {"PUT", "SETATTR"}, true},
        {"PUTATTR", Kind::kExtended, true, true, {"PUTATTR"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peered world(c.kind, c.setAttr, c.putAttr);
        TFileSystem& fs = *world.fs_;
        auto opened = fs.OpenPath(0, "\\run.sh", CREATE_NEW, true);
        ASSERT_EQ(opened.error, ERROR_SUCCESS);
        const std::string text = "#!/bin/sh\n";
        std::uint32_t done = 0;
        ASSERT_EQ(fs.WriteAt(0, opened.handle, text.data(), text.size(), 0, false, done),
                  ERROR_SUCCESS);
        // As tar does on the open descriptor before it closes it.
        ASSERT_EQ(fs.SetAttr(0, "\\run.sh", 0755, kTime), ERROR_SUCCESS);
        EXPECT_EQ(world.peer_.Words(), Words{});
        EXPECT_EQ(fs.Close(0, opened.handle), ERROR_SUCCESS);
        EXPECT_EQ(world.peer_.Words(), c.words);

        auto held = world.peer_.Get(Own("run.sh"));
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->data, text);
        EXPECT_EQ(held->mode, c.keepsAttr ? 0755u : 0u);
        if (c.keepsAttr) {
            EXPECT_EQ(held->written, kTime);
        }
        // The drive shows what was asked for, not the time of the close.
        wire::FindData data;
        ASSERT_EQ(fs.Stat(0, "\\run.sh", data), ERROR_SUCCESS);
        EXPECT_EQ(data.ftLastWriteTime, kTime);
        EXPECT_EQ(fs.PendingEdits(), 0);
    }
}

// A refused upload keeps its attributes waiting with the content: the
// next try sends both in one command.
TEST(FileContent, AttributesOfARefusedUploadWaitWithItsContent) {
    Peered world(Kind::kExtended, true, true);
    TFileSystem& fs = *world.fs_;
    auto opened = fs.OpenPath(0, "\\a.txt", CREATE_NEW, true);
    ASSERT_EQ(opened.error, ERROR_SUCCESS);
    std::uint32_t done = 0;
    ASSERT_EQ(fs.WriteAt(0, opened.handle, "abc", 3, 0, false, done), ERROR_SUCCESS);
    ASSERT_EQ(fs.SetAttr(0, "\\a.txt", 0700, std::nullopt), ERROR_SUCCESS);
    world.peer_.SetFault(ConformingPeer::Fault::kResetAll);
    EXPECT_NE(fs.Close(0, opened.handle), ERROR_SUCCESS);
    EXPECT_FALSE(world.peer_.Get(Own("a.txt")).has_value());
    EXPECT_EQ(fs.PendingEdits(), 1);
    // The next try sends content and mode together.
    world.peer_.SetFault(ConformingPeer::Fault::kNone);
    world.peer_.ClearWords();
    EXPECT_TRUE(fs.FlushAll().empty());
    const Words words = world.peer_.Words();
    EXPECT_EQ(std::count(words.begin(), words.end(), "PUTATTR"), 1);
    EXPECT_EQ(std::count(words.begin(), words.end(), "PUT"), 0);
    EXPECT_EQ(std::count(words.begin(), words.end(), "SETATTR"), 0);
    auto held = world.peer_.Get(Own("a.txt"));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->data, "abc");
    EXPECT_EQ(held->mode, 0700u);
}

// Against our server, each step as the mount's calls come for the shell
// line in `what`; the commands named in `counted` are counted.
using SmallFiles = DriveTest;

TEST_F(SmallFiles, EachSmallFileCostsOneConnection) {
    constexpr wire::FileTime kTarTime = 133200000000000000ULL;  // a whole second
    struct Step {
        enum What { kOpenNew, kWrite, kFlush, kChmodTouch, kRelease } what;
        std::string text = {};
    };
    struct Case {
        const char* what;
        std::string path;
        std::vector<Step> steps;
        std::optional<std::string> stored;  // the server's content afterwards
        std::map<std::string, int> counted;
    } cases[] = {
        {"echo x > f: open, dup2 and close, write, last close",
         "/echo.txt",
         {{Step::kOpenNew},
          {Step::kFlush},
          {Step::kWrite, "x\n"},
          {Step::kFlush},
          {Step::kRelease}},
         "x\n",
         {{"PUT", 1}, {"SETATTR", 0}}},
        {": > f: nothing written, the release sends the empty file",
         "/colon.txt",
         {{Step::kOpenNew}, {Step::kFlush}, {Step::kFlush}, {Step::kRelease}},
         "",
         {{"PUT", 1}}},
        {"touch f, chmod: mode and time on the open file",
         "/touched",
         {{Step::kOpenNew}, {Step::kChmodTouch}, {Step::kFlush}, {Step::kRelease}},
         "",
         {{"PUT", 0}, {"PUTATTR", 1}, {"SETATTR", 0}}},
        {"tar x: content, then mode and time on the open file",
         "/tool.sh",
         {{Step::kOpenNew},
          {Step::kWrite, "#!/bin/sh\n"},
          {Step::kChmodTouch},
          {Step::kFlush},
          {Step::kRelease}},
         "#!/bin/sh\n",
         {{"PUT", 0}, {"PUTATTR", 1}, {"SETATTR", 0}}},
        {"a write after a flush that sent bytes is sent again",
         "/twice.txt",
         {{Step::kOpenNew},
          {Step::kWrite, "a"},
          {Step::kFlush},
          {Step::kWrite, "ab"},
          {Step::kFlush},
          {Step::kRelease}},
         "ab",
         {{"PUT", 2}}},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, int> before;
        for (const auto& [word, n] : c.counted) before[word] = Count(word);
        std::uint32_t handle = 0;
        bool chmodded = false;
        for (const Step& step : c.steps) {
            switch (step.what) {
                case Step::kOpenNew: {
                    // As the mount opens with O_CREAT|O_TRUNC: created, then emptied.
                    OpenResult o = own_->Open(c.path, CREATE_ALWAYS, OpenAccess::kWrite);
                    ASSERT_EQ(o.error, 0);
                    handle = o.handle;
                    ASSERT_EQ(own_->Truncate(handle, 0), 0);
                    break;
                }
                case Step::kWrite:
                    ASSERT_EQ(own_->WriteAt(handle, step.text.data(), step.text.size(), 0),
                              static_cast<std::int64_t>(step.text.size()));
                    break;
                case Step::kFlush:
                    EXPECT_EQ(own_->Flush(handle), 0);
                    break;
                case Step::kChmodTouch:
                    chmodded = true;
                    ASSERT_EQ(own_->SetAttr(c.path, 0750, kTarTime), 0);
                    break;
                case Step::kRelease:
                    EXPECT_EQ(own_->Release(handle), 0);
                    break;
            }
        }
        for (const auto& [word, n] : c.counted) EXPECT_EQ(Count(word) - before[word], n) << word;
        EXPECT_EQ(Get(c.path.substr(1)), c.stored);
        struct stat st {};
        ASSERT_EQ(::stat(Local(c.path.substr(1)).c_str(), &st), 0);
        if (chmodded) {
            EXPECT_EQ(st.st_mode & 0777, 0750u);
            EXPECT_EQ(wire::UnixToFileTime(st.st_mtime, 0), kTarTime);
        }
    }
    EXPECT_EQ(fs_->PendingEdits(), 0);
}

// A folder made here is known to be empty: a lookup, a file made in it
// right away and its listing cost no LIST.
TEST_F(SmallFiles, AFolderMadeHereIsNotListedAtItsFirstUse) {
    Start();
    NodeAttr attr;
    ASSERT_EQ(own_->Stat("/", attr), 0);
    const int lists = Count("LIST") + Count("LISTX") + Count("LISTL");
    ASSERT_EQ(own_->Mkdir("/d"), 0);
    EXPECT_EQ(own_->Stat("/d/f", attr), -ENOENT);
    EXPECT_EQ(WriteAll(*own_, "/d/f", "x\n"), 0);
    std::vector<DirEntry> entries;
    ASSERT_EQ(own_->List("/d", entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Count("LIST") + Count("LISTX") + Count("LISTL"), lists);
    EXPECT_EQ(Get("d/f"), "x\n");
}

}  // namespace
}  // namespace zavu::test
