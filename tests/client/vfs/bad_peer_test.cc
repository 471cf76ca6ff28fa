// A server that closes early, never answers, or sends a malformed listing:
// the operation fails with a fitting last error, the tree stays usable, and
// nothing the student wrote is lost.
#include <gtest/gtest.h>

#include <atomic>

#include "client/vfs/status.h"
#include "client/vfs/zavu_calls.h"
#include "scripted_peer.h"
#include "support/file_server_for.h"
#include "vfs_test_util.h"

namespace zavu {
namespace {

using test::Record;

// Checks how a ZavuCalls tree copes with a peer whose replies are chosen by the shared mode_. A
// test calls Start to build the tree, sets mode_ to pick the fault, and runs an operation, whose
// command line reaches Answer and comes back as a whole, cut or spoiled frame. Apart from the
// remainder test, each test then returns to kGood on the same tree to show that the failure left
// no lasting damage.
enum class Mode { kGood, kSilent, kCloseEarly, kBadName, kRemainder };

// The count in front is rewritten, low byte first, to include the extra bytes, so the frame is
// complete but its length is no whole number of records. One 592-byte record with 8 extra gives
// 600, sent as 58 02 00 00.
std::string ListingReply(const std::vector<wire::FindData>& entries, std::size_t extra = 0) {
    std::string frame = wire::EncodeListing(entries);
    std::uint32_t count = static_cast<std::uint32_t>(frame.size() - 4 + extra);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(count >> (8 * i));
    return frame + std::string(extra, 'x');
}

// Here the length goes high byte first, unlike in a listing. It is independent of the data, so a
// frame can promise 5 bytes and carry only "he".
std::string StreamFrame(const std::string& data, std::uint32_t claimed) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(claimed >> (24 - 8 * i));
    return out + data;
}

class BadPeerTest : public ::testing::Test {
  protected:
    BadPeerTest()
        : peer_([this](const std::string& line) { return Answer(line); }),
          settings_(std::make_shared<ConnectionSettings>(
              ConnectionSettings::Values{"127.0.0.1", peer_.port(), 300, 936})) {}

    test::ScriptedPeer::Reply Answer(const std::string& line) {
        // Read once, so that a single reply follows one mode even if the test switches meanwhile.
        const Mode mode = mode_;
        if (mode == Mode::kSilent) return {"", true};
        if (line.rfind("LIST ", 0) == 0) {
            std::vector<wire::FindData> entries{Record("a.txt", wire::FILE_ATTRIBUTE_ARCHIVE, 5),
                                                Record("sub", wire::FILE_ATTRIBUTE_DIRECTORY)};
            // 300 bytes end inside the first record, so not even one entry arrives whole.
            if (mode == Mode::kCloseEarly) return {ListingReply(entries).substr(0, 300)};
            if (mode == Mode::kRemainder) return {ListingReply({entries[0]}, 8)};
            std::string reply = ListingReply(entries);
            // Skips the 4 count bytes, then fills all 520 bytes of the first record's name,
            // leaving no terminating zero in it.
            if (mode == Mode::kBadName)
                std::fill(reply.begin() + 4 + 44, reply.begin() + 4 + 564, 'A');
            return {reply};
        }
        if (line.rfind("GET ", 0) == 0) {
            if (mode == Mode::kCloseEarly) return {StreamFrame("he", 5)};
            return {StreamFrame("hello", 5)};
        }
        return {""};
    }

    void Start() {
        fs_ = std::make_unique<ZavuCalls>("/srv/s1", "",
                                          FileSystemOptions{cache_.path(), cache_.path(), settings_,
                                                            test::FileServerFor(settings_)});
    }
    std::size_t Entries(const std::string& path) {
        std::vector<wire::FindData> entries;
        EXPECT_TRUE(fs_->ZavuFindFiles(0, path, entries));
        return entries.size();
    }

    // Declared before peer_, whose callback reads it, so it is destroyed after it; settings_
    // likewise needs the port of a finished peer_.
    std::atomic<Mode> mode_{Mode::kGood};
    test::ScriptedPeer peer_;
    std::shared_ptr<ConnectionSettings> settings_;
    test::TempDir cache_;
    std::unique_ptr<ZavuCalls> fs_;
};

TEST_F(BadPeerTest, ListingFailuresLeaveTheFolderToBeListedAgain) {
    for (Mode bad : {Mode::kSilent, Mode::kCloseEarly, Mode::kBadName}) {
        mode_ = bad;
        Start();
        std::vector<wire::FindData> entries;
        // Clears the error left by the previous round, which would otherwise satisfy the check
        // below.
        SetLastError(0);
        EXPECT_FALSE(fs_->ZavuFindFiles(0, "\\*", entries)) << static_cast<int>(bad);
        EXPECT_EQ(GetLastError(), ERROR_UNEXP_NET_ERR);
        EXPECT_EQ(CodeToErrno(GetLastError()), -EIO);
        EXPECT_EQ(fs_->ZavuCreateFileW(0, "\\a.txt", 0, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  kInvalidHandle);
        mode_ = Mode::kGood;
        // Two entries show that the failed listing was not kept as an empty folder.
        EXPECT_EQ(Entries("\\*"), 2u);
    }
}

TEST_F(BadPeerTest, ListingRemainderIsIgnored) {
    mode_ = Mode::kRemainder;
    Start();
    EXPECT_EQ(Entries("\\*"), 1u);
}

TEST_F(BadPeerTest, FetchFailuresKeepTheServerContent) {
    Start();
    // Opening fetches no content, so the reads below are what meet the faults.
    std::uint32_t h = fs_->ZavuCreateFileW(0, "\\a.txt", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, kInvalidHandle);
    char buf[16];
    std::uint32_t got = 0;
    for (Mode bad : {Mode::kSilent, Mode::kCloseEarly}) {
        mode_ = bad;
        EXPECT_FALSE(fs_->ZavuReadFile(0, h, buf, sizeof buf, got));
        EXPECT_EQ(GetLastError(), ERROR_UNEXP_NET_ERR);
        std::uint32_t written = 0;
        EXPECT_FALSE(fs_->ZavuWriteFile(0, h, "X", 1, written,
                                        nullptr));  // nothing half-fetched is written over
        std::int64_t size = 0;
        fs_->ZavuGetFileSizeEx(0, h, size);
        EXPECT_EQ(size, 5);  // still the listed size
    }
    mode_ = Mode::kGood;
    ASSERT_TRUE(fs_->ZavuReadFile(0, h, buf, sizeof buf, got));
    EXPECT_EQ(std::string(buf, got), "hello");
    EXPECT_TRUE(fs_->ZavuCloseHandle(0, h, false));
}

TEST_F(BadPeerTest, FolderThatCannotBeListedIsNotDeleted) {
    Start();
    mode_ = Mode::kSilent;
    // An unanswered listing must not pass for an empty folder.
    EXPECT_FALSE(fs_->ZavuDeleteFile(0, "\\sub"));
    EXPECT_EQ(GetLastError(), ERROR_UNEXP_NET_ERR);
    mode_ = Mode::kGood;
    EXPECT_EQ(fs_->ZavuGetFileAttributesW(0, "\\sub"), wire::FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace zavu
