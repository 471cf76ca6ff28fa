// The connection handling of the request server over real loopback TCP:
// line framing, dispatch, logging, user records, overlapping transfers,
// idle peers and stopping.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/wire/line_list.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

const std::string kZero(4, '\0');

class ServerCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ownLocal = srv.MakeStudentFolder("7A", "li");
        own = srv.StudentFolder("7A", "li");
        // The login is set directly, not by a LOGIN command, so the log is still empty when a test
        // starts and can be compared exactly.
        srv.SetLogin("127.0.0.1", "7A", "li");
        TestServer::WriteFile(srv.publicPath() + "/lesson.txt", "L");
    }
    std::string Cmd(const std::string& line) { return test::Command(srv.port(), line); }
    // Waits until the server has finished every connection.
    bool WaitIdle() {
        // 500 rounds of 10 ms, so it gives up after about five seconds.
        for (int i = 0; i < 500; ++i) {
            if (srv.server().ConnectionCount() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TestServer srv;
    std::string own, ownLocal;
};

TEST_F(ServerCoreTest, CommandWordsAreCaseSensitive) {
    const std::string pattern = srv.publicPath() + "\\*";
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + pattern)), std::vector<std::string>{"lesson.txt"});
    // Each variant must end with an empty reply: a tab does not separate the word from its
    // argument, and a leading space is not skipped.
    for (std::string line :
         std::vector<std::string>{"list " + pattern, "List " + pattern, "LIST\t" + pattern, "NOPE",
                                  "", " LIST " + pattern}) {
        EXPECT_EQ(Cmd(line), "") << line;
    }
}

TEST_F(ServerCoreTest, LoneLfDoesNotEndTheLine) {
    auto fd = test::Connect(srv.port());
    std::string bytes = "LIST " + srv.publicPath() + "\\*\n";
    ASSERT_TRUE(net::WriteAll(fd.get(), bytes.data(), bytes.size()));
    // Nothing readable means neither a reply nor a close within 300 ms, so the server has not
    // taken the LF as the end of the line.
    EXPECT_FALSE(net::WaitReadable(fd.get(), 300));  // still waiting for CR LF
    ::shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(test::ReadToEnd(fd.get()), "");
    // The log is read only once the connection is finished, so a late entry could not be missed.
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(srv.log().Count(), 0u);  // nothing was acted on
}

TEST_F(ServerCoreTest, LineLengthLimit) {
    // Repeated separators collapse, so padding keeps the pattern valid.
    auto padded = [&](std::size_t size) {
        // `size` counts the whole line without its CR LF. With a head of 30 characters and a size
        // of 16384, 16352 slashes are added and the last 2 characters are the "\*".
        std::string head = "LIST " + srv.publicPath();
        return head + std::string(size - head.size() - 2, '/') + "\\*";
    };
    EXPECT_EQ(test::ListingNames(Cmd(padded(16384))), std::vector<std::string>{"lesson.txt"});
    // One character over the limit: the line gets no reply, and as the count below shows, no log
    // entry either.
    EXPECT_EQ(Cmd(padded(16385)), "");
    EXPECT_EQ(Cmd(std::string(100000, 'A')), "");
    EXPECT_EQ(srv.log().Count(), 1u);  // only the line that was acted on
}

// Every command that carries a password, plain or in hex, in any letter
// case, is logged with its class and id only.
TEST_F(ServerCoreTest, LogsEachLineWithoutPasswords) {
    Cmd("LIST " + own + "\\*");
    // The password may hold spaces, so everything after the id has to be dropped, not just the
    // next word.
    Cmd("LOGIN 7A li secret words");
    Cmd("CHGPSW 7A li new secret");
    Cmd("PASSWD 7A li 736563726574 6e6577736563726574");  // "secret", "newsecret"
    Cmd("passwd 7A li 736563726574 6e6577736563726574");
    Cmd("Login 7A li secret");
    Cmd("chgpsw 7A li secret");
    // Without an id the entry keeps the separator, hence the trailing space in the expected "LOGIN
    // 7A ".
    Cmd("LOGIN 7A");
    Cmd("unknown thing");
    EXPECT_EQ(srv.log().Lines(),
              (std::vector<std::string>{"LIST " + own + "\\*", "LOGIN 7A li", "CHGPSW 7A li",
                                        "PASSWD 7A li", "passwd 7A li", "Login 7A li",
                                        "chgpsw 7A li", "LOGIN 7A ", "unknown thing"}));
}

TEST_F(ServerCoreTest, GetSysLogOnFreshServerHoldsOnlyItsOwnLine) {
    TestServer fresh;
    auto data = test::FrameData(test::Command(fresh.port(), "GETSYSLOG"));
    ASSERT_TRUE(data);
    // The command's own line is in its reply, so a line is logged before its command runs.
    EXPECT_EQ(*data, "GETSYSLOG\r\n");
    // In the code page, with "?" for what it cannot hold.
    test::Command(fresh.port(), "LIST /课堂\\*");
    // These four bytes are a single UTF-8 character outside code page 936, so the log shows one
    // "?" and not four.
    test::Command(fresh.port(), "LIST /\xF0\x9F\x98\x80\\*");
    data = test::FrameData(test::Command(fresh.port(), "GETSYSLOG extra"));
    ASSERT_TRUE(data);
    auto lines = wire::DecodeLineList(*data, CodePage(936));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"GETSYSLOG", "LIST /课堂\\*", "LIST /?\\*",
                                                "GETSYSLOG extra"}));
}

TEST_F(ServerCoreTest, UserRecordPerAddressOutlivesConnections) {
    Cmd("LIST x");
    test::Command(srv.port(), "LIST x", "127.0.0.3");
    auto& dic = srv.server().UserDic();
    EXPECT_EQ(dic.Count(), 2u);
    ASSERT_NE(dic.Get("127.0.0.1"), nullptr);
    EXPECT_EQ(srv.server().LoginOf(*dic.Get("127.0.0.1")).FRootPath, own);
    ASSERT_NE(dic.Get("127.0.0.3"), nullptr);
    // That address never logged in, so its record exists with an empty root.
    EXPECT_EQ(srv.server().LoginOf(*dic.Get("127.0.0.3")).FRootPath, "");
}

TEST_F(ServerCoreTest, BrokenPutKeepsOldContent) {
    TestServer::WriteFile(ownLocal + "/a.txt", "old content");
    auto fd = test::Connect(srv.port());
    std::string bytes = "PUT " + own + "\\a.txt\r\n" + test::StreamFrame(std::string(1000, 'n'));
    bytes.resize(bytes.size() - 500);  // half of the data, then the peer goes
    ASSERT_TRUE(net::WriteAll(fd.get(), bytes.data(), bytes.size()));
    fd.reset();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TestServer::ReadFile(ownLocal + "/a.txt"), "old content");
    // One entry, a.txt itself: the broken upload left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(ownLocal), fs::directory_iterator()), 1);
}

TEST_F(ServerCoreTest, OverlappingGetAndPutOfOneFile) {
    // Large enough that the server cannot hand it all to the socket buffers while the peer is not
    // reading, which keeps the slow GET below in progress.
    const std::string big(8 << 20, 'b');
    TestServer::WriteFile(ownLocal + "/big.bin", big);
    TestServer::WriteFile(ownLocal + "/a.txt", "A");

    // A PUT in progress holds a.txt: GET and a second PUT fail at once.
    auto put = test::Connect(srv.port());
    // Nine bytes of the frame are its 4-byte header and "01234"; the "56789" sent later completes
    // it.
    std::string head = "PUT " + own + "\\a.txt\r\n" + test::StreamFrame("0123456789").substr(0, 9);
    ASSERT_TRUE(net::WriteAll(put.get(), head.data(), head.size()));
    // Gives the server time to read the line and take hold of the file before the GET competes for
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Cmd("GET " + own + "\\a.txt"), "");
    // Refused without reading the data.
    EXPECT_TRUE(test::SendEndsWithReset(srv.port(), "PUT " + own + "\\a.txt\r\n", {}, 3000));
    ASSERT_TRUE(net::WriteAll(put.get(), "56789", 5));
    // A stored PUT sends no reply, so the end of the connection is the signal that the file can be
    // checked.
    EXPECT_EQ(test::ReadToEnd(put.get()), "");
    EXPECT_EQ(TestServer::ReadFile(ownLocal + "/a.txt"), "0123456789");

    // A GET in progress (the peer reads slowly) excludes a PUT but shares
    // the file with other GETs.
    auto slow = test::Connect(srv.port());
    std::string line = "GET " + own + "\\big.bin\r\n";
    ASSERT_TRUE(net::WriteAll(slow.get(), line.data(), line.size()));
    // The first bytes of the reply prove that the GET already has the file open.
    ASSERT_TRUE(net::WaitReadable(slow.get(), 3000));
    EXPECT_TRUE(test::SendEndsWithReset(
        srv.port(), "PUT " + own + "\\big.bin\r\n" + test::StreamFrame("x"), {}, 3000));
    EXPECT_EQ(Cmd("GET " + own + "\\big.bin"), test::StreamFrame(big));
    EXPECT_EQ(test::ReadToEnd(slow.get()), test::StreamFrame(big));
    EXPECT_EQ(TestServer::ReadFile(ownLocal + "/big.bin"), big);
}

TEST_F(ServerCoreTest, IdlePeersDoNotDelayOthersAndStopEndsThem) {
    // Held by pointer so that the server can be destroyed while the client sockets stay open.
    auto server = std::make_unique<TestServer>();
    std::vector<net::UniqueFd> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(test::Connect(server->port()));
    auto half = test::Connect(server->port());
    // An unfinished command line, so stopping must also end a connection that is waiting for the
    // rest of it.
    ASSERT_TRUE(net::WriteAll(half.get(), "GLI", 3));
    TestServer::WriteFile(server->publicPath() + "/p.txt", "");
    EXPECT_EQ(
        test::ListingNames(test::Command(server->port(), "LIST " + server->publicPath() + "\\*")),
        std::vector<std::string>{"p.txt"});
    server.reset();  // Stop with every idle connection still open
    for (auto& fd : idle) EXPECT_EQ(test::ReadToEnd(fd.get(), 3000), "");
    EXPECT_EQ(test::ReadToEnd(half.get(), 3000), "");
}

TEST(ServerStartTest, BindFailureCarriesTheSystemReason) {
    TestServer first;
    TZavuServer second;
    try {
        second.Start(first.port(), "127.0.0.1");
        // FAIL leaves the test at once, so the checks after the catch run only when Start has
        // thrown.
        FAIL() << "bound a port in use";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EADDRINUSE);
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.Active());
}

TEST(ServerStartTest, ListensOnEveryAddressWhenNoneIsGiven) {
    TZavuServer server;
    // Port 0 lets the system pick a free port, which Port() then reports.
    server.Start(0);
    auto fd = test::Connect(server.Port(), {}, "127.0.0.1");
    EXPECT_TRUE(fd);
    server.Stop();
    EXPECT_FALSE(server.Active());
}

}  // namespace
}  // namespace zavu
