// Peers that misbehave, over real loopback TCP: transfers abandoned
// half-way. The server must keep serving everyone else.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "tests/support/headless_server.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using test::TTestServer;

test::TTestServerOptions WithStore() {
    test::TTestServerOptions options;
    options.withStore = true;
    return options;
}

// The signal's disposition for one test, put back afterwards.
class SignalDisposition {
  public:
    SignalDisposition(int sig, sighandler_t handler) : sig_(sig) { old_ = ::signal(sig, handler); }
    ~SignalDisposition() { ::signal(sig_, old_); }

  private:
    int sig_;
    sighandler_t old_;
};

// zavuserver-headless on the fixture's folders and store.
test::HeadlessOptions ProgramOn(const TTestServer& srv) {
    test::HeadlessOptions options;
    options.program = ZAVU_HEADLESS_SERVER;
    options.root = srv.rootPath();
    options.publicPath = srv.publicPath();
    options.db = srv.dbFile();
    return options;
}

enum class Goodbye { kFin, kRst };

// Starts `count` GETs of `path`, takes the first 4 bytes of each and goes.
void AbandonGets(std::uint16_t port, const std::string& path, Goodbye how, int count) {
    std::vector<net::UniqueFd> peers;
    const std::string line = "GET " + path + "\r\n";
    for (int i = 0; i < count; ++i) {
        peers.push_back(test::Connect(port));
        ASSERT_TRUE(peers.back());
        ASSERT_TRUE(net::WriteAll(peers.back().get(), line.data(), line.size()));
    }
    for (auto& fd : peers) {
        char head[4];
        ASSERT_TRUE(net::ReadExact(fd.get(), head, sizeof head, 10000));
        if (how == Goodbye::kRst) {
            struct linger hard {
                1, 0
            };
            ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
            // Empty the receive queue so that close sends a FIN, not a reset.
            char sink[65536];
            while (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        fd.reset();
    }
}

struct AbandonCase {
    const char* name;
    bool childProcess;  // zavuserver-headless, or the server inside this test
    Goodbye how;
    friend void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }
};

class AbandonedGetTest : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(AbandonedGetTest, PeerGoneMidGetEndsOnlyItsConnection) {
    // The default action of SIGPIPE ends a process: the server must not
    // rely on whoever runs it to ignore the signal.
    SignalDisposition pipe(SIGPIPE, SIG_DFL);
    TTestServer srv(WithStore());
    srv.AddStudent("7A", "li", "pw");
    TTestServer::WriteFile(srv.publicPath() + "/big.bin", std::string(16 << 20, 'b'));
    std::unique_ptr<test::HeadlessServer> child;
    std::uint16_t port = srv.port();
    if (GetParam().childProcess) {
        child = std::make_unique<test::HeadlessServer>(ProgramOn(srv));
        port = child->port();
    }

    AbandonGets(port, srv.publicPath() + "\\big.bin", GetParam().how, 20);

    auto reply = test::FrameData(test::Command(port, "LOGIN 7A li pw"));
    ASSERT_TRUE(reply) << (child ? "server " + child->State() : "");
    EXPECT_EQ(reply->substr(0, reply->find("\r\n")), srv.StudentFolder("7A", "li"));
    TTestServer::WriteFile(srv.LocalStudentFolder("7A", "li") + "/a.txt", "A");
    EXPECT_EQ(
        test::ListingNames(test::Command(port, "LIST " + srv.StudentFolder("7A", "li") + "\\*")),
        std::vector<std::string>{"a.txt"});
    if (child) {
        EXPECT_EQ(child->State(), "running");
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, AbandonedGetTest,
                         ::testing::Values(AbandonCase{"InProcessFin", false, Goodbye::kFin},
                                           AbandonCase{"InProcessReset", false, Goodbye::kRst},
                                           AbandonCase{"ProgramFin", true, Goodbye::kFin},
                                           AbandonCase{"ProgramReset", true, Goodbye::kRst}),
                         [](const ::testing::TestParamInfo<AbandonCase>& c) {
                             return std::string(c.param.name);
                         });

}  // namespace
}  // namespace zavu
