// ULIST, GLIST, LOGIN and CHGPSW: the commands that ask the store. A store
// failure (an exception) or a store not yet set ends the connection without
// a reply; the connection thread catches it.
#include <poll.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "common/codepage.h"
#include "common/net/socket_io.h"
#include "common/wire/command_line.h"
#include "server/db/folder_name.h"
#include "server/db/zavu_disk_db.h"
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
    // An address that keeps failing waits for its turn on its own
    // connection; refused outright, it gets the reply of a failed check.
    auto turn = loginThrottle_.Admit(c.user->FIP);
    if (turn && !WaitForTurn(c.fd, *turn)) return;  // the peer left, or Stop
    // Class and id become the student's folder: names that cannot be one
    // folder (an old row holding "..") never open a login.
    if (turn && IsValidFolderName(p.group) && IsValidFolderName(p.userId)) {
        LoginResult result = store.Login(p.group, p.userId, p.password);
        if (result.ok) {
            std::string folder = s.RootPath + "\\" + p.group + "\\" + p.userId;
            {
                auto lock = UserDic_.Lock();
                c.user->FGroup = p.group;
                c.user->FName = p.userId;
                c.user->FRootPath = folder;
            }
            try {
                store.SaveLogin({c.user->FIP, p.group, p.userId, folder, std::time(nullptr)});
            } catch (const std::exception&) {
                // Not kept over a restart; this run knows the login all the same.
            }
            lines = {folder,          s.PublicPath,    result.userName, kResourcesLabel,
                     LocalTimeText(), result.dataHost, result.dataPort};
        }
    }
    if (turn) {
        if (lines.empty())
            loginThrottle_.Failed(c.user->FIP);
        else
            loginThrottle_.Succeeded(c.user->FIP);
    }
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqChgPsw(Connection& c, const std::string& param, const ServerSettings&) {
    auto& store = Store();
    auto p = wire::SplitLoginParam(param);
    ZavuLogin login = LoginOf(*c.user);
    // Only the student logged in from this address changes, and only its own.
    if (login.FGroup.empty() || login.FGroup != p.group || login.FName != p.userId) return;
    // An empty password would open the account to any machine.
    if (p.password.empty()) return;
    store.ChangePSW(p.group, p.userId, p.password);
}

}  // namespace zavu
