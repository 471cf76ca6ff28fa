/*
 * Packs a single file through FileZipSource into a real libzip archive and checks the outcome with
 * a separate reader. PackOne drives libzip, while RecordingSink gathers what the source reports
 * and lets a test step in through onStart or cancel. Since libzip takes the content at zip_close,
 * that call is where a bad file or a stop request shows.
 */
#include "server/console/core/file_zip_source.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "server/console/core/zip_reader.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

class RecordingSink : public FileZipSourceSink {
  public:
    void FileStarted(const std::string&) override {
        if (onStart) onStart();
    }
    void BytesRead(uint64_t count) override { bytes += count; }
    void FileFinished() override { ++finished; }
    bool Cancelled() override { return cancel; }
    void Failed(const std::string& m) override { message = m; }

    std::function<void()> onStart;
    bool cancel = false;
    uint64_t bytes = 0;
    int finished = 0;
    std::string message;
};

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Adds `file` as member "m" in stored deflate blocks; true when zip_close
// wrote the archive.
bool PackOne(const fs::path& archive, const fs::path& file, RecordingSink& sink) {
    int error = 0;
    // An existing archive is treated as empty. Nothing is written to its path before zip_close.
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) return false;
    FileZipSource source(file.string(), "m", sink, FileZipSource::Encoding::kStoredDeflate);
    zip_source_t* s = source.Create(zip);
    if (s == nullptr || zip_file_add(zip, "m", s, ZIP_FL_ENC_UTF_8) < 0) {
        // A successful zip_file_add hands the source to the archive, so it is freed here only when
        // that failed. Freeing a null source does nothing.
        zip_source_free(s);
        zip_discard(zip);
        return false;
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, and zip_discard releases it without writing.
        zip_discard(zip);
        return false;
    }
    return true;
}

TEST(FileZipSourceTest, StoredDeflateSizes) {
    // A stored block holds up to 65535 bytes and costs 5 more, and an empty file still needs one
    // block. So 65536 bytes take two blocks, 65536 + 10 = 65546, while 131070 is exactly two full
    // ones.
    EXPECT_EQ(StoredDeflateSize(0), 5u);
    EXPECT_EQ(StoredDeflateSize(1), 6u);
    EXPECT_EQ(StoredDeflateSize(65535), 65540u);
    EXPECT_EQ(StoredDeflateSize(65536), 65546u);
    EXPECT_EQ(StoredDeflateSize(131070), 131080u);
}

// libzip copies the stored blocks unchanged as a deflate member, with the
// CRC the source worked out; another reader inflates it back to the file.
TEST(FileZipSourceTest, StoredBlocksReadBackAsDeflate) {
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{131071}, size_t{200 << 10}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        WriteFile(dir.path() / "m", RandomBytes(size, static_cast<unsigned>(size)));
        RecordingSink sink;
        ASSERT_TRUE(PackOne(dir.path() / "a.zip", dir.path() / "m", sink)) << sink.message;
        auto read = testing::ReadWithPython(dir.path() / "a.zip", dir.path());
        EXPECT_TRUE(read.valid);
        ASSERT_EQ(read.members.size(), 1u);
        // Method 8 is deflate, although the blocks inside are not compressed.
        EXPECT_EQ(read.members[0].method, 8);
        EXPECT_EQ(read.members[0].compressedSize, StoredDeflateSize(size));
        EXPECT_TRUE(read.members[0].sameAsDisk);
        EXPECT_EQ(sink.bytes, size);  // progress counts file bytes, not framing
        EXPECT_EQ(sink.finished, 1);
    }
}

// A file that shrinks after its size went into the header, or a stop
// request, fails the archive instead of writing a short member.
TEST(FileZipSourceTest, ShrunkFileOrStopFailsTheArchive) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, RecordingSink&)> start;
        const char* message;
    } cases[] = {
        {"shrinks", [](const fs::path& f, RecordingSink&) { fs::resize_file(f, 70000); }, "shrank"},
        {"stopped", [](const fs::path&, RecordingSink& s) { s.cancel = true; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir.path() / "m";
        WriteFile(file, RandomBytes(200000, 9));
        RecordingSink sink;
        // The change is made from within PackOne, once the source reports the file as started;
        // done earlier, the source would simply see a smaller file.
        sink.onStart = [&] { c.start(file, sink); };
        EXPECT_FALSE(PackOne(dir.path() / "a.zip", file, sink));
        // Searching for an empty string succeeds at position 0, so the stopped case accepts
        // whatever the message is.
        EXPECT_NE(sink.message.find(c.message), std::string::npos) << sink.message;
        EXPECT_FALSE(fs::exists(dir.path() / "a.zip"));
    }
}

}  // namespace
}  // namespace zavu
