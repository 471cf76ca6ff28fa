// The student's login as one use case, driven by the login window and by
// `zavuclient mount` alike: LOGIN and why it failed, the clock, the two
// drives with the shell's policy when one of them fails, the password
// change with its proof, and the end (pending edits sent or kept, drives
// unmounted, LOGOUT).
//
// Thread-safety: LogIn, ChangePassword and End block on the server and run
// in one thread at a time (not necessarily the caller's main thread);
// Stop may come from any thread; Disks() may be read from another thread
// once LogIn has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/console/core/client_config.h"
#include "client/console/core/mounted_disks.h"
#include "client/console/core/server_extensions.h"
#include "client/net/zavu_client.h"

namespace zavu {

// What a shell accepts.
struct LoginPolicy {
    // The command line needs both drives; the window takes the own disk alone.
    bool needBothDrives = false;
    // Only the window follows the server's clock (and only with SetClock=1).
    bool setClock = false;
};

enum class LoginStatus {
    kLoggedIn,     // the drives the policy needs are mounted
    kUnreachable,  // no connection, or no answer in time
    kRefused,      // wrong class, name or password
    kClassClosed,  // the time table does not admit the class now (SCHEDULE)
    kMountFailed,  // the server took the login, the drives did not come up
    kStopped,      // Stop() came first; nothing is left mounted
    // The server took the login with the initial password and wants a new
    // one first (MUSTCHANGE): nothing is mounted until ChangeFirstPassword.
    kMustChange,
};

struct LoginRequest {
    ClientConfig config;  // port, time-out, code page, SetClock, ZMount, YMount
    std::string server;   // the class's server address
    std::string className;
    std::string name;
    std::string password;
    std::filesystem::path cacheDir;  // empty: $XDG_CACHE_HOME/zavudisk/Cache
};

struct LoginOutcome {
    LoginStatus status = LoginStatus::kUnreachable;
    // kMountFailed: why. kLoggedIn: why the resources are missing, if they are.
    std::string mountError;
    // The server's time was no date: shown, the login stays in force.
    std::string clockError;
    // Edits of a crashed earlier run, saved into the unsent folder.
    std::vector<std::filesystem::path> rescued;
    // kClassClosed: when the class may log in next ("YYYY-MM-DD HH:MM"),
    // empty when the time table has no period within 7 days.
    std::string nextStart;
};

enum class PasswordOutcome {
    kChanged,        // proven: PASSWD said ok, or LOGIN with the new password worked
    kUnreachable,    // no connection: unchanged
    kWrongPassword,  // the old password did not match: unchanged
    kNotLoggedIn,    // the server no longer knows this login: unchanged
    kRefused,        // the server kept the old password
    kUnconfirmed,    // sent, but neither password can be proven now
};

// The new password of a first change, typed twice: nullopt when it may be
// sent, else the (translatable) reason. It must differ from the login's.
std::optional<std::string> CheckFirstPassword(std::string_view loginPassword,
                                              std::string_view newPassword,
                                              std::string_view repeated);

// Cuts every server exchange of the process, running and later ones.
void CancelAllTransfers();

inline constexpr std::chrono::milliseconds kUploadGracePeriod{10000};

class LoginFlow {
  public:
    // `cancelTransfers` cuts the exchanges under way, for Stop() and at the
    // end of the grace period.
    LoginFlow(LoginPolicy policy, MountStep mount,
              std::function<void()> cancelTransfers = CancelAllTransfers);
    ~LoginFlow();  // End() unless done
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // One attempt; may be repeated until one has been accepted.
    LoginOutcome LogIn(const LoginRequest& request);

    // From any thread (a signal): LogIn returns kStopped as soon as it can,
    // undoing what it mounted; running transfers are cut.
    void Stop();
    bool Stopped() const;

    // How long End lets uploads run before it cuts them.
    void SetGracePeriod(std::chrono::milliseconds grace) { grace_ = grace; }

    // The server took a login (the drives may still have failed).
    bool Accepted() const { return accepted_; }
    // The mounted drives; none before a login or when they failed.
    MountedDisks* Disks() const { return disks_.get(); }
    // Extension words the server offered after the login.
    const std::set<std::string>& Offered() const { return offered_; }

    // After kMustChange: PASSWD from the password of the login to
    // `newPassword`, then MUSTCHANGE again and the mount only on "no". On
    // kRefused the login stays for another try (status kMustChange); any
    // other failure ends the login (LOGOUT) so that LogIn may run again.
    struct FirstChange {
        PasswordOutcome password = PasswordOutcome::kUnreachable;
        PasswdRefusal refusal;  // kRefused: why, when the server said
        LoginOutcome login;     // kLoggedIn or kMountFailed once the change was taken
    };
    FirstChange ChangeFirstPassword(const std::string& newPassword);
    // After kMustChange: the student gave up; LOGOUT, nothing mounted.
    void AbandonLogin();

    // Changes the password of the accepted login: PASSWD where offered,
    // else CHGPSW proven by a LOGIN with the new password (and, failing
    // that, with the old one) from this address.
    PasswordOutcome ChangePassword(const std::string& oldPassword, const std::string& newPassword);
    // After ChangePassword's kRefused: why, when the server said.
    const PasswdRefusal& LastRefusal() const { return refusal_; }

    // Sends pending edits (cut after the grace period), keeps what cannot
    // be sent, unmounts, logs out. Returns the kept copies. Runs once;
    // later calls return nothing.
    std::vector<std::filesystem::path> End();

  private:
    TZavuClient Client(const LoginRequest& request) const;
    // LOGIN from this address; nullopt when the server could not be asked.
    std::optional<bool> LoginWorks(const std::string& password);
    // The drives for the accepted login, by the shell's policy.
    void Mount(const LoginReply& reply, LoginOutcome& result);
    // LOGOUT and forget the accepted login.
    void DropLogin();

    // Whether the flow still exists, for the thread of an abandoned login.
    struct Alive {
        std::mutex mutex;
        bool flow = true;
    };

    // Constant after construction.
    const LoginPolicy policy_;
    const MountStep mount_;
    const std::function<void()> cancelTransfers_;
    const std::shared_ptr<Alive> alive_;

    // Lock order: alive_->mutex, then stopMutex_.
    mutable std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopped_ = false;  // guarded by stopMutex_

    std::chrono::milliseconds grace_ = kUploadGracePeriod;

    // Set by the accepted LogIn; the password stays in memory only.
    bool accepted_ = false;
    LoginRequest login_;
    std::set<std::string> offered_;
    // The accepted LOGIN's reply, kept while a first change is owed.
    std::optional<LoginReply> reply_;
    // Shared with the drives, which log in again after an outage.
    std::shared_ptr<ServerSession> session_;
    PasswdRefusal refusal_;
    bool ended_ = false;
    std::unique_ptr<MountedDisks> disks_;
};

}  // namespace zavu
