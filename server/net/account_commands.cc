// ULIST, GLIST, LOGIN and CHGPSW: the commands that ask the store. A store
// failure (an exception) or a store not yet set ends the connection without
// a reply; the connection thread catches it.
#include <ctime>
#include <stdexcept>

#include "common/codepage.h"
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

}  // namespace

TZavuDiskDb& TZavuServer::Store() const {
    TZavuDiskDb* store = store_.load();
    if (!store) throw std::runtime_error("the store is not open yet");
    return *store;
}

void TZavuServer::DoReqUList(TConnection& c, const std::string& param, const TServerSettings& s) {
    auto& store = Store();
    std::vector<std::string> names;
    if (s.GroupList == 1) store.UserList(param, names);
    WriteLineListFrame(c.fd, names, CodePage(s.CodePage));
}

void TZavuServer::DoReqGList(TConnection& c, const std::string&, const TServerSettings& s) {
    auto& store = Store();
    std::vector<std::string> groups;
    if (s.UserList == 1) store.GroupListAdmin(groups);
    WriteLineListFrame(c.fd, groups, CodePage(s.CodePage));
}

void TZavuServer::DoReqLogin(TConnection& c, const std::string& param, const TServerSettings& s) {
    auto& store = Store();
    auto p = wire::SplitLoginParam(param);
    std::vector<std::string> lines;
    // Class and id become the student's folder: names that cannot be one
    // folder (an old row holding "..") never open a login.
    if (IsValidFolderName(p.group) && IsValidFolderName(p.userId)) {
        LoginResult result = store.Login(p.group, p.userId, p.password);
        if (result.ok) {
            std::string folder = s.RootPath + "\\" + p.group + "\\" + p.userId;
            {
                auto lock = UserDic_.Lock();
                c.user->FGroup = p.group;
                c.user->FName = p.userId;
                c.user->FRootPath = folder;
            }
            lines = {folder,          s.PublicPath,    result.userName, kResourcesLabel,
                     LocalTimeText(), result.dataHost, result.dataPort};
        }
    }
    WriteLineListFrame(c.fd, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqChgPsw(TConnection& c, const std::string& param, const TServerSettings&) {
    auto& store = Store();
    auto p = wire::SplitLoginParam(param);
    TZavuLogin login = LoginOf(*c.user);
    // Only the student logged in from this address changes, and only its own.
    if (login.FGroup.empty() || login.FGroup != p.group || login.FName != p.userId) return;
    // An empty password would open the account to any machine.
    if (p.password.empty()) return;
    store.ChangePSW(p.group, p.userId, p.password);
}

}  // namespace zavu
