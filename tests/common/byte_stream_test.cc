// Memory and file streams behave alike: growth with zero bytes, cutting,
// positions past the end.
#include "common/byte_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zavu {
namespace {

// Leaves the position at the end of what it read, so tests that need another position seek again
// afterwards. A read may return fewer bytes than asked, hence the loop; an early end or an error
// shortens the result.
std::string ReadAll(ByteStream& s) {
    std::string out(static_cast<std::size_t>(s.Size()), '\0');
    s.Seek(0);
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = s.Read(out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// Each test runs once per parameter: "memory" gets a MemoryStream, any other value a file.
class ByteStreamTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (std::string(GetParam()) == "memory") {
            stream_ = std::make_unique<MemoryStream>();
        } else {
            // The process id keeps test processes that run at the same time off each other's file.
            path_ = std::filesystem::temp_directory_path() /
                    ("zavu_bytestream_" + std::to_string(::getpid()));
            stream_ = FileStream::Open(path_, O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_TRUE(stream_);
        }
    }
    void TearDown() override {
        // The stream is released before its file is removed; path_ stays empty for the memory
        // kind.
        stream_.reset();
        if (!path_.empty()) std::filesystem::remove(path_);
    }

    std::unique_ptr<ByteStream> stream_;
    std::filesystem::path path_;
};

TEST_P(ByteStreamTest, WriteReadSeekAndSize) {
    ByteStream& s = *stream_;
    EXPECT_TRUE(s.Write("hello", 5));
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Size(), 5);
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);  // at the end

    EXPECT_TRUE(s.Seek(8));  // past the end: a gap of zero bytes
    EXPECT_TRUE(s.Write("!", 1));
    // The length 9 is 5 letters, 3 gap bytes at offsets 5 to 7 and the "!"; without it the literal
    // would end at its first zero byte.
    EXPECT_EQ(ReadAll(s), std::string("hello\0\0\0!", 9));

    EXPECT_TRUE(s.Seek(1));
    char two[2];
    EXPECT_EQ(s.Read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "el");
    EXPECT_EQ(s.Position(), 3);
    // A refused seek must leave the position where it was.
    EXPECT_FALSE(s.Seek(-1));
    EXPECT_EQ(s.Position(), 3);
}

TEST_P(ByteStreamTest, SetSizeGrowsWithZerosAndCutsKeepingAValidPosition) {
    ByteStream& s = *stream_;
    ASSERT_TRUE(s.Write("abcdef", 6));
    ASSERT_TRUE(s.Seek(2));
    EXPECT_TRUE(s.SetSize(8));
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(ReadAll(s), std::string("abcdef\0\0", 8));
    ASSERT_TRUE(s.Seek(7));
    // Position 7 lies past the new end and is pulled back to 3, whereas growing left position 2
    // alone.
    EXPECT_TRUE(s.SetSize(3));
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(ReadAll(s), "abc");
    EXPECT_TRUE(s.SetSize(0));
    EXPECT_EQ(s.Size(), 0);
    EXPECT_FALSE(s.SetSize(-1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ByteStreamTest, ::testing::Values("memory", "file"));

TEST(FileStream, OpenFailsForAMissingFolderAndExposesItsFd) {
    // A failed open is reported as a null pointer.
    EXPECT_EQ(FileStream::Open("/nonexistent-zavu/x", O_RDONLY), nullptr);
    MemoryStream memory;
    EXPECT_EQ(memory.Fd(), -1);
    auto file = FileStream::Open("/dev/null", O_RDONLY);
    ASSERT_TRUE(file);
    EXPECT_GE(file->Fd(), 0);
}

}  // namespace
}  // namespace zavu
