// Replies from a wrong or hostile server: a length is only the server's
// word, and a server may never stop sending, or send a byte now and then.
// Every reply is read against its cap, a trickle is given up, and
// CancelAll ends whatever runs. Small lying servers play each lie.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/net/scripted_peer.h"
#include "client/net/zavu_client.h"
#include "client/vfs/drive.h"
#include "client/vfs/file_system.h"
#include "common/wire/find_data.h"
#include "tests/support/file_server_for.h"
#include "tests/support/raw_client.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {
namespace {

using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A server that would never stop; bounded, so that a client without a cap
// fails the test instead of hanging it.
constexpr std::uint64_t kEndless = 256ull << 20;
// What the kernel's socket buffers take in before a client reads.
constexpr std::uint64_t kSocketSlack = 32ull << 20;

bool Send(int fd, const std::string& bytes) {
    return net::WriteAll(fd, bytes.data(), bytes.size(), 5000);
}

// A stream frame's length as a server may send it, negative ones included.
std::string Length(std::int64_t length) {
    auto u = static_cast<std::uint32_t>(length);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
}

std::string Count(std::uint64_t count) {
    auto bytes = wire::EncodeListingCount(static_cast<std::uint32_t>(count));
    return {bytes.data(), bytes.size()};
}

// Sends `count` bytes of short lines until the client stops taking them;
// returns how many went out.
std::uint64_t SendFiller(int fd, std::uint64_t count) {
    std::string piece;
    while (piece.size() < (256u << 10)) piece += "ab\r\n";
    std::uint64_t sent = 0;
    while (sent < count) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, piece.size()));
        if (!net::WriteAll(fd, piece.data(), n, 5000)) break;
        sent += n;
    }
    return sent;
}

// Answers one connection with fixed bytes after its command line, then closes.
class OneReplyPeer {
  public:
    explicit OneReplyPeer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] {
            net::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::string line, rest;
            if (conn && net::ReadCommandLine(conn.get(), line, rest, 2000))
                net::WriteAll(conn.get(), reply_.data(), reply_.size(), 2000);
        });
    }
    ~OneReplyPeer() { thread_.join(); }
    int port() const { return port_; }

  private:
    std::string reply_;
    net::UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
};

// A memory stream that remembers the largest size it was told to expect.
class RecordingStream : public MemoryStream {
  public:
    void Reserve(std::int64_t size) override {
        largest = std::max(largest, size);
        MemoryStream::Reserve(size);
    }
    std::int64_t largest = 0;
};

TEST(HostileReply, AFrameLengthTakesNoMemoryBeforeItsDataArrives) {
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"an HTTP server at the configured port", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"the largest length with a few bytes", std::string("\x7f\xff\xff\xff", 4) + "abc"},
        {"a listing frame read as a stream frame", std::string("\x50\x02\x00\x00", 4)},
    };
    for (const auto& c : cases) {
        OneReplyPeer peer(c.reply);
        TZavuClient client("127.0.0.1", peer.port(), 2000);
        RecordingStream stream;
        EXPECT_FALSE(client.DoCommand("GLIST", stream)) << c.what;
        EXPECT_LE(stream.largest, 64 << 20) << c.what;
        EXPECT_EQ(stream.Data(), c.reply.substr(4)) << c.what << ": what arrived is kept";
    }
}

// Every byte under the cache folder.
std::uint64_t CacheBytes(const std::filesystem::path& dir) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// A file listed with 10 bytes, read through the drive: a GET that brings
// more than the file may have grown to fails with EIO, keeps nothing in
// the cache and leaves the file to be fetched again.
TEST(HostileReply, AGetBringsNoMoreThanTheListedSizeAllows) {
    constexpr std::int64_t kListed = 10;
    const auto limit = static_cast<std::uint64_t>(GetLimitFor(kListed));
    ASSERT_EQ(limit, kListed + (1u << 20));
    struct Case {
        const char* what;
        std::string header;
        std::uint64_t data;
        bool fails;
    } cases[] = {
        {"until close, without end", Length(-1), kEndless, true},
        {"until close, one byte past the allowance", Length(-1), limit + 1, true},
        {"a length past the allowance", Length(static_cast<std::int64_t>(limit) + 1), limit + 1,
         true},
        {"grown within the allowance", Length(static_cast<std::int64_t>(limit)), limit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<std::uint64_t> sent{0};
        std::atomic<int> gets{0};
        ScriptedPeer peer(
            [&](int fd, const std::string& line) {
                if (line.rfind("LIST ", 0) == 0) {
                    wire::FindData entry;
                    entry.cFileName = "a.txt";
                    entry.dwFileAttributes = wire::FILE_ATTRIBUTE_ARCHIVE;
                    entry.nFileSize = kListed;
                    Send(fd, wire::EncodeListing({entry}));
                    return;
                }
                if (line.rfind("GET ", 0) != 0) return;  // a basic server: no extensions
                ++gets;
                Send(fd, c.header);
                sent += SendFiller(fd, c.data);
            },
            4);
        testing::TempDir dir;
        std::filesystem::create_directory(dir.path() / "cache");
        auto settings = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", peer.port(), 2000, 936});
        TFileSystem files("\\srv\\s1", "",
                          FileSystemOptions{dir.path() / "cache", dir.path() / "unsent", settings,
                                            test::FileServerFor(settings)});
        Drive drive(files, 0);
        OpenResult open = drive.Open("/a.txt", OPEN_EXISTING);
        ASSERT_EQ(open.error, 0);
        char buffer[16];
        const std::int64_t got = drive.ReadAt(open.handle, buffer, sizeof buffer, 0);
        if (c.fails) {
            EXPECT_EQ(got, -EIO);
            EXPECT_LT(sent.load(), limit + kSocketSlack);
            EXPECT_EQ(CacheBytes(dir.path() / "cache"), 0u) << "nothing of it is kept";
            EXPECT_EQ(drive.ReadAt(open.handle, buffer, sizeof buffer, 0), -EIO);
            EXPECT_EQ(gets.load(), 2) << "the file stays to be fetched";
        } else {
            EXPECT_EQ(got, static_cast<std::int64_t>(sizeof buffer));
            NodeAttr attr;
            ASSERT_EQ(drive.Stat("/a.txt", attr), 0);
            EXPECT_EQ(static_cast<std::uint64_t>(attr.size), limit);
        }
        drive.Release(open.handle);
    }
}

// A folder of 1,000,000 records is not listed at all: EIO, nothing shown.
TEST(HostileReply, AFolderPastTheRecordCapGivesEio) {
    std::atomic<std::uint64_t> sent{0};
    ScriptedPeer peer(
        [&](int fd, const std::string&) {
            Send(fd, Count(1000000ull * wire::kFindRecordSize));
            sent += SendFiller(fd, kEndless);
        },
        3);
    testing::TempDir dir;
    auto settings = std::make_shared<ConnectionSettings>(
        ConnectionSettings::Values{"127.0.0.1", peer.port(), 2000, 936});
    TFileSystem files(
        "\\srv\\s1", "",
        FileSystemOptions{dir.path(), dir.path(), settings, test::FileServerFor(settings)});
    Drive drive(files, 0);
    std::vector<DirEntry> entries;
    EXPECT_EQ(drive.List("/", entries), -EIO);
    EXPECT_TRUE(entries.empty());
    EXPECT_LT(sent.load(), kSocketSlack);
}

enum class Reader { kLineList, kListing, kGet };

constexpr std::int64_t kGetLimit = 10 + (1 << 20);

// Runs one reading operation; `keptNothing` tells that a failure left the
// caller's data as it was (a list, a listing) or empty (a download).
bool Read(TZavuClient& client, Reader reader, bool& keptNothing) {
    switch (reader) {
        case Reader::kLineList: {
            std::vector<std::string> list{"kept"};
            bool ok = client.DoCommand("LOGIN c s p", list);
            keptNothing = list == std::vector<std::string>{"kept"};
            return ok;
        }
        case Reader::kListing: {
            std::vector<char> buf{'k'};
            bool ok = client.DoCommand("LIST \\x\\*", buf);
            keptNothing = buf == std::vector<char>{'k'};
            return ok;
        }
        case Reader::kGet: {
            MemoryStream stream("old");
            bool ok = client.GetFile(stream, "\\a", kGetLimit);
            keptNothing = stream.Data().empty();
            return ok;
        }
    }
    return false;
}

// Each reader at its cap and one byte past it, by the length the server
// gives and by data "until the sender closes".
TEST(HostileReply, EveryReplyIsReadAgainstItsCap) {
    const std::uint64_t listingCap = std::uint64_t{kMaxListingRecords} * wire::kFindRecordSize;
    const std::uint64_t lineCap = kMaxLineListBytes;
    struct Case {
        const char* what;
        Reader reader;
        std::string header;
        std::uint64_t data;
        bool ok;
    } cases[] = {
        {"line list of 1 MiB", Reader::kLineList, Length(lineCap), lineCap, true},
        {"line list until close, 1 MiB", Reader::kLineList, Length(-1), lineCap, true},
        {"line list with a length past 1 MiB", Reader::kLineList, Length(lineCap + 1), 0, false},
        {"LOGIN reply until close, without end", Reader::kLineList, Length(-1), kEndless, false},
        {"listing of the most records", Reader::kListing, Count(listingCap + 591), listingCap + 591,
         true},
        {"listing of one record more", Reader::kListing, Count(listingCap + 592), 0, false},
        {"listing of 1,000,000 records", Reader::kListing, Count(1000000ull * 592), kEndless,
         false},
        {"GET of the limit", Reader::kGet, Length(kGetLimit), kGetLimit, true},
        {"GET with a length past the limit", Reader::kGet, Length(kGetLimit + 1), 0, false},
        {"GET until close, without end", Reader::kGet, Length(-1), kEndless, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<std::uint64_t> sent{0};
        ScriptedPeer peer([&](int fd, const std::string&) {
            Send(fd, c.header);
            sent += SendFiller(fd, c.data);
        });
        TZavuClient client("127.0.0.1", peer.port(), 2000);
        bool keptNothing = false;
        EXPECT_EQ(Read(client, c.reader, keptNothing), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(keptNothing);
            EXPECT_LT(sent.load(), std::max(listingCap, lineCap) + kSocketSlack);
        }
    }
}

// One byte every 20 ms: no single wait comes near the time-out, but 50
// bytes a second is far below the least rate. The peer gives up after
// 12 s, long before its replies are complete.
TEST(HostileReply, ATrickleIsGivenUpAfterAboutOneTimeOut) {
    constexpr int kTimeOutMs = 500;
    struct Case {
        const char* what;
        Reader reader;
        std::string header;
    } cases[] = {
        {"GET", Reader::kGet, Length(100000)},
        {"LIST", Reader::kListing, Count(100 * 592)},
        {"LOGIN", Reader::kLineList, Length(100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer([&](int fd, const std::string&) {
            Send(fd, c.header);
            for (int i = 0; i < 600 && Send(fd, "x"); ++i) std::this_thread::sleep_for(20ms);
        });
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        bool keptNothing = false;
        const auto begin = Clock::now();
        EXPECT_FALSE(Read(client, c.reader, keptNothing));
        const auto elapsed = Clock::now() - begin;
        EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeOutMs));
        EXPECT_LT(elapsed, 10s);
    }
}

class CancelAllTest : public ::testing::Test {
  protected:
    ~CancelAllTest() override { TZavuClient::ResetCancelForTesting(); }
};

// At exit, after the grace period: a download that still moves, an upload
// nobody reads and a connect nobody accepts all end at once, though their
// time-out is half a minute away; a later command fails before it connects.
TEST_F(CancelAllTest, CutsEveryExchangeUnderWayAndEveryLaterOne) {
    constexpr int kLongTimeOutMs = 30000;
    std::atomic<bool> release{false};
    ScriptedPeer trickle([&](int fd, const std::string&) {
        Send(fd, Length(1 << 30));
        while (!release && Send(fd, std::string(1024, 'x'))) std::this_thread::sleep_for(100ms);
    });
    ScriptedPeer deaf([&](int, const std::string&) {
        while (!release) std::this_thread::sleep_for(10ms);
    });
    testing::FullListener full;
    struct Case {
        const char* what;
        std::function<bool()> operation;
    } cases[] = {
        {"a download at 10 KiB/s",
         [&] {
             MemoryStream stream;
             return TZavuClient("127.0.0.1", trickle.port(), kLongTimeOutMs).GetFile(stream, "\\a");
         }},
        {"an upload nobody reads",
         [&] {
             MemoryStream stream(std::string(64 << 20, 'u'));
             return TZavuClient("127.0.0.1", deaf.port(), kLongTimeOutMs).PutFile(stream, "\\a");
         }},
        {"a connect nobody accepts",
         [&] {
             return TZavuClient("127.0.0.1", full.port(), kLongTimeOutMs).DoCommand("MKDIR \\a");
         }},
    };
    std::vector<std::future<bool>> running;
    for (const auto& c : cases) running.push_back(std::async(std::launch::async, c.operation));
    std::this_thread::sleep_for(500ms);
    for (std::size_t i = 0; i < running.size(); ++i)
        EXPECT_EQ(running[i].wait_for(0s), std::future_status::timeout) << cases[i].what;

    TZavuClient::CancelAll();
    for (std::size_t i = 0; i < running.size(); ++i)
        EXPECT_EQ(running[i].wait_for(10s), std::future_status::ready) << cases[i].what;
    release = true;  // lets the peers end should the cancel have failed
    for (std::size_t i = 0; i < running.size(); ++i)
        EXPECT_FALSE(running[i].get()) << cases[i].what;

    std::atomic<int> connections{0};
    ScriptedPeer good([&](int fd, const std::string&) {
        ++connections;
        Send(fd, Length(2) + "ok");
    });
    MemoryStream stream;
    EXPECT_FALSE(TZavuClient("127.0.0.1", good.port(), 2000).GetFile(stream, "\\a"));
    TZavuClient::ResetCancelForTesting();
    EXPECT_TRUE(TZavuClient("127.0.0.1", good.port(), 2000).GetFile(stream, "\\a"));
    EXPECT_EQ(stream.Data(), "ok");
    EXPECT_EQ(connections.load(), 1) << "the cancelled command never connected";
}

}  // namespace
}  // namespace zavu::test
