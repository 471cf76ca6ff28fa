// The cache budget through real mounts of both drives: files read one after
// another stay within it (the least recently used go and come back from the
// server when read again), changes not yet sent are never dropped, and a
// file that cannot fit fails with ENOSPC and a message. The cache folder is
// a small file system of its own, and the budget the default one: a quarter
// of its free space.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "tests/client/mount/mount_fixture.h"
#include "tests/support/small_disk.h"

namespace zavu::test {
namespace {

constexpr std::size_t kMiB = 1 << 20;

class CacheLimitTest : public MountFixture {
  protected:
    ~CacheLimitTest() override { Unmount(); }

    fs::path CacheFolder() const { return tmp_.path() / "cache" / "zavudisk" / "Cache"; }

    // The cache on a file system of `size` MiB: a budget of a quarter of that.
    void MountWithCacheOf(int size) {
        disk_ =
            std::make_unique<zavu::testing::SmallDisk>(CacheFolder(), std::to_string(size) + "M");
        ASSERT_TRUE(disk_->mounted());
        Mount();
    }

    // What the cache files hold together.
    std::uintmax_t CacheBytes() const {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(CacheFolder())) {
            if (entry.path().extension() == ".cache") bytes += entry.file_size();
        }
        return bytes;
    }

    // Reads a file on a drive from a program: its bytes, or "errno N".
    std::string ReadOnDrive(const fs::path& file) const {
        // The kernel's copy goes first, so that the read reaches the drive.
        const ShResult read = Python(
            "import os, sys\n"
            "try:\n"
            "    fd = os.open('" +
            file.string() +
            "', os.O_RDONLY)\n"
            "    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)\n"
            "    data = b''\n"
            "    while True:\n"
            "        chunk = os.read(fd, 1 << 20)\n"
            "        if not chunk: break\n"
            "        data += chunk\n"
            "    sys.stdout.write(data.decode())\n"
            "except OSError as e:\n"
            "    sys.stdout.write('errno %d' % e.errno)\n");
        return read.output;
    }

    std::unique_ptr<zavu::testing::SmallDisk> disk_;
};

TEST_F(CacheLimitTest, FilesReadOnBothDrivesStayWithinTheLimitAndComeBackFromTheServer) {
    // Six files of 1 MiB, four on the own disk and two in the resources.
    const std::vector<std::pair<fs::path, char>> files = {
        {ServerOwn() / "f0.bin", 'a'},       {ServerOwn() / "f1.bin", 'b'},
        {ServerResources() / "r0.bin", 'c'}, {ServerOwn() / "f2.bin", 'd'},
        {ServerResources() / "r1.bin", 'e'}, {ServerOwn() / "f3.bin", 'f'},
    };
    for (const auto& [file, fill] : files) Put(file, std::string(kMiB, fill));
    MountWithCacheOf(16);
    auto onDrive = [&](const fs::path& file) {
        return (file.parent_path() == ServerOwn() ? own_ : resources_) / file.filename();
    };
    for (const auto& [file, fill] : files) {
        EXPECT_EQ(ReadOnDrive(onDrive(file)), std::string(kMiB, fill)) << file;
        EXPECT_LE(CacheBytes(), 4 * kMiB) << "after " << file;
    }

    // f0 went first. The server's file changes without a new size or
    // time, so only a fetch shows the new bytes.
    const fs::path first = files[0].first;
    const auto time = fs::last_write_time(first);
    Put(first, std::string(kMiB, 'Z'));
    fs::last_write_time(first, time);
    EXPECT_EQ(ReadOnDrive(onDrive(first)), std::string(kMiB, 'Z'));
    EXPECT_LE(CacheBytes(), 4 * kMiB);
}

TEST_F(CacheLimitTest, ChangesAreNeverDroppedAndWhatCannotFitFailsWithEnospc) {
    for (const char* name : {"g0.bin", "g1.bin", "g2.bin"}) {
        Put(ServerOwn() / name, std::string(kMiB, name[1]));
    }
    Put(ServerOwn() / "more.bin", std::string(5 * kMiB / 2, 'm'));
    Put(ServerOwn() / "big.bin", std::string(6 * kMiB, 'b'));
    MountWithCacheOf(20);  // a budget of 5 MiB, or a little less
    // A ".tmp" file is never sent: its 3 MiB stay a change for the whole run.
    const std::string notes(3 * kMiB, 'n');
    ASSERT_EQ(
        Python("open('notes.tmp', 'wb').write(b'n' * " + std::to_string(notes.size()) + ")").status,
        0);

    // One or two more MiB fit: reads drop the ones before them, never the change.
    for (const char* name : {"g0.bin", "g1.bin", "g2.bin"}) {
        EXPECT_EQ(ReadOnDrive(own_ / name), std::string(kMiB, name[1])) << name;
    }
    EXPECT_EQ(ReadOnDrive(own_ / "notes.tmp"), notes);

    struct Case {
        const char* name;
        const char* told;  // in the message on standard error
    } cases[] = {
        {"more.bin", "no room in the cache limit of 5 MiB for \\more.bin (3 MiB)"},
        {"big.bin", "\\big.bin (6 MiB) is larger than the cache limit of 5 MiB"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ReadOnDrive(own_ / c.name), "errno " + std::to_string(ENOSPC)) << c.name;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.told), std::string::npos)
            << c.name;
    }
    EXPECT_EQ(ReadOnDrive(own_ / "notes.tmp"), notes);
    EXPECT_LE(CacheBytes(), 5 * kMiB);

    // Once the change is gone there is room again.
    fs::remove(own_ / "notes.tmp");
    EXPECT_EQ(ReadOnDrive(own_ / "more.bin"), std::string(5 * kMiB / 2, 'm'));
}

TEST(CacheLimitBytes, TakesTheSettingElseAQuarterOfTheFreeSpace) {
    zavu::testing::TempDir tmp;
    zavu::testing::SmallDisk disk(tmp.path() / "small", "8M");
    ASSERT_TRUE(disk.mounted());
    EXPECT_EQ(CacheLimitBytes(300, tmp.path() / "small"), std::int64_t{300} << 20);
    for (int unset : {0, -5}) {
        EXPECT_EQ(CacheLimitBytes(unset, tmp.path() / "small"), std::int64_t{2} << 20) << unset;
    }
}

}  // namespace
}  // namespace zavu::test
