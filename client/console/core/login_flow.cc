#include "client/console/core/login_flow.h"

#include <exception>
#include <optional>

#include "client/console/core/login_reply.h"
#include "client/console/core/server_extensions.h"
#include "client/net/zavu_client.h"
#include "common/wire/commands.h"
#include "platform/local_clock.h"

namespace zavu {

LoginFlow::LoginFlow(LoginPolicy policy, MountStep mount)
    : policy_(policy), mount_(std::move(mount)) {}

LoginFlow::~LoginFlow() { End(); }

TZavuClient LoginFlow::Client(const LoginRequest& request) const {
    const ClientConfig& config = request.config;
    return TZavuClient(request.server, config.ServerPort, config.ClientTimeOut,
                       CodePage(config.CodePage));
}

LoginOutcome LoginFlow::LogIn(const LoginRequest& request) {
    LoginOutcome result;
    const ClientConfig& config = request.config;
    TZavuClient client = Client(request);
    std::vector<std::string> lines;
    if (!client.DoCommand(wire::LoginCommand(request.className, request.name, request.password),
                          lines)) {
        result.status = LoginStatus::kUnreachable;
        return result;
    }
    std::optional<LoginReply> reply = ParseLoginReply(lines);
    if (!reply) {
        // The time table's answer does not depend on the password, so it
        // tells nothing about it; a seed server does not know the command.
        const ScheduleAnswer schedule = AskSchedule(client, request.className);
        result.status = schedule.kind == ScheduleAnswer::kClosed ? LoginStatus::kClassClosed
                                                                 : LoginStatus::kRefused;
        result.nextStart = schedule.nextStart;
        return result;
    }
    accepted_ = true;
    login_ = request;
    offered_ = AskExtensions(client);

    result.status = LoginStatus::kMountFailed;
    try {
        if (mount_) {
            disks_ = mount_(MountRequest{*reply, config, request.server, request.cacheDir});
        }
    } catch (const std::exception& e) {
        result.mountError = e.what();
    }
    if (disks_) {
        result.rescued = disks_->Rescued();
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

std::optional<bool> LoginFlow::LoginWorks(const std::string& password) {
    std::vector<std::string> lines;
    TZavuClient client = Client(login_);
    if (!client.DoCommand(wire::LoginCommand(login_.className, login_.name, password), lines))
        return std::nullopt;
    return ParseLoginReply(lines).has_value();
}

PasswordOutcome LoginFlow::ChangePassword(const std::string& oldPassword,
                                          const std::string& newPassword) {
    if (!accepted_) return PasswordOutcome::kNotLoggedIn;
    TZavuClient client = Client(login_);
    PasswordOutcome outcome = PasswordOutcome::kUnreachable;
    if (offered_.contains("PASSWD")) {
        switch (AskPasswd(client, login_.className, login_.name, oldPassword, newPassword)) {
            case PasswdAnswer::kOk:
                outcome = PasswordOutcome::kChanged;
                break;
            case PasswdAnswer::kWrongPassword:
                return PasswordOutcome::kWrongPassword;
            case PasswdAnswer::kNotLoggedIn:
                return PasswordOutcome::kNotLoggedIn;
            case PasswdAnswer::kRefused:
                return PasswordOutcome::kRefused;
            case PasswdAnswer::kNoAnswer:
                return PasswordOutcome::kUnreachable;
        }
    } else {
        // CHGPSW has no reply and a seed server closes a refused one in
        // order: only a LOGIN with the new password proves the change.
        if (!client.DoCommand(wire::ChgPswCommand(login_.className, login_.name, newPassword)))
            return PasswordOutcome::kUnreachable;
        const std::optional<bool> fresh = LoginWorks(newPassword);
        if (fresh == true) {
            outcome = PasswordOutcome::kChanged;
        } else {
            const std::optional<bool> old = fresh ? LoginWorks(oldPassword) : std::nullopt;
            return old == true ? PasswordOutcome::kRefused : PasswordOutcome::kUnconfirmed;
        }
    }
    login_.password = newPassword;
    return outcome;
}

std::vector<std::filesystem::path> LoginFlow::End() {
    if (ended_) return {};
    ended_ = true;
    std::vector<std::filesystem::path> unsent;
    if (disks_) unsent = disks_->Shutdown();
    // After the uploads, which need the login.
    if (accepted_ && offered_.contains("LOGOUT")) {
        TZavuClient client = Client(login_);
        SendLogout(client);
    }
    return unsent;
}

}  // namespace zavu
