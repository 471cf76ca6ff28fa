// How long a login lasts: restored after a short restart, ended by LOGOUT,
// by the teacher, by another class's period and (when asked) by idleness,
// and the LastAlive note that tells a restart how long the server was down.
#include <ctime>

#include "common/codepage.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/line_reply.h"
#include "server/net/zavu_server.h"

namespace zavu {
namespace {

void SetLogin(TZavuUser& user, const TZavuDiskDb::SavedLogin& login, const LessonMark& lesson)
    REQUIRES(user.TableLock()) {
    user.FGroup = login.group;
    user.FName = login.userId;
    user.FRootPath = login.rootPath;
    user.FLesson = lesson;
    user.FSavedTime = login.time;
    user.FLastCommand.reset();
    user.FExtListed = false;
    ++user.FLoginSerial;
}

}  // namespace

void TZavuServer::RestoreLogins(TZavuDiskDb& store) {
    try {
        const std::int64_t now = store.GetClock().UnixTime();
        const auto alive = store.LastAlive();
        const std::int64_t limit = std::int64_t{store.RestoreLoginsMinutes()} * 60;
        // Down too long (the next lesson's students may sit at the machines
        // by now), or a clock that jumped: no saved login comes back, and
        // none is left for a later quick restart to bring back.
        if (!alive || now < *alive || now - *alive >= limit) {
            store.DeleteSavedLogins();
            return;
        }
        for (const auto& login : store.SavedLogins(now - kSavedLoginAge.count())) {
            const LessonMark lesson = store.MarkBefore(now - login.time);
            if (login.time > now || store.OtherClassBegan(login.group, lesson)) {
                store.DeleteSavedLogin(login);
                continue;
            }
            TZavuUser* user = UserDic_.Get(login.ip);
            if (!user)
                user = UserDic_.Add(login.ip,
                                    std::make_unique<TZavuUser>(login.ip, UserDic_.TableLock()));
            MutexLock lock(user->TableLock());
            if (!user->FRootPath.empty()) continue;  // logged in again meanwhile
            SetLogin(*user, login, lesson);
        }
    } catch (const std::exception&) {
        // A new start knows no logins, as the first one did.
    }
}

// Checked on each command rather than by a thread polling the store: a
// teacher's logout takes effect at the address's very next command, and an
// address that sends nothing costs nothing. The row is read by its key.
void TZavuServer::ExpireLogin(TZavuUser& user) {
    TZavuDiskDb* store = store_.load();
    if (!store) return;
    const std::uint32_t now = store->GetClock().TickCount();
    ZavuLogin login;
    std::optional<std::uint32_t> last;
    {
        MutexLock lock(user.TableLock());
        login = ZavuLogin{user.FGroup,  user.FName,      user.FRootPath,
                          user.FLesson, user.FSavedTime, user.FLoginSerial};
        last = user.FLastCommand;
        user.FLastCommand = now;
    }
    if (login.FRootPath.empty()) return;
    // Each check on its own: a store that cannot answer one of them now
    // (busy, an unreadable setting) ends nothing through it.
    auto check = [](auto&& test) {
        try {
            return test();
        } catch (const std::exception&) {
            return false;
        }
    };
    const char* ended = nullptr;
    if (check([&] {
            const int minutes = store->LoginIdleMinutes();
            const std::uint32_t idle = now - last.value_or(login.lesson.tick);
            return minutes > 0 && idle > static_cast<std::uint32_t>(minutes) * 60000u;
        })) {
        ended = kEndedIdle;
    } else if (check([&] { return store->OtherClassBegan(login.FGroup, login.lesson); })) {
        ended = kEndedLessonOver;
    } else if (check([&] {
                   if (!login.savedTime) return false;
                   auto row = store->SavedLoginOf(user.FIP);
                   return !row || row->time != *login.savedTime || row->group != login.FGroup ||
                          row->userId != login.FName;
               })) {
        ended = kEndedLoggedOut;  // the teacher removed its row
    }
    if (ended)
        EndLoginOf(user, login.serial, ended);
    else if (login.savedTime)
        record_.NoteCommand(*store, user.FIP, *login.savedTime);
}

bool TZavuServer::EndLoginOf(TZavuUser& user, std::optional<std::uint64_t> serial,
                             const char* reason) {
    std::optional<TZavuDiskDb::SavedLogin> row;
    {
        MutexLock lock(user.TableLock());
        if (user.FRootPath.empty() || (serial && *serial != user.FLoginSerial)) return false;
        if (user.FSavedTime)
            row = TZavuDiskDb::SavedLogin{user.FIP, user.FGroup, user.FName, user.FRootPath,
                                          *user.FSavedTime};
        user.FGroup.clear();
        user.FName.clear();
        user.FRootPath.clear();
        user.FSavedTime.reset();
        user.FEndReason = reason;
        ++user.FLoginSerial;
    }
    TZavuDiskDb* store = store_.load();
    if (row && store) {
        try {
            store->DeleteSavedLogin(*row);
        } catch (const std::exception&) {
            // Left behind, it is not restored after a long outage either.
        }
    }
    return true;
}

bool TZavuServer::EndLogin(const std::string& ip) {
    bool ended = false;
    if (TZavuUser* user = UserDic_.Get(ip))
        ended = EndLoginOf(*user, std::nullopt, kEndedLoggedOut);
    if (TZavuDiskDb* store = store_.load()) {
        try {
            ended = store->DeleteSavedLogin(ip) || ended;
        } catch (const std::exception&) {
        }
    }
    return ended;
}

std::vector<ActiveLogin> TZavuServer::Logins() const {
    std::vector<ActiveLogin> logins;
    UserDic_.ForEach([&](const std::string& ip, const TZavuUser& user) {
        user.TableLock().AssertHeld();
        if (!user.FRootPath.empty()) logins.push_back({ip, user.FGroup, user.FName});
    });
    return logins;
}

void TZavuServer::StartAlive() {
    MutexLock lock(aliveMutex_);
    if (aliveThread_.joinable()) return;
    stopAlive_ = false;
    aliveThread_ = std::thread([this] { AliveLoop(); });
}

void TZavuServer::StopAlive() {
    {
        MutexLock lock(aliveMutex_);
        stopAlive_ = true;
    }
    aliveWake_.NotifyAll();
    if (aliveThread_.joinable()) aliveThread_.join();
}

void TZavuServer::AliveLoop() {
    auto note = [this] {
        if (TZavuDiskDb* store = store_.load()) {
            try {
                store->SetLastAlive(store->GetClock().UnixTime());
            } catch (const std::exception&) {
                // A store we may not write: no login survives a restart.
            }
        }
    };
    for (;;) {
        note();
        MutexLock lock(aliveMutex_);
        const auto due = std::chrono::steady_clock::now() + kAliveInterval;
        while (!stopAlive_ && aliveWake_.WaitUntil(aliveMutex_, due)) {
        }
        if (stopAlive_) break;
    }
    note();  // the moment it stopped
}

}  // namespace zavu

namespace zavu {

void TZavuServer::DoReqLoginState(Connection& c, const std::string&, const ServerSettings& s) {
    std::string word;
    {
        MutexLock lock(c.user->TableLock());
        word = !c.user->FRootPath.empty()   ? "logged-in"
               : c.user->FEndReason.empty() ? "none"
                                            : c.user->FEndReason;
    }
    WriteLineListFrame(c.fd, c.stallMs, {word}, CodePage(s.CodePage));
}

}  // namespace zavu
