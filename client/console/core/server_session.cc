/*
 * Keeps one login's standing and renews it when a send finds it in doubt. Each command goes out
 * through a fresh client built from the current settings, while the mutex guards only the copies
 * in and out of the fields. LogIn ties the rest together: it asks for the standing first, logs in,
 * then probes again. Once an end is noted, LogIn and CheckStanding send nothing more until
 * Remember clears it.
 */
#include "client/console/core/server_session.h"

#include <vector>

#include "common/wire/commands.h"

namespace zavu {

TZavuClient ClientFor(const ConnectionSettings& settings) {
    ConnectionSettings::Values v = settings.Get();
    return TZavuClient(v.host, v.port, v.timeOutMs, CodePage(v.codePage));
}
namespace {

// A LOGIN reply that admits the student has the student's folder and
// more; a refusal is an empty list.
constexpr std::size_t kLoginReplyLines = 5;

}  // namespace

ServerSession::ServerSession(std::shared_ptr<const ConnectionSettings> settings)
    : settings_(std::move(settings)) {}

void ServerSession::Remember(LoginCredentials credentials) {
    MutexLock lock(mutex_);
    // New credentials start a fresh standing: a due login and a noted end both belonged to the
    // login before.
    credentials_ = std::move(credentials);
    loginDue_ = false;
    ended_.reset();
}

bool ServerSession::HasCredentials() const {
    MutexLock lock(mutex_);
    return credentials_.has_value();
}

void ServerSession::Probe() {
    std::vector<std::string> words;
    // Silence, or no answer at all, leaves the basic commands: they are
    // safe with every server, ours included.
    if (!ClientFor(*settings_).DoCommand("EXTLIST", words)) words.clear();
    MutexLock lock(mutex_);
    offered_.emplace(words.begin(), words.end());
}

void ServerSession::SetOffered(std::set<std::string> words) {
    MutexLock lock(mutex_);
    offered_ = std::move(words);
}

bool ServerSession::Offers(std::string_view word) {
    bool probed = false;
    {
        MutexLock lock(mutex_);
        // The lock must be released before Probe, which sends a command and then takes the same
        // mutex to store the result.
        probed = offered_.has_value();
    }
    if (!probed) Probe();
    MutexLock lock(mutex_);
    // Safe to dereference: offered_ is filled by now, since Probe stores a set even on failure and
    // nothing empties it back to nullopt.
    return offered_->count(std::string(word)) > 0;
}

bool ServerSession::LogIn() {
    std::optional<LoginCredentials> credentials;
    {
        MutexLock lock(mutex_);
        // A copy, so that a Remember from another thread cannot change the credentials while LOGIN
        // is being built and sent.
        credentials = credentials_;
    }
    if (!credentials) return false;
    // Logging in again would undo the teacher's logout.
    CheckStanding();
    // Must follow CheckStanding, which may just have noted the end. When the server gave no usable
    // answer there, nothing is noted and the login goes ahead.
    if (Ended()) return false;
    std::vector<std::string> reply;
    const bool admitted = ClientFor(*settings_)
                              .DoCommand(wire::LoginCommand(credentials->group, credentials->id,
                                                            credentials->password),
                                         reply) &&
                          reply.size() >= kLoginReplyLines;
    if (!admitted) {
        // A refusal and an unreachable server are treated alike: the login stays due, so LoginDue
        // reports it to the next send.
        MarkLoginDue();
        return false;
    }
    {
        MutexLock lock(mutex_);
        loginDue_ = false;
    }
    // The server may have been replaced, or updated, while it was away.
    Probe();
    return true;
}

void ServerSession::MarkLoginDue() {
    MutexLock lock(mutex_);
    loginDue_ = true;
}

bool ServerSession::LoginDue() const {
    MutexLock lock(mutex_);
    return loginDue_ && credentials_.has_value();
}

std::optional<bool> ServerSession::LoggedInAsUs() {
    if (!Offers("WHOAMI")) return std::nullopt;
    std::vector<std::string> lines;
    if (!ClientFor(*settings_).DoCommand("WHOAMI", lines)) return std::nullopt;
    MutexLock lock(mutex_);
    // Anything but exactly the class and then the id reads as false, an empty reply included;
    // nullopt is kept for no answer at all.
    return credentials_ && lines.size() == 2 && lines[0] == credentials_->group &&
           lines[1] == credentials_->id;
}

void ServerSession::CheckStanding() {
    if (Ended() || !Offers("LOGINSTATE")) return;
    std::vector<std::string> lines;
    if (!ClientFor(*settings_).DoCommand("LOGINSTATE", lines) || lines.size() != 1) return;
    std::optional<LoginEnd> end;
    if (lines[0] == "logged-out") end = LoginEnd::kLoggedOut;
    if (lines[0] == "lesson-over") end = LoginEnd::kLessonOver;
    if (!end) return;
    MutexLock lock(mutex_);
    // An end is noted only for a login this session remembers; without credentials there is
    // nothing to end.
    if (credentials_) ended_ = end;
}

std::optional<LoginEnd> ServerSession::Ended() const {
    MutexLock lock(mutex_);
    return ended_;
}

}  // namespace zavu
