// ServerSession: what the client knows of its standing with the server of
// the run: the login's credentials (memory only: nothing here is ever
// written to disk or logged), the extensions the server offered at the last
// probe, and whether the next send must log in again first (the server was
// unreachable, so it may have restarted and forgotten the login).
//
// The login flow calls Remember() and Probe() right after its LOGIN; the
// file server calls LogIn() when the standing is in doubt. A login that the
// server says was ended by the teacher or by the next class's period
// (LOGINSTATE) is over for good: no command goes out for it any more, and
// only a new login by the student (Remember) starts again.
//
// Thread-safety: every call is safe from any thread. No lock is held while
// a command travels, so two threads may log in at once (LOGIN is
// idempotent); the state they leave is the same.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/net/zavu_client.h"
#include "client/vfs/vfs_context.h"
#include "common/mutex.h"

namespace zavu {

// A protocol client for one command with the settings' current values. The
// server's adapters (ServerSession, ZavuFileServer) make their clients here;
// the tree itself never sees one.
TZavuClient ClientFor(const ConnectionSettings& settings);

// A login's end that logging in again must not undo.
enum class LoginEnd {
    kLoggedOut,   // the teacher ended it
    kLessonOver,  // another class's period began
};

struct LoginCredentials {
    std::string group;     // class
    std::string id;        // login id
    std::string password;  // as typed
};

class ServerSession {
  public:
    explicit ServerSession(std::shared_ptr<const ConnectionSettings> settings);

    // The credentials of a successful LOGIN, for logging in again later.
    void Remember(LoginCredentials credentials);
    bool HasCredentials() const;

    // EXTLIST: what the server offers from now on. A server that closes it
    // without a reply (a basic one) offers nothing.
    void Probe();
    // What a probe made elsewhere (the login's own EXTLIST) found.
    void SetOffered(std::set<std::string> words);
    // Whether the last probe listed the word; probes first when none ran.
    bool Offers(std::string_view word);
    // The server speaks the extensions (our server): a reset says refused.
    bool Extended() { return Offers("EXTLIST"); }

    // LOGIN with the remembered credentials, then Probe. False when there
    // are none, the server refused them or could not be reached; the next
    // send then tries again first.
    bool LogIn();
    // The server could not be reached: log in before the next send.
    void MarkLoginDue();
    // A login is due and there are credentials for it.
    bool LoginDue() const;

    // WHOAMI: whether the server holds this address logged in as the
    // remembered student. nullopt when WHOAMI is not offered or got no answer.
    std::optional<bool> LoggedInAsUs();

    // LOGINSTATE: asks the server how this address's login stands and
    // notes an end that is final. Nothing is asked once the login ended,
    // nor of a server without the word.
    void CheckStanding();
    // How the login ended for good; nullopt while it lasts.
    std::optional<LoginEnd> Ended() const;

  private:
    // Constant after construction.
    const std::shared_ptr<const ConnectionSettings> settings_;

    mutable Mutex mutex_;
    std::optional<LoginCredentials> credentials_ GUARDED_BY(mutex_);
    std::optional<std::set<std::string>> offered_ GUARDED_BY(mutex_);  // none: not probed
    bool loginDue_ GUARDED_BY(mutex_) = false;
    std::optional<LoginEnd> ended_ GUARDED_BY(mutex_);
};

}  // namespace zavu
