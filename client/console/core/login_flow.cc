/*
 * Carries one student's login from the first question to the LOGOUT. LogIn asks the server on a
 * thread of its own, waits for the answer or a stop, and records the accepted login with its
 * session. The drives are then mounted at once, or by ChangeFirstPassword when the server first
 * wants a new password. ChangePassword keeps the stored password in step with the server's, and
 * End shuts the drives down before it logs out.
 */
#include "client/console/core/login_flow.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "client/console/core/login_reply.h"
#include "client/console/core/server_extensions.h"
#include "client/net/zavu_client.h"
#include "common/wire/commands.h"
#include "platform/local_clock.h"
#include "translations/noop.h"

namespace zavu {

LoginFlow::LoginFlow(LoginPolicy policy, MountStep mount, std::function<void()> cancelTransfers)
    : policy_(policy),
      mount_(std::move(mount)),
      cancelTransfers_(std::move(cancelTransfers)),
      alive_(std::make_shared<Alive>()) {}

// Taking alive_->mutex waits for a login thread that is just delivering its answer. One that
// finishes later finds flow false and leaves the destroyed mutex and condition variable alone.
LoginFlow::~LoginFlow() {
    End();
    std::lock_guard lock(alive_->mutex);
    alive_->flow = false;
}

TZavuClient LoginFlow::Client(const LoginRequest& request) const {
    const ClientConfig& config = request.config;
    return TZavuClient(request.server, config.ServerPort, config.ClientTimeOut,
                       CodePage(config.CodePage));
}

namespace {

// What the server said to a login, asked in one go.
struct LoginAnswer {
    std::optional<std::vector<std::string>> lines;  // none: no connection
    ScheduleAnswer schedule;                        // a refused login: the time table's word
    std::set<std::string> offered;                  // an accepted one: EXTLIST
    bool mustChange = false;                        // MUSTCHANGE said "yes"
};

// Takes the client by value because the thread running this may outlive LogIn. Without a
// connection lines stays unset, while a refusal sets it to a reply that ParseLoginReply rejects;
// LogIn tells kUnreachable from a refusal by that.
LoginAnswer AskLogin(TZavuClient client, const LoginRequest& request) {
    LoginAnswer answer;
    std::vector<std::string> lines;
    if (!client.DoCommand(wire::LoginCommand(request.className, request.name, request.password),
                          lines))
        return answer;
    answer.lines = std::move(lines);
    if (ParseLoginReply(*answer.lines)) {
        answer.offered = AskExtensions(client);
        if (answer.offered.contains("MUSTCHANGE")) answer.mustChange = AskMustChange(client);
    } else {
        // The time table's answer does not depend on the password, so it
        // tells nothing about it; a seed server does not know the command.
        answer.schedule = AskSchedule(client, request.className);
    }
    return answer;
}

}  // namespace

std::optional<std::string> CheckFirstPassword(std::string_view loginPassword,
                                              std::string_view newPassword,
                                              std::string_view repeated) {
    // The login's password also serves as the old one, so the old-password check cannot fail here;
    // only a mismatch or an empty new password can.
    if (auto problem = CheckPasswordChange(loginPassword, loginPassword, newPassword, repeated))
        return problem;
    if (newPassword == loginPassword)
        return QT_TRANSLATE_NOOP("Client", "新密码不能与初始密码相同!");
    return std::nullopt;
}

void CancelAllTransfers() {
    // The one place that cuts every exchange of this process.
    TZavuClient::CancelAll();
}

void LoginFlow::Stop() {
    {
        // Set under the lock, so LogIn cannot test the flag and then miss the notification.
        // Nothing clears it: a later LogIn on this flow returns kStopped too.
        std::lock_guard lock(stopMutex_);
        stopped_ = true;
    }
    stopChanged_.notify_all();
    if (cancelTransfers_) cancelTransfers_();
}

bool LoginFlow::Stopped() const {
    std::lock_guard lock(stopMutex_);
    return stopped_;
}

LoginOutcome LoginFlow::LogIn(const LoginRequest& request) {
    LoginOutcome result;
    result.status = LoginStatus::kStopped;
    const ClientConfig& config = request.config;

    // The questions run on a thread of their own that a stop abandons: a
    // server that trickles must not hold the program past a stop signal.
    struct Pending {
        std::optional<LoginAnswer> answer;  // guarded by the flow's stopMutex_
    };
    // Shared with the thread, so an answer that comes after a stop still has a place to go. Each
    // attempt has its own and cannot pick up a late answer to an earlier one.
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, client = Client(request), request, mutex = &stopMutex_,
                     changed = &stopChanged_, alive = alive_]() mutable {
            LoginAnswer answer = AskLogin(std::move(client), request);
            // Locked only after the questions, so a slow server does not hold up the destructor
            // here, and held past the notification, which keeps the flow's mutex and condition
            // variable alive until then.
            std::lock_guard aliveLock(alive->mutex);
            if (!alive->flow) return;  // the flow is gone: nobody waits
            {
                std::lock_guard lock(*mutex);
                pending->answer = std::move(answer);
            }
            changed->notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: ask in this one, without the early stop.
        LoginAnswer answer = AskLogin(Client(request), request);
        std::lock_guard lock(stopMutex_);
        pending->answer = std::move(answer);
    }
    std::optional<LoginAnswer> answer;
    {
        std::unique_lock lock(stopMutex_);
        stopChanged_.wait(lock, [&] { return stopped_ || pending->answer.has_value(); });
        if (stopped_) return result;
        answer = std::move(pending->answer);
    }

    if (!answer->lines) {
        result.status = LoginStatus::kUnreachable;
        return result;
    }
    std::optional<LoginReply> reply = ParseLoginReply(*answer->lines);
    if (!reply) {
        result.status = answer->schedule.kind == ScheduleAnswer::kClosed ? LoginStatus::kClassClosed
                                                                         : LoginStatus::kRefused;
        result.nextStart = answer->schedule.nextStart;
        return result;
    }
    // From here on a stop or a failed mount leaves accepted_ set, so that End still sends the
    // LOGOUT where it is offered.
    accepted_ = true;
    login_ = request;
    offered_ = std::move(answer->offered);
    session_ = std::make_shared<ServerSession>(
        std::make_shared<ConnectionSettings>(ConnectionSettings::Values{
            request.server, config.ServerPort, config.ClientTimeOut, config.CodePage}));
    session_->Remember({request.className, request.name, request.password});
    session_->SetOffered(offered_);
    if (Stopped()) return result;

    if (answer->mustChange) {
        // The drives wait for the new password; the clock need not.
        reply_ = *reply;
        result.status = LoginStatus::kMustChange;
    } else {
        Mount(*reply, result);
    }

    // Runs whatever status Mount left, and also while a first password change is owed; a failure
    // fills clockError and does not touch the status.
    if (policy_.setClock && config.SetClock) {
        try {
            platform::SetLocalClock(reply->serverTime);
        } catch (const std::exception& e) {
            result.clockError = e.what();
        }
    }
    return result;
}

void LoginFlow::Mount(const LoginReply& reply, LoginOutcome& result) {
    const ClientConfig& config = login_.config;
    // The status that stays when there is no mount step, when it throws or when it returns no
    // disks. With the own disk up and the resources missing, needBothDrives decides: false gives
    // kLoggedIn, true shuts the own disk down again and keeps kMountFailed.
    result.status = LoginStatus::kMountFailed;
    try {
        if (mount_) {
            disks_ = mount_(MountRequest{reply, config, login_.server, login_.cacheDir, session_});
        }
    } catch (const std::exception& e) {
        result.mountError = e.what();
    }
    if (disks_) {
        result.rescued = disks_->Rescued();
        const bool enough =
            disks_->OwnMounted() && (disks_->ResourcesMounted() || !policy_.needBothDrives);
        result.mountError = disks_->MountError();
        // A stop may have come during the mount; then even complete drives are taken down, so that
        // kStopped leaves nothing mounted.
        if (enough && Stopped()) {
            result.status = LoginStatus::kStopped;
            disks_->Shutdown();
            disks_.reset();
        } else if (enough) {
            result.status = LoginStatus::kLoggedIn;
        } else {
            disks_->Shutdown();
            disks_.reset();
        }
    }
}

LoginFlow::FirstChange LoginFlow::ChangeFirstPassword(const std::string& newPassword) {
    FirstChange change;
    change.login.status = LoginStatus::kMustChange;
    // reply_ is held only while a first change is owed, so a second call after a confirmed change
    // ends here as kNotLoggedIn.
    if (!accepted_ || !reply_) {
        change.password = PasswordOutcome::kNotLoggedIn;
        return change;
    }
    change.password = ChangePassword(login_.password, newPassword);
    if (change.password == PasswordOutcome::kRefused) {
        change.refusal = refusal_;
        return change;
    }
    if (change.password != PasswordOutcome::kChanged) {
        DropLogin();
        change.login.status = LoginStatus::kRefused;
        return change;
    }
    // Mount only once the server itself no longer asks for a change.
    TZavuClient client = Client(login_);
    std::vector<std::string> lines;
    const bool answered = client.DoCommand("MUSTCHANGE", lines);
    // Exactly one line "no" lets the mount go on; "yes", an empty reply or extra lines drop the
    // login. answered only picks the status reported for that.
    if (lines != std::vector<std::string>{"no"}) {
        DropLogin();
        change.login.status = answered ? LoginStatus::kRefused : LoginStatus::kUnreachable;
        return change;
    }
    // Copied before the reset because Mount still needs it. The change counts as settled from
    // here, even if the mount then fails.
    const LoginReply reply = *reply_;
    reply_.reset();
    if (Stopped()) {
        change.login.status = LoginStatus::kStopped;
        return change;
    }
    Mount(reply, change.login);
    return change;
}

void LoginFlow::AbandonLogin() {
    // Mounted drives still need the login, so with them this does nothing.
    if (accepted_ && !disks_) DropLogin();
}

void LoginFlow::DropLogin() {
    // Comes first because offered_ is cleared below. login_ keeps its old values; accepted_ says
    // whether they count.
    if (offered_.contains("LOGOUT")) {
        TZavuClient client = Client(login_);
        SendLogout(client);
    }
    accepted_ = false;
    reply_.reset();
    offered_.clear();
    session_.reset();
}

// False means the server answered and refused, nullopt that it gave no answer. The stored login is
// left as it was, so trying a password has no effect on it.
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
    refusal_ = {};
    if (offered_.contains("PASSWD")) {
        // Only kOk goes on past the switch; the other answers return before the stored password is
        // touched.
        switch (
            AskPasswd(client, login_.className, login_.name, oldPassword, newPassword, &refusal_)) {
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
            // `fresh` is tested for an answer here, not for success. New refused and old accepted
            // gives kRefused; both refused gives kUnconfirmed; no answer to the new one gives
            // kUnconfirmed without trying the old.
            const std::optional<bool> old = fresh ? LoginWorks(oldPassword) : std::nullopt;
            return old == true ? PasswordOutcome::kRefused : PasswordOutcome::kUnconfirmed;
        }
    }
    // Only a proven change gets here. The session must learn it too, or drives logging in again
    // after an outage would use the old password.
    login_.password = newPassword;
    if (session_) session_->Remember({login_.className, login_.name, newPassword});
    return outcome;
}

std::vector<std::filesystem::path> LoginFlow::End() {
    if (ended_) return {};
    // Set before the work, so the destructor's call after an explicit End does nothing.
    ended_ = true;
    std::vector<std::filesystem::path> unsent;
    if (disks_) {
        // Uploads get a grace period; then every transfer is cut and what
        // remains is saved as unsent by the shutdown itself.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        // Cuts only if grace_ runs out while done is still false: with the default 10000 ms, a
        // shutdown of 3 s is left alone and one still running at 10 s is cut.
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, grace_, [&] { return done; }) && cancelTransfers_)
                cancelTransfers_();
        });
        unsent = disks_->Shutdown();
        {
            // Without the lock the watchdog could test done, miss the notification and sleep out
            // the whole grace period, holding up the join.
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
    }
    // After the uploads, which need the login.
    if (accepted_ && offered_.contains("LOGOUT")) {
        TZavuClient client = Client(login_);
        SendLogout(client);
    }
    return unsent;
}

}  // namespace zavu
