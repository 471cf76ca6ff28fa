// The login use case without a window or a mount: LOGIN against the real
// server, the mount step replaced by disks that report what the test
// says, and the policy of each shell when a drive fails.
#include "client/console/core/login_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "platform/local_clock.h"
#include "support/server_fixture.h"

namespace zavu::testing {
namespace {

enum class Drive { kMounted, kFailed };

class ReportedDisks : public MountedDisks {
  public:
    ReportedDisks(Drive own, Drive resources, std::atomic<int>& shutdowns)
        : own_(own), resources_(resources), shutdowns_(shutdowns) {}
    std::filesystem::path OwnDiskDir() const override { return "/own"; }
    std::filesystem::path ResourcesDir() const override { return "/res"; }
    bool OwnMounted() const override { return own_ == Drive::kMounted; }
    bool ResourcesMounted() const override { return resources_ == Drive::kMounted; }
    std::string MountError() const override {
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
        previousClock_ = platform::SetClockSetter([this](const timespec&) {
            ++clockSets;
            return 0;
        });
    }
    void TearDown() override { platform::SetClockSetter(std::move(previousClock_)); }

    LoginRequest Request(const std::string& password, int port = 0) const {
        LoginRequest request;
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
        std::atomic<int> shutdowns = 0;
        std::vector<MountRequest> requests;
        LoginFlow flow(c.policy,
                       [&](const MountRequest& request) -> std::unique_ptr<MountedDisks> {
                           requests.push_back(request);
                           if (!c.own) throw std::runtime_error("cache in use");
                           return std::make_unique<ReportedDisks>(*c.own, c.resources, shutdowns);
                       });
        clockSets = 0;
        const LoginOutcome outcome = flow.LogIn(Request("pw1"));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.mountError, c.error);
        EXPECT_TRUE(flow.Accepted());
        EXPECT_EQ(flow.Disks() != nullptr, c.keepsDisks);
        EXPECT_EQ(shutdowns, c.shutdowns) << "a session the shell does not take is undone";
        EXPECT_EQ(clockSets, c.policy.setClock ? 1 : 0) << "only the window follows the clock";
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].reply.ownFolder, server->StudentFolder("A1", "s1"));
        EXPECT_EQ(requests[0].server, "127.0.0.1");
        flow.End();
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
    const int deadPort = server->port();
    server.reset();
    EXPECT_EQ(flow.LogIn(Request("pw1", deadPort)).status, LoginStatus::kUnreachable);
    EXPECT_EQ(mounts, 0);
    EXPECT_FALSE(flow.Accepted());
    EXPECT_EQ(clockSets, 0);
}

}  // namespace
}  // namespace zavu::testing
