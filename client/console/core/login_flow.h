// The student's login as one use case, driven by the login window and by
// `zavuclient mount` alike: LOGIN and its reply, the clock, the two drives
// with the shell's policy when one of them fails, and the end (pending
// edits sent or kept, drives unmounted).
//
// Thread-safety: LogIn and End block on the server and run in one thread at
// a time (not necessarily the caller's main thread); Disks() may be read
// from another thread once LogIn has returned.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/console/core/client_config.h"
#include "client/console/core/mounted_disks.h"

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
    kMountFailed,  // the server took the login, the drives did not come up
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
};

class LoginFlow {
  public:
    LoginFlow(LoginPolicy policy, MountStep mount);
    ~LoginFlow();  // End() unless done
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // One attempt; may be repeated until one has been accepted.
    LoginOutcome LogIn(const LoginRequest& request);

    // The server took a login (the drives may still have failed).
    bool Accepted() const { return accepted_; }
    // The mounted drives; none before a login or when they failed.
    MountedDisks* Disks() const { return disks_.get(); }

    // Sends pending edits, keeps what cannot be sent, unmounts. Returns the
    // kept copies. Runs once; later calls return nothing.
    std::vector<std::filesystem::path> End();

  private:
    // Constant after construction.
    const LoginPolicy policy_;
    const MountStep mount_;

    bool accepted_ = false;
    bool ended_ = false;
    std::unique_ptr<MountedDisks> disks_;
};

}  // namespace zavu
