// The client against peers that stay silent, close mid-reply or send a
// frame of "until close": every operation ends with false within the
// time-out, and a stream holds exactly what arrived.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/net/scripted_peer.h"
#include "client/net/zavu_client.h"
#include "common/byte_stream.h"
#include "common/net/socket_io.h"
#include "common/wire/frames.h"

namespace zavu {
namespace {

using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Drives TZavuClient over loopback against peers that break the protocol, and checks both the
// returned bool and what is left in the caller's buffers. Each operation opens its own connection;
// ScriptedPeer reads the command line from it and hands the socket to the test's script, and the
// connection closes when the script returns. A peer serves one connection unless told otherwise,
// so its count has to match the operations a test runs. Peers are declared before their clients,
// and their destructor joins the serving thread.
constexpr int kTimeOutMs = 300;

// The result is not checked, so a client that hangs up first does not fail the test at this point.
void Send(int fd, const std::string& bytes) { net::WriteAll(fd, bytes.data(), bytes.size()); }

std::string Length(std::int32_t length) {
    auto bytes = wire::EncodeStreamFrameLength(static_cast<std::uint32_t>(length));
    if (length < 0) {  // the encoder refuses negative lengths: a peer may send them anyway
        auto u = static_cast<std::uint32_t>(length);
        // Most significant byte first; -1 becomes four bytes of 0xff.
        return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                static_cast<char>(u)};
    }
    // Reached only for lengths the encoder accepts, so bytes holds a value. The explicit count of
    // 4 matters because the length contains zero bytes, which would end a C string early.
    return {bytes->data(), 4};
}

// Runs `operation` against a peer that reads the line and never answers.
TEST(MisbehavingPeer, SilentServerFailsEveryReadingOperationAfterTheTimeOut) {
    struct Case {
        const char* name;
        std::function<bool(TZavuClient&)> operation;
    };
    // The targets are shared by all cases and start with recognisable content. The checks after
    // the loop then show that no failed read touched them.
    std::vector<char> buf{'k'};
    std::string line = "kept";
    MemoryStream stream("old");
    std::vector<std::string> list{"kept"};
    const Case cases[] = {
        {"listing", [&](TZavuClient& c) { return c.DoCommand("LIST \\x\\*", buf); }},
        {"line", [&](TZavuClient& c) { return c.DoCommand("X", line); }},
        {"stream", [&](TZavuClient& c) { return c.DoCommand("GLIST", stream); }},
        {"line list", [&](TZavuClient& c) { return c.DoCommand("GLIST", list); }},
        {"get", [&](TZavuClient& c) { return c.GetFile(stream, "\\a"); }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The script keeps the connection open, so only the client's own time-out can end the
        // operation.
        ScriptedPeer peer([](int fd, const std::string&) { ScriptedPeer::WaitForClientClose(fd); });
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        auto begin = Clock::now();
        EXPECT_FALSE(tc.operation(client));
        auto elapsed = Clock::now() - begin;
        // The lower bound shows that the client really waited instead of failing at once; 20 ms of
        // slack (280 instead of 300) allows for timer rounding. The upper bound is wide so that a
        // busy machine does not fail the test.
        EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeOutMs - 20));
        EXPECT_LT(elapsed, std::chrono::seconds(5));
    }
    EXPECT_EQ(buf, std::vector<char>{'k'});
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(stream.Data(), "old");
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

// A no-reply command is done once the line is out; a server that does not
// close only delays the close, within the time-out.
TEST(MisbehavingPeer, NoReplyCommandSucceedsAgainstAServerThatDoesNotClose) {
    // Written by the peer's thread. The inner block must end before the value is read, because the
    // peer's destructor joins that thread.
    std::string received;
    {
        ScriptedPeer peer([&](int fd, const std::string& l) {
            received = l;
            ScriptedPeer::WaitForClientClose(fd);
        });
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        EXPECT_TRUE(client.DoCommand("MKDIR \\a b\\c"));
    }
    EXPECT_EQ(received, "MKDIR \\a b\\c");
}

TEST(MisbehavingPeer, EarlyCloseMidFrameCutsTheStreamToWhatArrived) {
    // Announces 10 bytes, sends 4 and returns, which closes the connection in the middle of the
    // frame.
    auto script = [](int fd, const std::string&) { Send(fd, Length(10) + "abcd"); };
    {
        SCOPED_TRACE("memory, GetFile over a longer old content");
        ScriptedPeer peer(script);
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        MemoryStream stream(std::string(50, 'x'));
        // Standing at the end shows that GetFile starts over at position 0: without that, "abcd"
        // would follow the 50 old characters. The old tail has to go as well.
        stream.Seek(50);
        EXPECT_FALSE(client.GetFile(stream, "\\a"));
        EXPECT_EQ(stream.Data(), "abcd");
    }
    {
        SCOPED_TRACE("memory, DoCommand at a position");
        ScriptedPeer peer(script);
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        MemoryStream stream("0123456789");
        // Unlike GetFile, DoCommand writes from the current position. The "01" before it stays,
        // "abcd" lands on 2 to 5, and the old "6789" behind it is cut off.
        stream.Seek(2);
        EXPECT_FALSE(client.DoCommand("GET \\a", stream));
        EXPECT_EQ(stream.Data(), "01abcd");
    }
    {
        SCOPED_TRACE("file");
        ScriptedPeer peer(script);
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        // The process id keeps test runs going on at the same time from sharing a file.
        auto path =
            std::filesystem::temp_directory_path() / ("zavu_net_cut_" + std::to_string(::getpid()));
        auto file = FileStream::Open(path, O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_TRUE(file);
        // Leaves the position at 100 and the file longer than the reply, so GetFile has to rewind
        // and also shorten the file to 4 bytes.
        ASSERT_TRUE(file->Write(std::string(100, 'x').data(), 100));
        EXPECT_FALSE(client.GetFile(*file, "\\a"));
        EXPECT_EQ(file->Size(), 4);
        std::string back(4, '\0');
        // Reading goes on from the current position, so it must be set back to the start first.
        file->Seek(0);
        EXPECT_EQ(file->Read(back.data(), 4), 4);
        EXPECT_EQ(back, "abcd");
        std::filesystem::remove(path);
    }
}

// A server that drops the connection during an upload: false, and no
// SIGPIPE ends the program (sendfile cannot be told MSG_NOSIGNAL).
TEST(MisbehavingPeer, UploadToAServerThatClosesFails) {
    auto path =
        std::filesystem::temp_directory_path() / ("zavu_net_put_" + std::to_string(::getpid()));
    auto file = FileStream::Open(path, O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file);
    // 32 MiB is far more than the socket buffers usually hold, so the client is still sending when
    // the peer goes away.
    ASSERT_TRUE(file->SetSize(32 << 20));
    MemoryStream memory(std::string(32 << 20, 'm'));
    // Both kinds of stream are tried, since a file can go out through sendfile while memory has to
    // be written from a buffer.
    ByteStream* streams[] = {file.get(), &memory};
    for (ByteStream* stream : streams) {
        SCOPED_TRACE(stream == &memory ? "memory" : "file");
        // On Linux, closing a socket with unread data resets the connection, and the client's next
        // writes run into that.
        ScriptedPeer peer([](int, const std::string&) {});  // closes with the data unread
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        EXPECT_FALSE(client.PutFile(*stream, "\\a"));
    }
    std::filesystem::remove(path);
}

TEST(MisbehavingPeer, CloseWithoutReplyOrInsideTheLengthFails) {
    // Nothing; half a length; a length (BE 256, or LE 65536 as a count) and
    // three bytes of data.
    const std::string replies[] = {"", std::string("\0\0", 2),
                                   std::string("\0\0\x01\0", 4) + "abc"};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.size());
        // Two connections, because each round runs LIST and then one stream operation; both get
        // the same reply.
        ScriptedPeer peer([&](int fd, const std::string&) { Send(fd, reply); }, 2);
        TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
        MemoryStream stream("old");
        std::vector<char> buf{'k'};
        EXPECT_FALSE(client.DoCommand("LIST \\x\\*", buf));
        EXPECT_EQ(buf, std::vector<char>{'k'});
        // The replies are 0, 2 and 7 bytes long. Below 4 there is no complete length, so no data
        // can follow and the stream must stay as it was.
        if (reply.size() < 4) {
            EXPECT_FALSE(client.GetFile(stream, "\\missing"));
            EXPECT_EQ(stream.Data(), "old");  // nothing arrived: untouched
        } else {
            // Three of the 256 announced bytes arrive. They replace "old" and the command still
            // fails, so a caller must not take changed content for success.
            EXPECT_FALSE(client.DoCommand("X", stream));
            EXPECT_EQ(stream.Data(), "abc");
        }
    }
}

TEST(MisbehavingPeer, NegativeLengthReadsUntilTheServerCloses) {
    // Serves GetFile and then GLIST. The script's return closes the connection, which is the only
    // end mark this reply has.
    ScriptedPeer peer([](int fd, const std::string&) { Send(fd, Length(-1) + "until close"); }, 2);
    TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
    // 40 old characters against a reply of 11, so a stream that is not shortened would show.
    MemoryStream stream(std::string(40, 'x'));
    // Here the close is the regular end and counts as success, whereas after a positive length an
    // early close is a failure.
    EXPECT_TRUE(client.GetFile(stream, "\\a"));
    EXPECT_EQ(stream.Data(), "until close");
    std::vector<std::string> list;
    EXPECT_TRUE(client.DoCommand("GLIST", list));
    // The last line counts even with no line end after it.
    EXPECT_EQ(list, std::vector<std::string>{"until close"});
}

// The time-out bounds each wait, not the transfer: 8 pieces 100 ms apart
// take far longer than the 300 ms time-out and still arrive, as they come
// well above the least rate (20 KiB/s).
TEST(MisbehavingPeer, SlowButSteadyTransferSucceeds) {
    // Eight letters of 2048 bytes each make 16384 bytes, and a missing piece changes the text.
    const std::string expected = [] {
        std::string all;
        for (char c : std::string("slowdata")) all += std::string(2048, c);
        return all;
    }();
    // The script reads expected from the peer's thread, so expected must be declared first and
    // outlive the peer.
    ScriptedPeer peer([&](int fd, const std::string&) {
        Send(fd, Length(static_cast<std::int32_t>(expected.size())));
        for (std::size_t at = 0; at < expected.size(); at += 2048) {
            // Sleeping before each piece keeps every pause near 100 ms, under the 300 ms limit,
            // while the whole takes at least 800 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Send(fd, expected.substr(at, 2048));
        }
    });
    TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
    MemoryStream stream;
    EXPECT_TRUE(client.GetFile(stream, "\\a"));
    EXPECT_EQ(stream.Data(), expected);
}

TEST(MisbehavingPeer, ReplyLineIsReadUpToCrLf) {
    // The lone line feed belongs to the text; only CR LF ends the line. What follows it is not
    // handed to the caller.
    ScriptedPeer peer(
        [](int fd, const std::string&) { Send(fd, "first line\nstill\r\nsecond\r\n"); });
    TZavuClient client("127.0.0.1", peer.port(), kTimeOutMs);
    std::string line;
    EXPECT_TRUE(client.DoCommand("X", line));
    EXPECT_EQ(line, "first line\nstill");
}

// A listener whose accept queue is full drops further connection requests:
// the connect itself must give up after the time-out.
TEST(MisbehavingPeer, ConnectGivesUpAfterTheTimeOut) {
    testing::FullListener full;
    TZavuClient client("127.0.0.1", full.port(), kTimeOutMs);
    auto begin = Clock::now();
    // MKDIR expects no reply, so the time measured here is spent on connecting.
    EXPECT_FALSE(client.DoCommand("MKDIR \\a"));
    auto elapsed = Clock::now() - begin;
    // An immediate refusal would also return false; the lower bound tells the two apart.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeOutMs - 20));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(MisbehavingPeer, UnreachableServerFailsEveryOperation) {
    int port;
    {
        // Serves no connection and exists only to obtain a port number. Once the block ends the
        // listener is closed, and connecting to that port is refused.
        ScriptedPeer closed([](int, const std::string&) {}, 0);
        port = closed.port();
    }
    // One closed port, a name that cannot resolve (.invalid is reserved for that), an empty host
    // and two ports out of range. Cut to 16 bits, 70000 would turn into port 4464, so it has to be
    // refused and not shortened.
    const std::pair<std::string, int> targets[] = {{"127.0.0.1", port},
                                                   {"no-such-host.invalid", 18783},
                                                   {"", 18783},
                                                   {"127.0.0.1", 0},
                                                   {"127.0.0.1", 70000}};
    for (const auto& [host, p] : targets) {
        SCOPED_TRACE(host + ":" + std::to_string(p));
        TZavuClient client(host, p, kTimeOutMs);
        // Serves as source for PutFile and as target for GetFile; neither may change it when no
        // connection comes about.
        MemoryStream stream("old");
        std::vector<std::string> list{"kept"};
        EXPECT_FALSE(client.DoCommand("MKDIR \\a"));
        EXPECT_FALSE(client.DoCommand("GLIST", list));
        EXPECT_FALSE(client.PutFile(stream, "\\a"));
        EXPECT_FALSE(client.GetFile(stream, "\\a"));
        EXPECT_EQ(stream.Data(), "old");
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
    }
}

}  // namespace
}  // namespace zavu
