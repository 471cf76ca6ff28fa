// TZavuClient against the real request server on loopback.
#include "client/net/zavu_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/net/live_server.h"
#include "common/byte_stream.h"
#include "common/wire/find_data.h"

namespace zavu {
namespace {

constexpr int kTimeOutMs = 5000;
constexpr std::size_t kFindRecord = 592;

class ZavuClientTest : public ::testing::Test {
  protected:
    TZavuClient Client() const { return TZavuClient("127.0.0.1", server_.Port(), kTimeOutMs); }
    std::filesystem::path Scratch(const std::string& name) const {
        return server_.Home().parent_path().parent_path().parent_path() / name;
    }

    testing::LiveServer server_{{"A1", "b2", "C3"}};
};

std::string RandomBytes(std::size_t size) {
    std::mt19937 gen(42);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string FileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The server has done a no-reply command by the time DoCommand returns:
// the client waits for the server's close.
TEST_F(ZavuClientTest, NoReplyCommandsAreCarriedOut) {
    auto client = Client();
    EXPECT_TRUE(client.DoCommand("MKDIR " + server_.Wire("a b\\c")));
    EXPECT_TRUE(std::filesystem::is_directory(server_.Home() / "a b" / "c"));
    EXPECT_TRUE(client.DoCommand("MOVE " + server_.Wire("a b") + "|" + server_.Wire("moved")));
    EXPECT_TRUE(std::filesystem::is_directory(server_.Home() / "moved" / "c"));
    EXPECT_TRUE(client.DoCommand("DELETE " + server_.Wire("moved\\c")));
    EXPECT_FALSE(std::filesystem::exists(server_.Home() / "moved" / "c"));
    // Refused or unknown commands look the same to the client: the line went out.
    EXPECT_TRUE(client.DoCommand("MKDIR /etc/zavu-nope"));
    EXPECT_TRUE(client.DoCommand("mkdir " + server_.Wire("lower")));
    EXPECT_FALSE(std::filesystem::exists(server_.Home() / "lower"));
}

// A line the server would cut or drop never goes out.
TEST_F(ZavuClientTest, LinesTheServerWouldSplitOrDropAreRefused) {
    auto client = Client();
    MemoryStream data("payload");
    EXPECT_FALSE(client.PutFile(data, server_.Wire("a\r\nb")));
    EXPECT_FALSE(client.DoCommand("MKDIR " + server_.Wire("x\r\ny")));
    EXPECT_FALSE(client.DoCommand("MKDIR " + server_.Wire(std::string(17000, 'n'))));
    EXPECT_TRUE(std::filesystem::is_empty(server_.Home()));
}

TEST_F(ZavuClientTest, ListingReplacesTheBufferOrLeavesItForAnEmptyFolder) {
    auto client = Client();
    server_.WriteFile("one.txt", "1");
    server_.WriteFile("two.txt", "22");
    std::vector<char> buf{'o', 'l', 'd'};
    EXPECT_TRUE(client.DoCommand("LIST " + server_.Root() + "\\A1\\s1\\*", buf));
    ASSERT_EQ(buf.size(), 2 * kFindRecord);

    std::filesystem::create_directory(server_.Home() / "empty");
    std::vector<char> kept{'o', 'l', 'd'};
    EXPECT_TRUE(client.DoCommand("LIST " + server_.Wire("empty\\*"), kept));
    EXPECT_EQ(kept, (std::vector<char>{'o', 'l', 'd'}));
    EXPECT_TRUE(client.DoCommand("LIST " + server_.Wire("missing\\*"), kept));
    EXPECT_EQ(kept, (std::vector<char>{'o', 'l', 'd'}));
}

TEST_F(ZavuClientTest, GetFileLeavesExactlyTheReceivedBytes) {
    struct Case {
        const char* name;
        std::string content;
        std::string old;
        std::int64_t position;
    };
    const Case cases[] = {
        {"shorter than the old content", "new", std::string(100, 'o'), 100},
        {"empty file", "", "old content", 5},
        {"longer than the old content", std::string(10, 'n'), "old", 0},
        {"several pieces", RandomBytes(3 << 20), std::string(5 << 20, 'o'), 17},
    };
    auto client = Client();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        server_.WriteFile("f.bin", tc.content);

        MemoryStream memory(tc.old);
        memory.Seek(tc.position);
        EXPECT_TRUE(client.GetFile(memory, server_.Wire("f.bin")));
        EXPECT_TRUE(memory.Data() == tc.content);

        auto path = Scratch("download.bin");
        std::ofstream(path, std::ios::binary) << tc.old;
        auto file = FileStream::Open(path, O_RDWR);
        ASSERT_TRUE(file);
        file->Seek(tc.position);
        EXPECT_TRUE(client.GetFile(*file, server_.Wire("f.bin")));
        EXPECT_EQ(file->Size(), static_cast<std::int64_t>(tc.content.size()));
        file.reset();
        EXPECT_TRUE(FileContent(path) == tc.content);
    }
}

TEST_F(ZavuClientTest, GetFileOfWhatTheServerCannotOpenFails) {
    auto client = Client();
    std::filesystem::create_directory(server_.Home() / "folder");
    for (const char* name : {"missing.txt", "folder"}) {
        SCOPED_TRACE(name);
        MemoryStream stream("untouched");
        EXPECT_FALSE(client.GetFile(stream, server_.Wire(name)));
        EXPECT_EQ(stream.Data(), "untouched");
    }
}

// The stream overload writes at the stream's position and keeps what lies
// before it.
TEST_F(ZavuClientTest, StreamOverloadWritesAtThePosition) {
    server_.WriteFile("f.txt", "tail");
    auto client = Client();
    MemoryStream stream("head-and-more");
    stream.Seek(5);
    EXPECT_TRUE(client.DoCommand("GET " + server_.Wire("f.txt"), stream));
    EXPECT_EQ(stream.Data(), "head-tail");
    EXPECT_EQ(stream.Position(), 9);
}

TEST_F(ZavuClientTest, PutFileSendsTheWholeStreamWhateverItsPosition) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"small", "hello"},
        {"empty", ""},
        {"several pieces", RandomBytes((4 << 20) + 3)},
    };
    auto client = Client();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        MemoryStream memory(tc.content);
        memory.Seek(memory.Size());
        EXPECT_TRUE(client.PutFile(memory, server_.Wire("m.bin")));
        EXPECT_TRUE(server_.ReadFile("m.bin") == tc.content);

        auto path = Scratch("upload.bin");
        std::ofstream(path, std::ios::binary) << tc.content;
        auto file = FileStream::Open(path, O_RDONLY);
        ASSERT_TRUE(file);
        file->Seek(file->Size());
        EXPECT_TRUE(client.PutFile(*file, server_.Wire("f bin with spaces")));
        EXPECT_TRUE(server_.ReadFile("f bin with spaces") == tc.content);
    }
}

// A stream of 2 GiB cannot travel in a frame: false, and the server keeps
// the old content. The file is sparse, so this costs no disk space.
TEST_F(ZavuClientTest, PutFileOfTwoGibibytesFails) {
    server_.WriteFile("big.bin", "old");
    auto path = Scratch("sparse.bin");
    auto file = FileStream::Open(path, O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->SetSize(std::int64_t{1} << 31));
    auto client = Client();
    EXPECT_FALSE(client.PutFile(*file, server_.Wire("big.bin")));
    MemoryStream memory;
    EXPECT_TRUE(client.GetFile(memory, server_.Wire("big.bin")));
    EXPECT_EQ(memory.Data(), "old");
}

TEST_F(ZavuClientTest, LineListReplies) {
    auto client = Client();
    std::vector<std::string> list{"stale"};
    EXPECT_TRUE(client.DoCommand("GLIST", list));
    EXPECT_EQ(list, (std::vector<std::string>{"A1", "b2", "C3"}));
    EXPECT_TRUE(client.DoCommand("ULIST A1", list));
    EXPECT_EQ(list, (std::vector<std::string>{"s1", "s2"}));
    // A wrong login is an empty list, and that is a successful command.
    EXPECT_TRUE(client.DoCommand("LOGIN A1 s1 wrong password", list));
    EXPECT_TRUE(list.empty());

    MemoryStream raw;
    EXPECT_TRUE(client.DoCommand("GLIST", raw));
    EXPECT_EQ(raw.Data(), "A1\r\nb2\r\nC3\r\n");
}

// The loopback connections to the server in TIME_WAIT, by side, each known
// by its other end's port.
struct TimeWaits {
    std::set<unsigned> serverSide;  // local port is the server's
    std::set<unsigned> clientSide;  // remote port is the server's
};

TimeWaits ListTimeWaits(int serverPort) {
    TimeWaits found;
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (f == nullptr) return found;
    char line[512];
    std::fgets(line, sizeof line, f);  // header
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned localPort = 0, remotePort = 0, state = 0;
        if (std::sscanf(line, " %*d: %*8x:%x %*8x:%x %x", &localPort, &remotePort, &state) != 3)
            continue;
        if (state != 0x06) continue;  // TIME_WAIT
        if (localPort == static_cast<unsigned>(serverPort)) found.serverSide.insert(remotePort);
        if (remotePort == static_cast<unsigned>(serverPort)) found.clientSide.insert(localPort);
    }
    std::fclose(f);
    return found;
}

std::size_t CountNew(const std::set<unsigned>& after, const std::set<unsigned>& before) {
    std::size_t count = 0;
    for (unsigned port : after) count += before.count(port) == 0 ? 1 : 0;
    return count;
}

// The server closes first, so the TIME_WAIT of every connection stays on
// its side and the client's ports are free again at once.
TEST_F(ZavuClientTest, ConnectionsLeaveTheirTimeWaitOnTheServer) {
    // Connections of other tests to a port of the same number may still be
    // in TIME_WAIT: a new connection from one of their ports would take over
    // that entry and count for nothing. A server on a port without such
    // leftovers shows exactly this test's connections.
    std::vector<std::unique_ptr<testing::LiveServer>> servers;
    TimeWaits before;
    for (int i = 0; i < 20; ++i) {
        servers.push_back(std::make_unique<testing::LiveServer>());
        before = ListTimeWaits(servers.back()->Port());
        if (before.serverSide.empty() && before.clientSide.empty()) break;
    }
    testing::LiveServer& server = *servers.back();
    server.WriteFile("f.txt", "x");
    TZavuClient client("127.0.0.1", server.Port(), kTimeOutMs);
    std::vector<char> buf;
    MemoryStream stream("y");
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(client.DoCommand("MKDIR " + server.Wire("d")));
        ASSERT_TRUE(client.DoCommand("LIST " + server.Wire("*"), buf));
        ASSERT_TRUE(client.GetFile(stream, server.Wire("f.txt")));
        ASSERT_TRUE(client.PutFile(stream, server.Wire("f.txt")));
    }
    auto after = ListTimeWaits(server.Port());
    EXPECT_EQ(CountNew(after.clientSide, before.clientSide), 0u);
    EXPECT_GE(CountNew(after.serverSide, before.serverSide), 100u);
}

}  // namespace
}  // namespace zavu
