// ULIST, GLIST, LOGIN, CHGPSW and PASSWD: the commands that ask the store.
// A store failure (an exception) or a store not yet set ends the connection
// without a reply; the connection thread catches it. CHGPSW has no reply:
// it ends with a reset whenever it did not store the password.
#include <poll.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "common/codepage.h"
#include "common/net/socket_io.h"
#include "common/utils.h"
#include "common/wire/command_line.h"
#include "server/db/folder_name.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/file_commands.h"
#include "server/net/hex_password.h"
#include "server/net/line_reply.h"
#include "server/net/zavu_server.h"

namespace zavu {
namespace {

constexpr const char* kResourcesLabel = "课堂资源";

// The server's local date and time, "YYYY-MM-DD HH:NN:SS".
std::string LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Sleeps until `turn` on the connection itself: false as soon as the
// connection breaks or the server shuts it down (a peer's half-close alone
// does not count: it may still read the reply).
bool WaitForTurn(int fd, std::chrono::steady_clock::time_point turn) {
    for (;;) {
        int ms = net::MsUntil(turn);
        if (ms == 0) return true;
        struct pollfd p {
            fd, 0, 0
        };  // POLLHUP and POLLERR only
        int r = ::poll(&p, 1, ms);
        if (r > 0) return false;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

LoginThrottle::Attempt TZavuServer::AttemptOf(const Connection& c, const std::string& group,
                                              const std::string& userId) {
    // Class and id cannot hold a line break: one key per account.
    return {c.user->FIP, group + "\n" + userId, Store().PasswordStamp(group, userId)};
}

TZavuDiskDb& TZavuServer::Store() const {
    TZavuDiskDb* store = store_.load();
    if (!store) throw std::runtime_error("the store is not open yet");
    return *store;
}

void TZavuServer::DoReqUList(Connection& c, const std::string& param, const ServerSettings& s) {
    auto& store = Store();
    std::vector<std::string> names;
    if (s.GroupList == 1) store.UserList(param, names);
    WriteLineListFrame(c.fd, c.stallMs, names, CodePage(s.CodePage));
}

void TZavuServer::DoReqGList(Connection& c, const std::string&, const ServerSettings& s) {
    auto& store = Store();
    std::vector<std::string> groups;
    if (s.UserList == 1) store.GroupListAdmin(groups);
    WriteLineListFrame(c.fd, c.stallMs, groups, CodePage(s.CodePage));
}

void TZavuServer::DoReqLogin(Connection& c, const std::string& param, const ServerSettings& s) {
    auto& store = Store();
    auto p = wire::SplitLoginParam(param);
    std::vector<std::string> lines;
    // An attempt that is slowed waits for its turn on its own connection;
    // refused outright, it gets the reply of a failed check.
    const LoginThrottle::Attempt attempt = AttemptOf(c, p.group, p.userId);
    auto turn = loginThrottle_.Admit(attempt);
    std::string outcome = LessonRecord::kSlowed;
    if (turn && !WaitForTurn(c.fd, *turn)) {  // the peer left, or Stop
        record_.NoteLogin(store, c.user->FIP, p.group, p.userId, outcome);
        return;
    }
    // Class and id become the student's folder: names that cannot be one
    // folder (an old row holding "..") never open a login.
    if (turn) outcome = "unknown-student";
    if (turn && IsValidFolderName(p.group) && IsValidFolderName(p.userId)) {
        LoginResult result = store.Login(p.group, p.userId, p.password);
        outcome = LessonRecord::ResultWord(result);
        // The login stands; the teacher's log tells that a change is owed.
        if (result.ok && store.MustChangePassword(p.group, p.userId))
            outcome = LessonRecord::kMustChange;
        if (result.ok) {
            std::string folder = s.RootPath + "\\" + p.group + "\\" + p.userId;
            // Made inside the root only, never through a link out of it; a
            // root that is unset or read-only leaves it to the teacher.
            if (!s.RootPath.empty()) files_.MKDir(folder, Access{s.RootPath, {}});
            const LessonMark lesson = store.MarkNow();
            TZavuDiskDb::SavedLogin saved{c.user->FIP, p.group, p.userId, folder,
                                          store.GetClock().UnixTime()};
            std::uint64_t serial;
            {
                MutexLock lock(c.user->TableLock());
                c.user->FGroup = p.group;
                c.user->FName = p.userId;
                c.user->FRootPath = folder;
                c.user->FLesson = lesson;
                c.user->FSavedTime.reset();
                c.user->FExtListed = false;
                serial = ++c.user->FLoginSerial;
            }
            try {
                store.SaveLogin(saved);
                // Only a saved login is ended by removing its row.
                MutexLock lock(c.user->TableLock());
                if (c.user->FLoginSerial == serial) c.user->FSavedTime = saved.time;
            } catch (const std::exception&) {
                // Not kept over a restart; this run knows the login all the same.
            }
            lines = {folder,          s.PublicPath,    result.userName, kResourcesLabel,
                     LocalTimeText(), result.dataHost, result.dataPort};
        }
    }
    if (turn) {
        if (lines.empty())
            loginThrottle_.Failed(attempt);
        else
            loginThrottle_.Succeeded(attempt);
    }
    record_.NoteLogin(store, c.user->FIP, p.group, p.userId, outcome);
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqChgPsw(Connection& c, const std::string& param, const ServerSettings&) {
    bool done = false;
    try {
        done = ChangeSeedPassword(c, param);
    } catch (const std::exception&) {
        // A store failure: not stored, so not the orderly close.
    }
    if (!done) ResetPeer(c.fd);
}

bool TZavuServer::ChangeSeedPassword(Connection& c, const std::string& param) {
    auto& store = Store();
    auto p = wire::SplitLoginParam(param);
    ZavuLogin login = LoginOf(*c.user);
    // Only the student logged in from this address changes, and only its own.
    if (login.FGroup.empty() || login.FGroup != p.group || login.FName != p.userId) return false;
    if (store.NewPasswordProblem(p.password)) return false;
    // No old password is asked, so anybody at the machine could change it.
    // Our client, known by its EXTLIST, never sends it: whoever does is
    // another user of that machine. For the others the teacher may keep it
    // to the first minutes of a login, or off.
    if (login.extListed) return false;
    const int window = store.SeedPasswordChange();
    if (window == TZavuDiskDb::kSeedChangeNever) return false;
    if (window > 0) {
        const std::uint32_t age = store.GetClock().TickCount() - login.lesson.tick;
        if (age > static_cast<std::uint32_t>(window) * 60000u) return false;
    }
    store.ChangePSW(p.group, p.userId, p.password);
    return true;
}

void TZavuServer::DoReqPasswd(Connection& c, const std::string& param, const ServerSettings& s) {
    auto& store = Store();
    auto p = wire::SplitLoginParam(param);
    auto [oldHex, newHex] = SplitAt(p.password, ' ');
    auto answer = [&](const char* word) {
        WriteLineListFrame(c.fd, c.stallMs, {word}, CodePage(s.CodePage));
    };
    ZavuLogin login = LoginOf(*c.user);
    if (login.FGroup.empty() || login.FGroup != p.group || login.FName != p.userId)
        return answer("not-logged-in");
    auto oldPassword = DecodeHexPassword(oldHex);
    auto newPassword = DecodeHexPassword(newHex);
    if (!oldPassword || !newPassword) return answer("refused");
    if (auto problem = store.NewPasswordProblem(*newPassword)) {
        // The second line tells the client why, so the student can be told.
        std::vector<std::string> lines{"refused"};
        if (problem->kind == PasswordProblem::Kind::kTooShort)
            lines.push_back("min-length " + std::to_string(store.MinPasswordLength()));
        else if (problem->kind == PasswordProblem::Kind::kInitial)
            lines.push_back("initial");
        WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
        return;
    }
    // Guessing the old password here is guessing it at LOGIN: same turns.
    const LoginThrottle::Attempt attempt = AttemptOf(c, p.group, p.userId);
    auto turn = loginThrottle_.Admit(attempt);
    if (!turn) return answer("wrong-password");
    if (!WaitForTurn(c.fd, *turn)) return;
    if (!store.ChangePassword(p.group, p.userId, *oldPassword, *newPassword)) {
        loginThrottle_.Failed(attempt);
        return answer("wrong-password");
    }
    loginThrottle_.Succeeded(attempt);
    answer("ok");
}

}  // namespace zavu
