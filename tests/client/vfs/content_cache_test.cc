// ContentCache on its own, with real files: positioned reads and writes
// that never go through (or disturb) the file position a fetch writes
// from, where the content is after each step, and every failure of the
// file system returned as its own errno.
#include "client/vfs/content_cache.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "tests/support/small_disk.h"
#include "vfs_test_util.h"

namespace zavu {
namespace {

using Where = ContentCache::Where;
constexpr std::uint32_t kHandle = 1001;

// The whole content through ReadAt.
std::string Content(const ContentCache& cache) {
    std::string out(64, '?');
    const ContentCache::Result got = cache.ReadAt(out.data(), out.size(), 0);
    EXPECT_TRUE(got) << got.error;
    out.resize(static_cast<std::size_t>(got.value));
    return out;
}

class ContentCacheTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return ContentCache::FileFor(dir_.path(), kHandle); }

    test::TempDir dir_;
};

TEST_F(ContentCacheTest, CreateMakesAPrivateEmptyFileOnce) {
    std::ofstream(File()) << "left by an earlier run";
    std::ofstream(dir_.path() / "elsewhere") << "not ours";
    ::chmod(File().c_str(), 0644);
    // A name that links to another file: that file is left alone.
    std::filesystem::create_symlink(dir_.path() / "elsewhere",
                                    ContentCache::FileFor(dir_.path(), kHandle + 1));
    ContentCache linked;
    ASSERT_EQ(linked.Create(dir_.path(), kHandle + 1), 0);
    std::ifstream elsewhere(dir_.path() / "elsewhere");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "not ours");

    ContentCache cache;
    EXPECT_EQ(cache.Stream(), nullptr);
    ASSERT_EQ(cache.Create(dir_.path(), kHandle), 0);
    EXPECT_EQ(File().filename(), "1001.cache");
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);  // nobody else reads a student's files
    ASSERT_TRUE(cache.WriteAt("abc", 3, 0));
    // A second Create keeps the open file and what it holds.
    ASSERT_EQ(cache.Create(dir_.path(), kHandle), 0);
    EXPECT_EQ(Content(cache), "abc");
}

TEST_F(ContentCacheTest, PositionedReadsWritesAndResizes) {
    ContentCache cache;
    ASSERT_EQ(cache.Create(dir_.path(), kHandle), 0);
    ASSERT_TRUE(cache.WriteAt("xyz", 3, 4));
    const std::string gap("\0\0\0\0xyz", 7);
    struct Case {
        const char* what;
        std::int64_t offset;
        std::size_t size;
        std::string want;
    } reads[] = {
        {"a gap before a write reads as zeros", 0, 64, gap},
        {"a read over the end is short", 5, 64, "yz"},
        {"a read at the end gets nothing", 7, 8, ""},
        {"a read past the end gets nothing", 100, 8, ""},
    };
    for (const Case& c : reads) {
        std::string buf(c.size, '?');
        const ContentCache::Result got = cache.ReadAt(buf.data(), buf.size(), c.offset);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(got.value)), c.want) << c.what;
    }
    ASSERT_EQ(cache.Resize(5), 0);
    EXPECT_EQ(Content(cache), gap.substr(0, 5));
    ASSERT_EQ(cache.Resize(9), 0);
    EXPECT_EQ(Content(cache), std::string("\0\0\0\0x\0\0\0\0", 9));  // grown with zeros
}

// A fetch writes through the stream from its position; positioned writes
// must not move it, and emptying the file must bring it back to the start,
// else the next fetch leaves a gap before the content.
TEST_F(ContentCacheTest, AFetchAfterTheServerChangedStartsAtTheBeginning) {
    ContentCache cache(Where::kServer);
    ASSERT_EQ(cache.Create(dir_.path(), kHandle), 0);
    ASSERT_TRUE(cache.Stream()->Write("first", 5));  // a fetch
    cache.SetLocation(Where::kLocal);
    ASSERT_TRUE(cache.WriteAt("F", 1, 0));
    EXPECT_EQ(cache.Stream()->Position(), 5);
    cache.ServerChanged();
    EXPECT_EQ(cache.Location(), Where::kServer);
    EXPECT_EQ(Content(cache), "");
    ASSERT_TRUE(cache.Stream()->Write("new", 3));  // the next fetch
    EXPECT_EQ(Content(cache), "new");
}

// Where the content is after making it local or emptying it, from each
// starting point; `size` is the node's size.
TEST_F(ContentCacheTest, HoldLocalAndClearFollowWhereTheContentIs) {
    struct Case {
        const char* what;
        Where where;
        bool clearFirst;
        Where want;
        std::int64_t size;
    } cases[] = {
        {"made here: the file takes the node's size", Where::kLocal, false, Where::kLocal, 4},
        {"a dropped content written becomes local at size 0", Where::kDropped, false, Where::kLocal,
         0},
        {"emptying content still on the server drops it", Where::kServer, true, Where::kLocal, 0},
        {"emptying local content keeps it local", Where::kLocal, true, Where::kLocal, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ContentCache cache(c.where);
        if (c.clearFirst) {
            ASSERT_EQ(cache.Clear(), 0);  // no file yet: only where it is changes
            EXPECT_EQ(cache.Stream(), nullptr);
            EXPECT_EQ(cache.Location(),
                      c.where == Where::kServer ? Where::kDropped : Where::kLocal);
        }
        const ContentCache::Result held = cache.HoldLocal(dir.path(), kHandle, 4);
        ASSERT_TRUE(held) << held.error;
        EXPECT_EQ(cache.Location(), c.want);
        EXPECT_EQ(held.value, c.size);
        EXPECT_EQ(Content(cache), std::string(static_cast<std::size_t>(c.size), '\0'));
    }
    // An open file is the content: holding it again changes nothing, and
    // Clear empties it.
    ContentCache cache;
    ASSERT_TRUE(cache.HoldLocal(dir_.path(), kHandle, 0));
    ASSERT_TRUE(cache.WriteAt("abc", 3, 0));
    ASSERT_TRUE(cache.HoldLocal(dir_.path(), kHandle, 1));
    EXPECT_EQ(Content(cache), "abc");
    ASSERT_EQ(cache.Clear(), 0);
    EXPECT_EQ(Content(cache), "");
}

TEST_F(ContentCacheTest, FailuresComeBackAsTheirErrno) {
    ContentCache missing;
    EXPECT_EQ(missing.Create(dir_.path() / "no" / "such", kHandle), ENOENT);
    EXPECT_EQ(missing.Stream(), nullptr);
    char buf[4];
    EXPECT_EQ(missing.ReadAt(buf, sizeof buf, 0).error, EBADF);  // never made
    EXPECT_EQ(missing.WriteAt("a", 1, 0).error, EBADF);
    EXPECT_EQ(missing.Resize(1), EBADF);

    ContentCache cache;
    ASSERT_EQ(cache.Create(dir_.path(), kHandle), 0);
    EXPECT_EQ(cache.Resize(-1), EINVAL);
    EXPECT_EQ(cache.ReadAt(buf, sizeof buf, -1).error, EINVAL);
    EXPECT_EQ(cache.WriteAt("a", 1, -1).error, EINVAL);
    // Past the largest file the file system keeps.
    const ContentCache::Result far =
        cache.WriteAt("a", 1, std::numeric_limits<std::int64_t>::max() - 1);
    EXPECT_EQ(far.error, EFBIG);
    EXPECT_EQ(far.value, 0);
}

TEST_F(ContentCacheTest, AFullOrReadOnlyCacheFolderGivesItsErrno) {
    const auto at = dir_.path() / "small";
    testing::SmallDisk disk(at, "64k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    ContentCache cache;
    ASSERT_EQ(cache.Create(at, kHandle), 0);
    const std::string big(256 * 1024, 'x');
    const ContentCache::Result full = cache.WriteAt(big.data(), big.size(), 0);
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_LT(full.value, static_cast<std::int64_t>(big.size()));  // what did fit
    cache.Close();  // a file open for writing keeps the disk from turning read-only

    ASSERT_EQ(::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ContentCache other;
    EXPECT_EQ(other.Create(at, kHandle + 1), EROFS);
}

}  // namespace
}  // namespace zavu
