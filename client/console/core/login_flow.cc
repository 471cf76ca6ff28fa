#include "client/console/core/login_flow.h"

#include <exception>
#include <optional>

#include "client/console/core/login_reply.h"
#include "client/net/zavu_client.h"
#include "common/wire/commands.h"
#include "platform/local_clock.h"

namespace zavu {

LoginFlow::LoginFlow(LoginPolicy policy, MountStep mount)
    : policy_(policy), mount_(std::move(mount)) {}

LoginFlow::~LoginFlow() { End(); }

LoginOutcome LoginFlow::LogIn(const LoginRequest& request) {
    LoginOutcome result;
    const ClientConfig& config = request.config;
    TZavuClient client(request.server, config.ServerPort, config.ClientTimeOut,
                       CodePage(config.CodePage));
    std::vector<std::string> lines;
    if (!client.DoCommand(wire::LoginCommand(request.className, request.name, request.password),
                          lines)) {
        result.status = LoginStatus::kUnreachable;
        return result;
    }
    std::optional<LoginReply> reply = ParseLoginReply(lines);
    if (!reply) {
        result.status = LoginStatus::kRefused;
        return result;
    }
    accepted_ = true;

    result.status = LoginStatus::kMountFailed;
    try {
        if (mount_) {
            disks_ = mount_(MountRequest{*reply, config, request.server, request.cacheDir});
        }
    } catch (const std::exception& e) {
        result.mountError = e.what();
    }
    if (disks_) {
        const bool enough =
            disks_->OwnMounted() && (disks_->ResourcesMounted() || !policy_.needBothDrives);
        result.mountError = disks_->MountError();
        if (enough) {
            result.status = LoginStatus::kLoggedIn;
        } else {
            disks_->Shutdown();
            disks_.reset();
        }
    }

    if (policy_.setClock && config.SetClock) {
        try {
            platform::SetLocalClock(reply->serverTime);
        } catch (const std::exception& e) {
            result.clockError = e.what();
        }
    }
    return result;
}

std::vector<std::filesystem::path> LoginFlow::End() {
    if (ended_) return {};
    ended_ = true;
    if (!disks_) return {};
    return disks_->Shutdown();
}

}  // namespace zavu
