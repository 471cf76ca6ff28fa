// The extension commands that show a student their own kept versions
// (docs/protocol.md): VLIST and VGET. Only the logged-in student's
// versions are reachable; a version is named by its id as VLIST gave it.
#include "common/codepage.h"
#include "common/text.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/line_reply.h"
#include "server/net/zavu_server.h"
#include "server/versions/safety_net.h"

namespace zavu {

std::optional<std::pair<std::string, Owner>> TZavuServer::OwnVersions(Connection& c,
                                                                      const ServerSettings& s) {
    ZavuLogin login = LoginOf(*c.user);
    if (login.FRootPath.empty() || s.RootPath.empty()) return std::nullopt;
    auto folder = VersionsFolder(Store().Safety().versionsPath, s.RootPath, {s.PublicPath});
    if (!folder) return std::nullopt;
    return std::pair{*folder, Owner{login.FGroup, login.FName}};
}

void TZavuServer::DoReqVList(Connection& c, const std::string&, const ServerSettings& s) {
    auto own = OwnVersions(c, s);
    if (!own) return;  // refused: no reply
    std::vector<std::string> lines;
    for (const Version& v : VersionStore(own->first, {}).List(own->second))
        lines.push_back(v.id + " " + std::to_string(v.size) + " " + std::to_string(v.time) + " " +
                        v.op + " " + HexEncode(v.path));
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqVGet(Connection& c, const std::string& param, const ServerSettings& s) {
    auto own = OwnVersions(c, s);
    if (!own) return;
    VersionStore store(own->first, {});
    // Only an id from the student's own listing: no name from the line
    // ever reaches the file system.
    for (const Version& v : store.List(own->second)) {
        if (v.id != param) continue;
        if (auto content = store.OpenContent(own->second, v))
            SendWholeFile(c.fd, c.stallMs, content.get());
        return;
    }
}

}  // namespace zavu
