// How long a login lasts, on the real server over loopback TCP with a test
// clock: the seed's CHGPSW window, LOGOUT, the start of another class's
// period, idleness, a restart after a short or a long outage, the
// teacher's logout from the admin command, the command log for this
// machine only, a LOGIN flood, and the seed's commands within a lesson.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "server/db/db_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;
using test::TestServer;
using Lines = std::vector<std::string>;

const std::string kZero(4, '\0');

class LoginLifeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock->Set(2, 10, 0);  // Tuesday 10:00, within 7A's period
        srv.store().AddTimeTable(2, "9:00", "10:30", "7A");
        srv.store().AddTimeTable(2, "10:31", "10:39", "7A 7C");  // 7A again
        srv.store().AddTimeTable(2, "10:40", "12:00", "7B");
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7B", "wang", "pw");
        TestServer::WriteFile(srv.LocalStudentFolder("7A", "li") + "/a.txt", "A");
        z = srv.StudentFolder("7A", "li");
    }
    // Whether GET of li's file works from `source`, the mark of a login.
    bool CanRead(const std::string& source = {}, std::uint16_t port = 0) {
        return test::Command(port ? port : srv.port(), "GET " + z + "\\a.txt", source) ==
               test::StreamFrame("A");
    }
    std::string End(const std::string& line, const std::string& source = {}) {
        return test::SendEndsWithReset(srv.port(), line + "\r\n", source, 3000) ? "reset" : "done";
    }
    bool LoginLi(const std::string& source = {}) {
        auto lines = srv.Login("7A", "li", "pw", source);
        return lines && lines->size() == 7;
    }

    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    TestServer srv{test::StoreOptions(clock)};
    std::string z;
};

// A second user of the student's machine has the same address: CHGPSW,
// which asks no old password, works only in the minutes after the LOGIN;
// PASSWD never without the old password.
TEST_F(LoginLifeTest, PasswordChangeFromTheSameAddress) {
    srv.store().SetSeedPasswordChange(5);
    ASSERT_TRUE(LoginLi());
    clock->Advance(minutes(4));
    EXPECT_EQ(End("CHGPSW 7A li early-pw"), "done");
    clock->Advance(minutes(2));
    EXPECT_EQ(End("CHGPSW 7A li stolen"), "reset");
    EXPECT_EQ(srv.Lines("PASSWD 7A li 6e6f7065 73746f6c656e"), Lines{"wrong-password"});
    EXPECT_TRUE(CanRead());  // the login itself stands
    srv.store().SetSeedPasswordChange(TZavuDiskDb::kSeedChangeNever);
    ASSERT_TRUE(LoginLi("127.0.0.2") == false);  // the old password is gone
    EXPECT_TRUE(srv.Login("7A", "li", "early-pw", "127.0.0.2")->size() == 7u);
    EXPECT_EQ(End("CHGPSW 7A li stolen", "127.0.0.2"), "reset");  // off: never
    EXPECT_EQ(srv.Login("7A", "li", "stolen", "127.0.0.3")->size(), 0u);
    EXPECT_EQ(srv.Login("7A", "li", "early-pw", "127.0.0.3")->size(), 7u);
}

// Our client sends EXTLIST after its LOGIN and changes passwords only with
// PASSWD, so a CHGPSW from such a login comes from another user of the
// machine: refused whatever SeedPasswordChange says. A basic client's
// login keeps the setting; an EXTLIST before the LOGIN does not count.
TEST_F(LoginLifeTest, ChgPswIsRefusedToALoginThatSentExtList) {
    struct Case {
        const char* what;
        int seed;
        bool extListBefore, extListAfter;
        const char* end;
    } cases[] = {
        {"basic client, on", TZavuDiskDb::kSeedChangeAlways, false, false, "done"},
        {"basic client, off", TZavuDiskDb::kSeedChangeNever, false, false, "reset"},
        {"basic client, within minutes", 5, false, false, "done"},
        {"EXTLIST before the LOGIN", TZavuDiskDb::kSeedChangeAlways, true, false, "done"},
        {"our client, on", TZavuDiskDb::kSeedChangeAlways, false, true, "reset"},
        {"our client, within minutes", 5, true, true, "reset"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "s" + std::to_string(++n);
        const std::string address = "127.0.0." + std::to_string(20 + n);
        srv.AddStudent("7A", id, "before-pw");
        srv.store().SetSeedPasswordChange(c.seed);
        if (c.extListBefore) {
            ASSERT_TRUE(srv.Lines("EXTLIST", address));
        }
        ASSERT_EQ(srv.Login("7A", id, "before-pw", address)->size(), 7u);
        if (c.extListAfter) {
            ASSERT_TRUE(srv.Lines("EXTLIST", address));
        }
        EXPECT_EQ(End("CHGPSW 7A " + id + " stolen-pw", address), c.end);
        const bool stored = std::string(c.end) == "done";
        const std::string elsewhere = "127.0.1." + std::to_string(n);
        EXPECT_EQ(srv.Login("7A", id, "stolen-pw", elsewhere)->size(), stored ? 7u : 0u);
        EXPECT_EQ(srv.Login("7A", id, "before-pw", elsewhere)->size(), stored ? 0u : 7u);
    }
}

TEST_F(LoginLifeTest, LogoutEndsFileAccess) {
    ASSERT_TRUE(LoginLi());
    ASSERT_TRUE(CanRead());
    EXPECT_EQ(End("LOGOUT"), "done");
    EXPECT_FALSE(CanRead());
    EXPECT_TRUE(test::SendEndsWithReset(
        srv.port(), "PUT " + z + "\\a.txt\r\n" + test::StreamFrame("X"), {}, 3000));
    EXPECT_EQ(TestServer::ReadFile(srv.LocalStudentFolder("7A", "li") + "/a.txt"), "A");
    EXPECT_EQ(End("LOGOUT", "127.0.0.9"), "reset");  // never logged in: harmless
}

// The bell alone does not end a login; the next class's period does.
TEST_F(LoginLifeTest, AnotherClassPeriodEndsTheLogin) {
    ASSERT_TRUE(LoginLi());
    clock->Advance(minutes(32));  // 10:32: 7A's second period
    EXPECT_TRUE(CanRead());
    clock->Advance(minutes(6));  // 10:38, still 7A's
    EXPECT_TRUE(CanRead());
    clock->Advance(minutes(3));  // 10:41: 7B's period began at 10:40
    EXPECT_FALSE(CanRead());
    EXPECT_EQ(srv.Lines("WHOAMI"), Lines{});
    EXPECT_FALSE(srv.store().SavedLoginOf("127.0.0.1"));
    // 7B logs in and works.
    ASSERT_EQ(srv.Login("7B", "wang", "pw")->size(), 7u);
    EXPECT_EQ(srv.Lines("WHOAMI"), (Lines{"7B", "wang"}));
}

// Even when nothing was sent while the other class's period ran.
TEST_F(LoginLifeTest, AnotherClassPeriodThatAlreadyEndedStillEndsTheLogin) {
    ASSERT_TRUE(LoginLi());
    clock->Advance(std::chrono::hours(3));  // 13:00: 7B's period came and went
    EXPECT_FALSE(CanRead());
}

TEST_F(LoginLifeTest, IdleLoginEndsWhenAsked) {
    ASSERT_TRUE(LoginLi());
    clock->Advance(minutes(20));
    EXPECT_TRUE(CanRead());  // off by default
    srv.store().SetLoginIdleMinutes(5);
    clock->Advance(minutes(4));
    EXPECT_TRUE(CanRead());
    clock->Advance(minutes(4));
    EXPECT_TRUE(CanRead());  // each command starts the idle time again
    clock->Advance(minutes(5) + seconds(1));
    EXPECT_FALSE(CanRead());
    EXPECT_EQ(srv.Lines("WHOAMI"), Lines{});
}

// A restart brings the logins back only after a short outage, and only
// while no other class's period began.
TEST_F(LoginLifeTest, RestartRestoresOnlyAfterAShortOutage) {
    ASSERT_TRUE(LoginLi());
    srv.server().Stop();  // notes LastAlive as it stops
    auto restart = [&] {
        auto server = std::make_unique<TZavuServer>(srv.log());
        server->SetStore(&srv.store());
        server->SetSettings(srv.server().Settings());
        server->Start(0, "127.0.0.1");
        return server;
    };
    clock->Advance(minutes(3));
    {
        auto server = restart();
        EXPECT_TRUE(CanRead({}, server->Port()));
    }  // stopped at 10:03 + a moment
    clock->Advance(minutes(6));
    {
        auto server = restart();
        EXPECT_FALSE(CanRead({}, server->Port()));
    }
    // Nothing is left for a quick restart to bring back either.
    clock->Advance(minutes(1));
    {
        auto server = restart();
        EXPECT_FALSE(CanRead({}, server->Port()));
        EXPECT_TRUE(server->Logins().empty());
    }
}

TEST_F(LoginLifeTest, RestartAfterAnotherClassPeriodBeganOrAClockJumpRestoresNothing) {
    srv.store().SetRestoreLoginsMinutes(60);
    auto restartAfter = [&](auto step) {
        ASSERT_TRUE(LoginLi());
        srv.server().Stop();
        step();
        TZavuServer server(srv.log());
        server.SetStore(&srv.store());
        EXPECT_TRUE(server.Logins().empty());
        srv.server().Start(0, "127.0.0.1");  // for the next login
    };
    clock->Set(2, 10, 20);
    restartAfter([&] { clock->Advance(minutes(25)); });  // 10:45: 7B's period began
    clock->Set(2, 10, 0);
    clock->tick += 61000;                           // past the time table's one-minute refresh
    restartAfter([&] { clock->unixTime -= 600; });  // the clock went back
    restartAfter([&] { clock->unixTime += 3 * 24 * 3600; });  // far ahead
}

// The teacher's logout reaches the running server through the store.
TEST_F(LoginLifeTest, AdminLogoutEndsARunningLogin) {
    ASSERT_TRUE(LoginLi());
    ASSERT_TRUE(LoginLi("127.0.0.2"));
    auto logout = [&](const std::string& address) {
        test::ChildProcess admin({ZAVU_HEADLESS_SERVER, "--db", srv.dbFile(), "logout", address});
        int code = admin.Wait();
        return std::make_pair(code, admin.Stdout());
    };
    auto [code, out] = logout("127.0.0.1");
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
    EXPECT_FALSE(CanRead());
    EXPECT_TRUE(CanRead("127.0.0.2"));
    EXPECT_EQ(logout("127.0.0.1").first, 1);  // no such login now
    // The console's way: in the running server.
    EXPECT_TRUE(srv.server().EndLogin("127.0.0.2"));
    EXPECT_FALSE(CanRead("127.0.0.2"));
    EXPECT_FALSE(srv.server().EndLogin("127.0.0.2"));
}

// LOGINSTATE tells an address why its file commands are refused: how its
// last login ended, so that a client does not undo a teacher's logout.
TEST_F(LoginLifeTest, LoginStateNamesHowTheLoginEnded) {
    auto state = [&](const std::string& source) {
        auto lines = srv.Lines("LOGINSTATE", source);
        return lines && lines->size() == 1 ? (*lines)[0] : std::string("<no reply>");
    };
    struct Case {
        const char* source;
        std::function<void()> end;
        const char* word;
    } cases[] = {
        {"127.0.0.2", [] {}, "logged-in"},
        {"127.0.0.3", [&] { EXPECT_EQ(End("LOGOUT", "127.0.0.3"), "done"); }, "ended"},
        {"127.0.0.4", [&] { EXPECT_TRUE(srv.server().EndLogin("127.0.0.4")); }, "logged-out"},
        // The admin command removes the saved row; the next command ends it.
        {"127.0.0.5", [&] { EXPECT_TRUE(srv.store().DeleteSavedLogin("127.0.0.5")); },
         "logged-out"},
    };
    EXPECT_EQ(state("127.0.0.9"), "none");  // never logged in
    for (const auto& c : cases) {
        ASSERT_TRUE(LoginLi(c.source));
        c.end();
        EXPECT_EQ(state(c.source), c.word) << c.source;
        EXPECT_EQ(CanRead(c.source), std::string(c.word) == "logged-in") << c.source;
    }
    // A new login is in again; another class's period ends it for good.
    ASSERT_TRUE(LoginLi("127.0.0.4"));
    EXPECT_EQ(state("127.0.0.4"), "logged-in");
    clock->Advance(minutes(41));  // 10:41: 7B's period began
    EXPECT_EQ(state("127.0.0.4"), "lesson-over");
    EXPECT_EQ(state("127.0.0.2"), "lesson-over");
    // Idleness, when asked for, is named as such.
    ASSERT_TRUE(srv.Login("7B", "wang", "pw", "127.0.0.6")->size() == 7u);
    srv.store().SetLoginIdleMinutes(5);
    clock->Advance(minutes(6));
    EXPECT_EQ(state("127.0.0.6"), "idle");
    EXPECT_EQ(srv.Lines("LOGINSTATE ignored words", "127.0.0.6"), Lines{"idle"});
}

net::UniqueFd ConnectV6Loopback(std::uint16_t port) {
    net::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// The log names every student's paths: by default only this machine reads it.
TEST_F(LoginLifeTest, SysLogForThisMachineOnly) {
    auto answered = [&](const std::string& source) {
        return test::FrameData(test::Command(srv.port(), "GETSYSLOG", source)).has_value();
    };
    EXPECT_TRUE(answered({}));
    EXPECT_FALSE(answered("127.0.0.2"));
    srv.store().SetSysLogToAll(true);
    EXPECT_TRUE(answered("127.0.0.2"));
    srv.store().SetSysLogToAll(false);
    EXPECT_FALSE(answered("127.0.0.2"));

    test::TestServerOptions options;
    options.bindAddress = "::1";
    std::unique_ptr<TestServer> v6;
    try {
        v6 = std::make_unique<TestServer>(options);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback on this machine: " << e.what();
    }
    auto fd = ConnectV6Loopback(v6->port());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(net::WriteAll(fd.get(), "GETSYSLOG\r\n", 11));
    auto reply = test::ReadToEnd(fd.get());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(test::FrameData(*reply));
}

// Guessing passwords from one address stays slow however many connections
// it opens at once; other addresses are not held up.
TEST_F(LoginLifeTest, LoginFloodStaysThrottled) {
    LoginThrottle::Limits limits;
    limits.account.freeFailures = 1000;  // the address's limit alone here
    srv.server().SetLoginLimits(limits);
    const std::string attacker = "127.0.0.7";
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        ASSERT_EQ(srv.Login("7A", "li", "guess", attacker)->size(), 0u);
    std::vector<std::future<std::size_t>> flood;
    for (int i = 0; i < 16; ++i) {
        flood.push_back(std::async(std::launch::async, [&] {
            return srv.Login("7A", "li", "guess", attacker).value_or(Lines{"x"}).size();
        }));
    }
    // Until the guesses hold their turns: waiting or already turned away.
    for (int i = 0; i < 500 && srv.server().ConnectionCount() < 8; ++i) {
        if (flood.front().wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Right now even the right password is turned away from that address.
    EXPECT_EQ(srv.Login("7A", "li", "pw", attacker)->size(), 0u);
    EXPECT_TRUE(LoginLi("127.0.0.8"));
    for (auto& f : flood) EXPECT_EQ(f.get(), 0u);
}

// Guesses at one account spread over many addresses wait their turns for
// that account; the teacher's password reset lets the child in at once.
TEST_F(LoginLifeTest, GuessesAtOneAccountFromManyAddressesWaitUntilAReset) {
    using std::chrono::milliseconds;
    LoginThrottle::Limits limits;
    limits.account.firstDelay = milliseconds(300);
    limits.account.maxDelay = milliseconds(1200);
    srv.server().SetLoginLimits(limits);
    auto timedLogin = [&](const std::string& password, const std::string& source) {
        const auto start = std::chrono::steady_clock::now();
        auto lines = srv.Login("7A", "li", password, source);
        EXPECT_TRUE(lines);
        return std::make_pair(lines.value_or(Lines{}).size(),
                              std::chrono::steady_clock::now() - start);
    };
    for (int i = 1; i <= LoginThrottle::kFreeFailures; ++i)
        ASSERT_EQ(timedLogin("guess", "127.0.2." + std::to_string(i)).first, 0u);
    // Each further guess, from an address that never failed, waits longer.
    auto [size, took] = timedLogin("guess", "127.0.3.1");
    EXPECT_EQ(size, 0u);
    EXPECT_GE(took, milliseconds(300));
    std::tie(size, took) = timedLogin("guess", "127.0.3.2");
    EXPECT_EQ(size, 0u);
    EXPECT_GE(took, milliseconds(600));
    // The child's next try would wait 1.2 s; the teacher resets the password.
    ASSERT_TRUE(srv.store().ResetPassword("7A", "li"));
    std::tie(size, took) = timedLogin(srv.store().InitialPassword(), "127.0.3.3");
    EXPECT_EQ(size, 7u);
    EXPECT_LT(took, milliseconds(1000));
}

// A client that logs in and works within its lesson sees the seed's bytes.
TEST_F(LoginLifeTest, SeedCommandsWithinTheLesson) {
    TestServer::WriteFile(srv.publicPath() + "/lesson.txt", "L");
    auto lines = srv.Login("7A", "li", "pw");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 7u);
    EXPECT_EQ((*lines)[0], z);
    auto cmd = [&](const std::string& line) { return test::Command(srv.port(), line); };
    clock->Advance(minutes(10));
    EXPECT_EQ(test::ListingNames(cmd("LIST " + z + "\\\\*")), Lines{"a.txt"});
    EXPECT_EQ(cmd("GET " + z + "\\\\a.txt"), test::StreamFrame("A"));
    EXPECT_EQ(test::Exchange(srv.port(), "PUT " + z + "\\\\b.txt\r\n" + test::StreamFrame("B")),
              "");
    EXPECT_EQ(cmd("MKDIR " + z + "\\\\d"), "");
    EXPECT_EQ(cmd("MOVE " + z + "\\\\b.txt|" + z + "\\d\\b.txt"), "");
    EXPECT_EQ(cmd("DELETE " + z + "\\\\a.txt"), "");
    EXPECT_EQ(test::ListingNames(cmd("LIST " + z + "\\d\\*")), Lines{"b.txt"});
    EXPECT_EQ(cmd("GET " + srv.publicPath() + "\\lesson.txt"), test::StreamFrame("L"));
    EXPECT_EQ(srv.Lines("ULIST 7A"), Lines{"li"});
    EXPECT_EQ(srv.Lines("GLIST"), (Lines{"7A", "7B"}));
    EXPECT_EQ(cmd("CHGPSW 7A li pw2-pass"), "");
    auto log = srv.Lines("GETSYSLOG");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->back(), "GETSYSLOG");
    EXPECT_EQ((*log)[log->size() - 2], "CHGPSW 7A li");  // without the password
}

}  // namespace
}  // namespace zavu
