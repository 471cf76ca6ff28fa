// The login use case without a window or a mount: LOGIN against the real
// server, the mount step replaced by disks that report what the test
// says, and the policy of each shell when a drive fails.
#include "client/console/core/login_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "client/console/core/server_extensions.h"
#include "extension_server.h"
#include "platform/local_clock.h"
#include "support/server_fixture.h"

namespace zavu::testing {
namespace {

// Runs LoginFlow through login, mount, password change, stop and end without mounting a drive.
// Each test gives the flow a policy and a lambda as its mount step; where that step succeeds, it
// returns disks whose state is fixed by two Drive values and which count their shutdowns in an
// atomic of the test. The real server answers in one fixture, where the clock setter is replaced
// as well. In the other a scripted server answers from a PeerState, which the test changes between
// cases under the mutex that the server's handler also takes.
enum class Drive { kMounted, kFailed };

// The flow owns the disks and may destroy them before the test looks, so shutdowns are counted
// through a reference to a counter outside. That counter must outlive the disks.
class ReportedDisks : public MountedDisks {
  public:
    ReportedDisks(Drive own, Drive resources, std::atomic<int>& shutdowns)
        : own_(own), resources_(resources), shutdowns_(shutdowns) {}
    std::filesystem::path OwnDiskDir() const override { return "/own"; }
    std::filesystem::path ResourcesDir() const override { return "/res"; }
    bool OwnMounted() const override { return own_ == Drive::kMounted; }
    bool ResourcesMounted() const override { return resources_ == Drive::kMounted; }
    std::string MountError() const override {
        // The own disk's error comes first: with both failed the text is "own refused". An empty
        // text means that both are mounted.
        if (own_ == Drive::kFailed) return "own refused";
        return resources_ == Drive::kFailed ? "resources refused" : "";
    }
    int PendingEdits() const override { return 0; }
    std::vector<std::filesystem::path> Shutdown() override {
        ++shutdowns_;
        return {};
    }

  private:
    Drive own_, resources_;
    std::atomic<int>& shutdowns_;
};

class LoginFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestServerOptions options;
        options.withStore = true;
        server = std::make_unique<test::TestServer>(options);
        server->AddStudent("A1", "s1", "pw1");
        // The login sets the clock to the server's time, so the setter is replaced to keep the
        // machine's clock untouched. Returning 0 reports success. The lambda holds `this`, so
        // TearDown must put the previous setter back before the fixture is gone.
        previousClock_ = platform::SetClockSetter([this](const timespec&) {
            ++clockSets;
            return 0;
        });
    }
    void TearDown() override { platform::SetClockSetter(std::move(previousClock_)); }

    LoginRequest Request(const std::string& password, int port = 0) const {
        LoginRequest request;
        // Port 0 stands for the running server. A test that has already reset the server must pass
        // the port it saved, because server->port() cannot be called any more.
        request.config.ServerPort = port != 0 ? port : server->port();
        request.config.ClientTimeOut = 2000;
        request.server = "127.0.0.1";
        request.className = "A1";
        request.name = "s1";
        request.password = password;
        return request;
    }

    std::unique_ptr<test::TestServer> server;
    std::atomic<int> clockSets = 0;

  private:
    platform::ClockSetter previousClock_;
};

// Without needBothDrives a failed resources drive is tolerated, but a failed own drive still ends
// the login with kMountFailed, as the cases below show.
constexpr LoginPolicy kWindow{.needBothDrives = false, .setClock = true};
constexpr LoginPolicy kCommand{.needBothDrives = true, .setClock = false};

TEST_F(LoginFlowTest, EachShellsPolicyWhenADriveFails) {
    struct Case {
        const char* shell;
        LoginPolicy policy;
        std::optional<Drive> own;  // nullopt: the mount step throws
        Drive resources;
        LoginStatus status;
        bool keepsDisks;
        // Counted right after LogIn, before End. It is 0 where the mount step throws, since no
        // disks exist then, and 1 where disks were made but the policy rejects them.
        int shutdowns;
        const char* error;
    } cases[] = {
        {"window", kWindow, Drive::kMounted, Drive::kMounted, LoginStatus::kLoggedIn, true, 0, ""},
        {"window", kWindow, Drive::kMounted, Drive::kFailed, LoginStatus::kLoggedIn, true, 0,
         "resources refused"},
        {"window", kWindow, Drive::kFailed, Drive::kMounted, LoginStatus::kMountFailed, false, 1,
         "own refused"},
        {"window", kWindow, std::nullopt, Drive::kMounted, LoginStatus::kMountFailed, false, 0,
         "cache in use"},
        {"command", kCommand, Drive::kMounted, Drive::kMounted, LoginStatus::kLoggedIn, true, 0,
         ""},
        {"command", kCommand, Drive::kMounted, Drive::kFailed, LoginStatus::kMountFailed, false, 1,
         "resources refused"},
        {"command", kCommand, Drive::kFailed, Drive::kMounted, LoginStatus::kMountFailed, false, 1,
         "own refused"},
        {"command", kCommand, std::nullopt, Drive::kMounted, LoginStatus::kMountFailed, false, 0,
         "cache in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " own " +
                     (c.own ? std::to_string(static_cast<int>(*c.own)) : "throws") + " resources " +
                     std::to_string(static_cast<int>(c.resources)));
        // Declared before the flow, so it is destroyed after the flow and the disks that count in
        // it.
        std::atomic<int> shutdowns = 0;
        std::vector<MountRequest> requests;
        LoginFlow flow(c.policy, [&](const MountRequest& request) -> std::unique_ptr<MountedDisks> {
            requests.push_back(request);
            // The exception must not leave LogIn: its text becomes the outcome's mountError, with
            // status kMountFailed.
            if (!c.own) throw std::runtime_error("cache in use");
            return std::make_unique<ReportedDisks>(*c.own, c.resources, shutdowns);
        });
        // The counter belongs to the fixture and would otherwise add up over the cases.
        clockSets = 0;
        const LoginOutcome outcome = flow.LogIn(Request("pw1"));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.mountError, c.error);
        // Acceptance is about the server's answer to LOGIN, so it stays true when the drives fail
        // afterwards.
        EXPECT_TRUE(flow.Accepted());
        EXPECT_EQ(flow.Disks() != nullptr, c.keepsDisks);
        EXPECT_EQ(shutdowns, c.shutdowns) << "a session the shell does not take is undone";
        EXPECT_EQ(clockSets, c.policy.setClock ? 1 : 0) << "only the window follows the clock";
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].reply.ownFolder, server->StudentFolder("A1", "s1"));
        EXPECT_EQ(requests[0].server, "127.0.0.1");
        flow.End();
        // The second call must change nothing. Disks that LogIn had already shut down stay at 1 as
        // well, and kept disks go from 0 to 1.
        flow.End();
        EXPECT_EQ(shutdowns, c.own ? 1 : 0) << "whatever was mounted is shut down once";
    }
}

TEST_F(LoginFlowTest, RefusedAndUnreachableLoginsMountNothing) {
    int mounts = 0;
    LoginFlow flow(kWindow, [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
        ++mounts;
        return nullptr;
    });
    EXPECT_EQ(flow.LogIn(Request("wrong")).status, LoginStatus::kRefused);
    // Read before the reset, so that the second login goes to a port where the server has stopped
    // listening.
    const int deadPort = server->port();
    server.reset();
    EXPECT_EQ(flow.LogIn(Request("pw1", deadPort)).status, LoginStatus::kUnreachable);
    EXPECT_EQ(mounts, 0);
    EXPECT_FALSE(flow.Accepted());
    EXPECT_EQ(clockSets, 0);
}

TEST_F(LoginFlowTest, AnInitialPasswordIsChangedBeforeTheDrivesMount) {
    std::vector<std::string> names{"s2"};
    server->store().AddUser(names, "A1", server->rootPath());  // keeps the initial password
    server->store().SetForceFirstChange(true);
    const std::string initial = server->store().InitialPassword();
    std::atomic<int> shutdowns = 0;
    int mounts = 0;
    LoginFlow flow(kWindow, [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
        ++mounts;
        return std::make_unique<ReportedDisks>(Drive::kMounted, Drive::kMounted, shutdowns);
    });
    LoginRequest request = Request(initial);
    request.name = "s2";
    EXPECT_EQ(flow.LogIn(request).status, LoginStatus::kMustChange);
    EXPECT_EQ(mounts, 0) << "no drive before the new password";
    EXPECT_EQ(flow.Disks(), nullptr);
    EXPECT_EQ(clockSets, 1) << "the clock follows the login, not the mount";

    // Five characters are too few for the server, which says so.
    LoginFlow::FirstChange change = flow.ChangeFirstPassword("新的 pw");
    EXPECT_EQ(change.password, PasswordOutcome::kRefused);
    EXPECT_EQ(change.refusal.kind, PasswdRefusal::Kind::kTooShort);
    // The refused text is 新, 的, a space, p and w. That is nine bytes in UTF-8 but five characters,
    // so the limit of 6 is seen to count characters; a count of bytes would have let it pass.
    EXPECT_EQ(change.refusal.minLength, 6);
    // A refused new password leaves the login open, so the same flow can try again below without
    // another LogIn.
    EXPECT_EQ(change.login.status, LoginStatus::kMustChange);
    EXPECT_EQ(mounts, 0);

    change = flow.ChangeFirstPassword("新的 pw 1");
    EXPECT_EQ(change.password, PasswordOutcome::kChanged);
    EXPECT_EQ(change.login.status, LoginStatus::kLoggedIn);
    EXPECT_EQ(mounts, 1);
    EXPECT_NE(flow.Disks(), nullptr);
    // An empty list is the server's refusal, so the initial password no longer works. Both direct
    // logins name another address than the one the flow logged in from.
    EXPECT_EQ(server->Login("A1", "s2", initial, "127.0.0.2"), std::vector<std::string>{});
    auto fresh = server->Login("A1", "s2", "新的 pw 1", "127.0.0.2");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 7u);

    // s1 chose a password long ago: the setting changes nothing for them.
    LoginFlow other(kWindow, [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
        ++mounts;
        return std::make_unique<ReportedDisks>(Drive::kMounted, Drive::kMounted, shutdowns);
    });
    EXPECT_EQ(other.LogIn(Request("pw1")).status, LoginStatus::kLoggedIn);
    // The counter is shared by both flows: one mount from the first and one from this login.
    EXPECT_EQ(mounts, 2);
}

TEST_F(LoginFlowTest, AGivenUpFirstChangeLogsOutAndKeepsTheInitialPassword) {
    std::vector<std::string> names{"s2"};
    server->store().AddUser(names, "A1", server->rootPath());
    server->store().SetForceFirstChange(true);
    const std::string initial = server->store().InitialPassword();
    int mounts = 0;
    LoginFlow flow(kCommand, [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
        ++mounts;
        return nullptr;
    });
    LoginRequest request = Request(initial);
    request.name = "s2";
    ASSERT_EQ(flow.LogIn(request).status, LoginStatus::kMustChange);
    // The server already counts s2 as logged in while the change is owed. That is why giving up
    // has to send LOGOUT and not merely forget the login.
    EXPECT_EQ(server->Lines("WHOAMI"), (std::vector<std::string>{"A1", "s2"}));
    flow.AbandonLogin();
    EXPECT_EQ(server->Lines("WHOAMI"), std::vector<std::string>{}) << "LOGOUT was sent";
    EXPECT_FALSE(flow.Accepted());
    EXPECT_EQ(mounts, 0);
    // The same flow may log in again; the password is still the initial one.
    EXPECT_EQ(flow.LogIn(request).status, LoginStatus::kMustChange);
}

// A server of one student, "A1"/"s1", that speaks the extensions (ours) or
// closes every unknown command in order (a seed server).
struct PeerState {
    // When false, only LOGIN and CHGPSW have an effect; even EXTLIST is closed without a reply.
    bool extensions = true;
    std::string password = "pw1";
    std::optional<std::vector<std::string>> schedule;  // SCHEDULE's reply; none: silence
    std::string passwd = "ok";                         // PASSWD's word; empty: silence
    // CHGPSW gets no reply in either case, so the client cannot tell from the connection whether
    // the password was taken.
    bool takesChgPsw = true;
    // MUSTCHANGE's word before and after a PASSWD that said ok; empty:
    // silence. Not listed in EXTLIST unless `mustChangeListed`.
    bool mustChangeListed = false;
    std::string mustChange = "yes";
    std::string mustChangeAfter = "no";
    // Set by a PASSWD that says ok, and from then on MUSTCHANGE answers with mustChangeAfter. It
    // stays set until the test replaces the whole state.
    bool changed = false;
};

// The handler keeps references, so state and mutex must outlive the server that calls it. Each
// line is answered with the mutex held, and a test must hold it too when it reads or changes the
// state.
ExtensionServer::Handler Serve(PeerState& state, std::mutex& mutex) {
    return [&state, &mutex](const std::string& line) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        if (line.starts_with("LOGIN A1 s1 ")) {
            // The prefix is 12 characters long and everything behind it is the password, so spaces
            // inside a password survive. An empty list is the refusal.
            return line.substr(12) == state.password ? ExtensionServer::LoginReply()
                                                     : ExtensionServer::List({});
        }
        if (line.starts_with("CHGPSW A1 s1 ")) {
            if (state.takesChgPsw) state.password = line.substr(13);
            return std::nullopt;
        }
        // Placed after LOGIN and CHGPSW, so a seed server still handles those two and closes on
        // everything else.
        if (!state.extensions) return std::nullopt;
        if (line == "EXTLIST") {
            std::vector<std::string> words{"EXTLIST", "WHOAMI", "SCHEDULE", "PASSWD", "LOGOUT"};
            if (state.mustChangeListed) words.push_back("MUSTCHANGE");
            return ExtensionServer::List(words);
        }
        if (line == "MUSTCHANGE" && state.mustChangeListed) {
            const std::string& word = state.changed ? state.mustChangeAfter : state.mustChange;
            if (word.empty()) return std::nullopt;
            return ExtensionServer::List({word});
        }
        // An empty schedule is still a reply, namely an empty list. Only a missing one falls
        // through to the silent close at the end.
        if (line.starts_with("SCHEDULE ") && state.schedule) {
            return ExtensionServer::List(*state.schedule);
        }
        if (line.starts_with("PASSWD ") && !state.passwd.empty()) {
            if (state.passwd == "ok") {
                // The new password is fixed and not decoded from the line, so a test that lets
                // PASSWD succeed must ask for "new pw" if the stored password is to match.
                state.password = "new pw";
                state.changed = true;
            }
            return ExtensionServer::List({state.passwd});
        }
        return std::nullopt;
    };
}

class ExtensionFlowTest : public ::testing::Test {
  protected:
    LoginRequest Request(const std::string& password) const {
        LoginRequest request;
        request.config.ServerPort = server.port();
        request.config.ClientTimeOut = 2000;
        request.server = "127.0.0.1";
        request.className = "A1";
        request.name = "s1";
        request.password = password;
        return request;
    }
    LoginFlow Flow() {
        // This mount step always succeeds, so both drives are up and kCommand, which needs both,
        // is satisfied.
        return LoginFlow(kCommand, [this](const MountRequest&) -> std::unique_ptr<MountedDisks> {
            return std::make_unique<ReportedDisks>(Drive::kMounted, Drive::kMounted, shutdowns);
        });
    }

    std::mutex mutex;
    PeerState state;
    // Must stay below mutex and state: members are destroyed in reverse order, so the server goes
    // before the two that its handler refers to.
    ExtensionServer server{Serve(state, mutex)};
    std::atomic<int> shutdowns = 0;
};

TEST_F(ExtensionFlowTest, ARefusedLoginSaysWhenTheTimeTableIsTheReason) {
    using Strings = std::vector<std::string>;
    // The first word alone decides between kClassClosed and kRefused. The second is handed on only
    // if it reads as a time: "tomorrow; rm -rf" still means closed, but with an empty nextStart.
    // The last case has a schedule that the server does not tell, because its extensions are off.
    struct Case {
        bool extensions;
        std::optional<Strings> schedule;
        LoginStatus status;
        const char* next;
    } cases[] = {
        {true, Strings{"closed", "2024-05-06 08:00"}, LoginStatus::kClassClosed,
         "2024-05-06 08:00"},
        {true, Strings{"closed"}, LoginStatus::kClassClosed, ""},
        {true, Strings{"closed", "tomorrow; rm -rf"}, LoginStatus::kClassClosed, ""},
        {true, Strings{"open"}, LoginStatus::kRefused, ""},
        {true, Strings{"unknown"}, LoginStatus::kRefused, ""},
        {true, Strings{}, LoginStatus::kRefused, ""},
        {false, Strings{"closed", "2024-05-06 08:00"}, LoginStatus::kRefused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schedule && !c.schedule->empty() ? c.schedule->front() : "silent");
        {
            // The lock ends with this block. The server's handler needs the same mutex to answer,
            // so holding it during LogIn would leave the login waiting.
            std::lock_guard lock(mutex);
            state.extensions = c.extensions;
            state.schedule = c.schedule;
        }
        LoginFlow flow = Flow();
        const LoginOutcome outcome = flow.LogIn(Request("wrong"));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.nextStart, c.next);
        EXPECT_FALSE(flow.Accepted());
    }
    // The whole line is compared, so anything appended to the question would fail here.
    EXPECT_TRUE(server.Received("SCHEDULE A1")) << "the question carries no password";
}

TEST_F(ExtensionFlowTest, APasswordChangeIsReportedOnlyOnceProven) {
    // The last two cases get no word from the server about the change, yet the outcome must
    // differ: kChanged if CHGPSW took effect, kRefused if not. With extensions on, a silent PASSWD
    // is kUnreachable, not a success.
    struct Case {
        const char* what;
        bool extensions;
        const char* passwd;
        bool takesChgPsw;
        PasswordOutcome outcome;
        const char* passwordAfter;
    } cases[] = {
        {"PASSWD ok", true, "ok", true, PasswordOutcome::kChanged, "new pw"},
        {"PASSWD wrong", true, "wrong-password", true, PasswordOutcome::kWrongPassword, "pw1"},
        {"PASSWD not logged in", true, "not-logged-in", true, PasswordOutcome::kNotLoggedIn, "pw1"},
        {"PASSWD refused", true, "refused", true, PasswordOutcome::kRefused, "pw1"},
        {"PASSWD silent", true, "", true, PasswordOutcome::kUnreachable, "pw1"},
        {"seed takes CHGPSW", false, "", true, PasswordOutcome::kChanged, "new pw"},
        {"seed ignores CHGPSW", false, "", false, PasswordOutcome::kRefused, "pw1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            // The state is replaced as a whole because a case that succeeds leaves "new pw" as the
            // password, and the next login with "pw1" would be refused.
            state = PeerState{};
            state.extensions = c.extensions;
            state.passwd = c.passwd;
            state.takesChgPsw = c.takesChgPsw;
        }
        LoginFlow flow = Flow();
        ASSERT_EQ(flow.LogIn(Request("pw1")).status, LoginStatus::kLoggedIn);
        EXPECT_EQ(flow.ChangePassword("pw1", "new pw"), c.outcome);
        std::lock_guard lock(mutex);
        EXPECT_EQ(state.password, c.passwordAfter);
    }
    // "pw1" is 70 77 31 and "new pw" is 6e 65 77 20 70 77. Written as hex, the space in the new
    // password (20) cannot split the line into more words.
    EXPECT_TRUE(server.Received("PASSWD A1 s1 707731 6e6577207077"))
        << "passwords travel as hex, a space included";
    // CHGPSW sends the new password as plain text. It is the last field, so its space does no
    // harm.
    EXPECT_TRUE(server.Received("CHGPSW A1 s1 new pw"));
}

TEST_F(ExtensionFlowTest, TheDrivesMountOnlyWhenNoChangeIsOwed) {
    // The columns from `password` on apply only where the login ends in kMustChange; the first
    // three cases mount at once and leave the loop early.
    struct Case {
        const char* what;
        bool listed;
        // Silence here counts as no change owed, so the login goes on and the drives mount.
        const char* mustChange;  // the answer after the login
        const char* passwd;      // PASSWD's word; empty: silence
        // An ok from PASSWD is not enough. Only "no" lets the drives mount; "yes" ends in kRefused
        // and silence in kUnreachable, both with a logout.
        const char* after;       // MUSTCHANGE after a PASSWD ok
        LoginStatus atLogin;
        PasswordOutcome password;  // of ChangeFirstPassword, when asked
        // kMustChange remains only after "refused", where another new password may help. The other
        // failures end the login.
        LoginStatus afterChange;
        bool loggedOut;
    } cases[] = {
        {"seed-style server", false, "yes", "ok", "no", LoginStatus::kLoggedIn,
         PasswordOutcome::kChanged, LoginStatus::kLoggedIn, false},
        {"no change owed", true, "no", "ok", "no", LoginStatus::kLoggedIn,
         PasswordOutcome::kChanged, LoginStatus::kLoggedIn, false},
        {"MUSTCHANGE silent", true, "", "ok", "no", LoginStatus::kLoggedIn,
         PasswordOutcome::kChanged, LoginStatus::kLoggedIn, false},
        {"changed", true, "yes", "ok", "no", LoginStatus::kMustChange, PasswordOutcome::kChanged,
         LoginStatus::kLoggedIn, false},
        {"new password refused: ask again", true, "yes", "refused", "no", LoginStatus::kMustChange,
         PasswordOutcome::kRefused, LoginStatus::kMustChange, false},
        {"wrong password", true, "yes", "wrong-password", "no", LoginStatus::kMustChange,
         PasswordOutcome::kWrongPassword, LoginStatus::kRefused, true},
        {"not logged in", true, "yes", "not-logged-in", "no", LoginStatus::kMustChange,
         PasswordOutcome::kNotLoggedIn, LoginStatus::kRefused, true},
        {"PASSWD silent", true, "yes", "", "no", LoginStatus::kMustChange,
         PasswordOutcome::kUnreachable, LoginStatus::kRefused, true},
        {"still owed after ok", true, "yes", "ok", "yes", LoginStatus::kMustChange,
         PasswordOutcome::kChanged, LoginStatus::kRefused, true},
        {"silent after ok", true, "yes", "ok", "", LoginStatus::kMustChange,
         PasswordOutcome::kChanged, LoginStatus::kUnreachable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            state = PeerState{};
            state.mustChangeListed = c.listed;
            state.mustChange = c.mustChange;
            state.passwd = c.passwd;
            state.mustChangeAfter = c.after;
        }
        int mounts = 0;
        LoginFlow flow(kCommand, [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
            ++mounts;
            return std::make_unique<ReportedDisks>(Drive::kMounted, Drive::kMounted, shutdowns);
        });
        ASSERT_EQ(flow.LogIn(Request("pw1")).status, c.atLogin);
        if (c.atLogin != LoginStatus::kMustChange) {
            EXPECT_EQ(mounts, 1);
            continue;
        }
        EXPECT_EQ(mounts, 0);
        // The server is shared by the cases and keeps every line it received. Counting from this
        // position leaves out a LOGOUT sent in an earlier case.
        const size_t before = server.Lines().size();
        const LoginFlow::FirstChange change = flow.ChangeFirstPassword("new pw");
        EXPECT_EQ(change.password, c.password);
        EXPECT_EQ(change.login.status, c.afterChange);
        EXPECT_EQ(mounts, c.afterChange == LoginStatus::kLoggedIn ? 1 : 0);
        EXPECT_EQ(flow.Accepted(), !c.loggedOut);
        const auto lines = server.Lines();
        EXPECT_EQ(std::count(lines.begin() + static_cast<long>(before), lines.end(), "LOGOUT"),
                  c.loggedOut ? 1 : 0);
    }
    EXPECT_TRUE(server.Received("PASSWD A1 s1 707731 6e6577207077"))
        << "the password of the login is the old one";
}

TEST_F(ExtensionFlowTest, TheEndLogsOutAfterTheUploadsWhereOffered) {
    for (bool extensions : {true, false}) {
        {
            std::lock_guard lock(mutex);
            state.extensions = extensions;
        }
        const size_t before = server.Lines().size();
        LoginFlow flow = Flow();
        ASSERT_EQ(flow.LogIn(Request("pw1")).status, LoginStatus::kLoggedIn);
        flow.End();
        const auto lines = server.Lines();
        // LOGOUT must be the last line the server sees. Without extensions it is not sent at all,
        // since EXTLIST got no answer that offers it.
        EXPECT_EQ(lines.back() == "LOGOUT", extensions);
        EXPECT_EQ(std::count(lines.begin() + static_cast<long>(before), lines.end(), "LOGOUT"),
                  extensions ? 1 : 0);
    }
}

// A LOGIN that never finishes until the test lets it go.
class StuckLogin {
  public:
    ~StuckLogin() { Release(); }
    ExtensionServer::Handler Handler() {
        return [this](const std::string&) -> std::optional<std::string> {
            std::unique_lock lock(mutex_);
            // The 20 seconds are a bound for a test that fails before it releases. Once free_ is
            // set it stays set, so a later line is closed at once.
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return free_; });
            return std::nullopt;
        };
    }
    void Release() {
        {
            // Changed under the mutex, so a handler cannot test free_, miss the notification and
            // then sleep on.
            std::lock_guard lock(mutex_);
            free_ = true;
        }
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool free_ = false;
};

TEST(LoginFlowStopTest, AStopEndsALoginThatHangsAtOnce) {
    StuckLogin stuck;
    ExtensionServer server(stuck.Handler());
    int cancels = 0;
    // Held by pointer, so that the test can destroy the flow while its question is still open at
    // the server.
    auto flow = std::make_unique<LoginFlow>(
        kCommand, [](const MountRequest&) -> std::unique_ptr<MountedDisks> { return nullptr; },
        [&] { ++cancels; });
    LoginRequest request;
    request.config.ServerPort = server.port();
    // Far above the 3 seconds allowed below, so an ordinary timeout cannot pass for a stop.
    request.config.ClientTimeOut = 30000;
    request.server = "127.0.0.1";
    std::thread stopper([&] {
        // Gives LogIn time to send its question and wait for the answer. The stop comes from
        // another thread, as LogIn blocks this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flow->Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(flow->LogIn(request).status, LoginStatus::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The thread uses the flow, so it must be finished before the reset below.
    stopper.join();
    EXPECT_EQ(cancels, 1) << "transfers under way are cut";
    flow.reset();  // the abandoned question must not touch the flow afterwards
    // Released only after the flow is gone, so the late end of the connection meets no living
    // flow.
    stuck.Release();
}

TEST_F(ExtensionFlowTest, AStopDuringTheMountUndoesIt) {
    // The mount lambda is made before the flow exists, so it reaches the flow through this
    // pointer, which must be set before LogIn runs.
    LoginFlow* self = nullptr;
    LoginFlow flow(
        kCommand,
        [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
            self->Stop();  // the signal arrives while the drives come up
            return std::make_unique<ReportedDisks>(Drive::kMounted, Drive::kMounted, shutdowns);
        },
        [] {});
    self = &flow;
    EXPECT_EQ(flow.LogIn(Request("pw1")).status, LoginStatus::kStopped);
    // Stop came before the disks were handed over, so LogIn itself has to shut them down when the
    // mount step returns.
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(flow.Disks(), nullptr);
}

// Disks whose shutdown uploads until the transfers are cut.
class SlowUploads : public ReportedDisks {
  public:
    using ReportedDisks::ReportedDisks;
    std::vector<std::filesystem::path> Shutdown() override {
        // Counts the call, then stands for uploads that do not finish by themselves: it returns
        // when `cancelled` is set or after 20 seconds, and reports one file as unsent.
        ReportedDisks::Shutdown();
        std::unique_lock lock(mutex);
        cut.wait_for(lock, std::chrono::seconds(20), [this] { return cancelled; });
        return {"/unsent/a.txt"};
    }
    std::mutex mutex;
    std::condition_variable cut;
    bool cancelled = false;
};

TEST_F(ExtensionFlowTest, TheEndCutsUploadsAfterTheGracePeriodAndKeepsTheRest) {
    SlowUploads* disks = nullptr;
    LoginFlow flow(
        kCommand,
        [&](const MountRequest&) -> std::unique_ptr<MountedDisks> {
            auto made = std::make_unique<SlowUploads>(Drive::kMounted, Drive::kMounted, shutdowns);
            disks = made.get();
            return made;
        },
        [&] {
            // Shutdown is waiting at this moment, and wait_for gives the mutex up while it waits,
            // so the cancel step can take it.
            std::lock_guard lock(disks->mutex);
            disks->cancelled = true;
            disks->cut.notify_all();
        });
    flow.SetGracePeriod(std::chrono::milliseconds(300));
    ASSERT_EQ(flow.LogIn(Request("pw1")).status, LoginStatus::kLoggedIn);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(flow.End(), std::vector<std::filesystem::path>{"/unsent/a.txt"});
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the cut did not come early. The upper one shows that it came at
    // all, as Shutdown would otherwise wait 20 seconds.
    EXPECT_GE(took, std::chrono::milliseconds(300)) << "uploads get their grace";
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(HexPasswordTest, BytesBecomeLowerCaseHexAndEmptyIsADash) {
    // The words of a PASSWD line are separated by spaces, so an empty password needs a visible
    // mark to keep its place.
    EXPECT_EQ(HexPassword(""), "-");
    EXPECT_EQ(HexPassword("A b"), "412062");
    // The bytes are those of the UTF-8 text: one character gives three bytes and so six digits.
    EXPECT_EQ(HexPassword("密"), "e5af86");
}

}  // namespace
}  // namespace zavu::testing
