// Peers that misbehave, over real loopback TCP: transfers abandoned
// half-way, idle connections by the thousand, lines that never end. The
// server must keep serving everyone else.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/headless_server.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using test::TestServer;

test::TestServerOptions WithStore() {
    test::TestServerOptions options;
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
test::HeadlessOptions ProgramOn(const TestServer& srv) {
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
    TestServer srv(WithStore());
    srv.AddStudent("7A", "li", "pw");
    TestServer::WriteFile(srv.publicPath() + "/big.bin", std::string(16 << 20, 'b'));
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
    TestServer::WriteFile(srv.LocalStudentFolder("7A", "li") + "/a.txt", "A");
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

// ---- idle connections ----

// This process's soft open-file limit, raised for one test.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t wanted) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        struct rlimit raised = old_;
        raised.rlim_cur = std::min(wanted, old_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &raised);
        ok_ = raised.rlim_cur >= wanted;
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    bool ok() const { return ok_; }

  private:
    struct rlimit old_ {};
    bool ok_ = false;
};

// Whether the server has closed the connection (without waiting).
bool ClosedByServer(int fd) {
    char c;
    return net::WaitReadable(fd, 0) && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::size_t OpenFds(pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

struct IdleCase {
    const char* name;
    rlim_t soft, hard;  // the server program's RLIMIT_NOFILE
    int stalledPuts;    // uploads that stop after their length, holding files
    int idle;           // connections that never send a line
    bool shed;          // whether idle ones must be dropped to make room
    friend void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }
};

class IdleConnectionsTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleConnectionsTest, OtherPeersAreStillAnswered) {
    const IdleCase& c = GetParam();
    OpenFileLimit ownLimit(4096);
    ASSERT_TRUE(ownLimit.ok()) << "this test needs 4096 open files";
    TestServer srv(WithStore());
    srv.AddStudent("7A", "li", "pw");
    auto options = ProgramOn(srv);
    options.openFiles = rlimit{c.soft, c.hard};
    test::HeadlessServer child(options);

    std::vector<net::UniqueFd> stalled;
    if (c.stalledPuts > 0) {
        ASSERT_TRUE(test::FrameData(test::Command(child.port(), "LOGIN 7A li pw")));
        for (int i = 0; i < c.stalledPuts; ++i) {
            stalled.push_back(test::Connect(child.port()));
            std::string head = "PUT " + srv.StudentFolder("7A", "li") + "\\f" + std::to_string(i) +
                               "\r\n" + std::string("\0\0\x10\0", 4);
            ASSERT_TRUE(net::WriteAll(stalled.back().get(), head.data(), head.size()));
        }
        // Each holds its socket, folders and temporary file: wait until all
        // are open (the count stays put) before the idle peers come.
        std::size_t fds = 0;
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::size_t now = OpenFds(child.pid());
            if (now == fds && now > 3u * stalled.size()) break;
            fds = now;
        }
    }
    std::vector<net::UniqueFd> idle;
    for (int i = 0; i < c.idle; ++i) {
        idle.push_back(test::Connect(child.port()));
        ASSERT_TRUE(idle.back()) << i;
    }

    auto start = std::chrono::steady_clock::now();
    auto reply = test::FrameData(test::Command(child.port(), "GLIST", "127.0.0.2"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, "7A\r\n") << "server " << child.State();
    // Answered, not kept waiting until idle peers reach the 30 s command
    // time-out; the margin covers sanitizer builds, which take seconds here.
    EXPECT_LT(took, std::chrono::seconds(10));

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t closed = 0;
    for (auto& fd : idle) closed += ClosedByServer(fd.get());
    if (c.shed) {
        EXPECT_GT(closed, 0u);
        EXPECT_TRUE(ClosedByServer(idle.front().get())) << "the oldest goes first";
        EXPECT_FALSE(ClosedByServer(idle.back().get()));
    } else {
        EXPECT_EQ(closed, 0u);
    }
    for (auto& fd : stalled) EXPECT_FALSE(ClosedByServer(fd.get()));
    EXPECT_EQ(child.State(), "running");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, IdleConnectionsTest,
    ::testing::Values(IdleCase{"RaisesItsLimit", 1024, 4096, 0, 1100, false},
                      IdleCase{"ShedsAtItsLimit", 1024, 1024, 0, 1100, true},
                      IdleCase{"ShedsWhenDescriptorsRunOut", 1024, 1024, 120, 700, true}),
    [](const ::testing::TestParamInfo<IdleCase>& c) { return std::string(c.param.name); });

// A connection has the store's CommandTimeOut for its whole line, however
// it trickles in; a prompt one is served as ever.
TEST(CommandTimeOutTest, WholeLineMustArriveInTime) {
    TestServer srv(WithStore());
    srv.store().SetCommandTimeOut(1);
    srv.server().SetStore(&srv.store());
    TestServer::WriteFile(srv.publicPath() + "/p.txt", "");
    auto start = std::chrono::steady_clock::now();
    auto idle = test::Connect(srv.port());
    auto trickle = test::Connect(srv.port());
    const std::string line = "LIST " + srv.publicPath() + "\\*";
    std::optional<std::chrono::steady_clock::duration> trickleEnd;
    for (std::size_t i = 0; i < line.size() && !trickleEnd; ++i) {
        ::send(trickle.get(), &line[i], 1, MSG_NOSIGNAL);
        if (net::WaitReadable(trickle.get(), 200) && ClosedByServer(trickle.get()))
            trickleEnd = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(test::ListingNames(test::Command(srv.port(), line)),
              std::vector<std::string>{"p.txt"});
    EXPECT_EQ(test::ReadToEnd(idle.get(), 5000), "");
    auto idleEnd = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(trickleEnd) << "a trickling peer kept its connection";
    for (auto end : {*trickleEnd, idleEnd}) {
        EXPECT_GE(end, std::chrono::milliseconds(900));
        EXPECT_LT(end, std::chrono::seconds(4));
    }
}

// A peer that stops taking a download or stops sending an upload is given
// up after the same time-out, and the file it held is free again.
TEST(StalledTransferTest, TransfersThatStallAreGivenUp) {
    using namespace std::chrono_literals;
    TestServer srv;
    srv.server().SetCommandTimeOut(1s);
    const std::string ownLocal = srv.MakeStudentFolder("7A", "li");
    const std::string own = srv.StudentFolder("7A", "li");
    srv.SetLogin("127.0.0.1", "7A", "li");
    TestServer::WriteFile(ownLocal + "/big.bin", std::string(16 << 20, 'b'));

    auto get = test::Connect(srv.port());
    std::string line = "GET " + own + "\\big.bin\r\n";
    ASSERT_TRUE(net::WriteAll(get.get(), line.data(), line.size()));
    char head[4];
    ASSERT_TRUE(net::ReadExact(get.get(), head, sizeof head, 5000));  // then never more
    auto put = test::Connect(srv.port());
    std::string part = "PUT " + own + "\\a.txt\r\n" + test::StreamFrame(std::string(1000, 'a'));
    part.resize(part.size() - 990);
    ASSERT_TRUE(net::WriteAll(put.get(), part.data(), part.size()));

    std::this_thread::sleep_for(2500ms);
    const std::string put2 = "PUT " + own + "\\big.bin\r\n" + test::StreamFrame("new");
    EXPECT_EQ(test::Exchange(srv.port(), put2), "");
    EXPECT_EQ(TestServer::ReadFile(ownLocal + "/big.bin"), "new");
    EXPECT_FALSE(std::filesystem::exists(ownLocal + "/a.txt"));
    const std::string put3 = "PUT " + own + "\\a.txt\r\n" + test::StreamFrame("A");
    EXPECT_EQ(test::Exchange(srv.port(), put3), "");
    EXPECT_EQ(TestServer::ReadFile(ownLocal + "/a.txt"), "A");
}

// ---- password guessing ----

// An address that keeps failing waits for each further try; nobody else
// waits with it, and the right password still gets in.
TEST(LoginGuessingTest, FailingAddressIsSlowedAndOthersAreNot) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    TestServer srv(WithStore());
    srv.AddStudent("7A", "li", "pw");
    srv.AddStudent("7A", "wang", "pw2");
    const std::string slow = "127.0.0.5", other = "127.0.0.6";
    for (int i = 0; i < 5; ++i) ASSERT_EQ(srv.Login("7A", "li", "guess", slow)->size(), 0u);

    std::atomic<bool> slowDone{false};
    Clock::duration slowTook{};
    auto start = Clock::now();
    std::thread guess([&] {
        EXPECT_EQ(srv.Login("7A", "li", "guess", slow)->size(), 0u);
        slowTook = Clock::now() - start;
        slowDone = true;
    });
    std::this_thread::sleep_for(100ms);  // the guess is waiting for its turn
    EXPECT_EQ(srv.Login("7A", "wang", "pw2", other)->size(), 7u);
    EXPECT_EQ(srv.Login("7A", "wang", "typo", other)->size(), 0u);
    EXPECT_EQ(test::FrameData(test::Command(srv.port(), "GLIST", slow)), "7A\r\n");
    EXPECT_FALSE(slowDone) << "the others waited for the slowed address";
    guess.join();
    EXPECT_GE(slowTook, 450ms);

    // Six failures: the next try waits a second, the right password gets
    // in and clears the address.
    start = Clock::now();
    EXPECT_EQ(srv.Login("7A", "li", "pw", slow)->size(), 7u);
    EXPECT_GE(Clock::now() - start, 950ms);
    start = Clock::now();
    EXPECT_EQ(srv.Login("7A", "li", "pw", slow)->size(), 7u);
    EXPECT_LT(Clock::now() - start, 450ms);
}

}  // namespace
}  // namespace zavu
