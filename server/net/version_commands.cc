// The extension commands that show a student their own kept versions
// (docs/protocol.md): VLIST, VPAGE and VGET. Only the logged-in student's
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
    SendVersionLines(c, Safety().StoreFor(own->first)->List(own->second), s);
}

void TZavuServer::DoReqVPage(Connection& c, const std::string& param, const ServerSettings& s) {
    auto own = OwnVersions(c, s);
    // The word only ever compares with ids in memory; an empty one is a
    // line of another form.
    if (!own || param.empty()) return;
    SendVersionLines(
        c,
        Safety()
            .StoreFor(own->first)
            ->Page(own->second, param == "-" ? "" : param, kVersionPageLines, kVersionPageBytes),
        s);
}

void TZavuServer::SendVersionLines(Connection& c, const std::vector<Version>& versions,
                                   const ServerSettings& s) {
    std::vector<std::string> lines;
    for (const Version& v : versions)
        lines.push_back(v.id + " " + std::to_string(v.size) + " " + std::to_string(v.time) + " " +
                        v.op + " " + HexEncode(v.path));
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqVGet(Connection& c, const std::string& param, const ServerSettings& s) {
    auto own = OwnVersions(c, s);
    if (!own) return;
    auto store = Safety().StoreFor(own->first);
    // Only an id from the student's own listing: no name from the line
    // ever reaches the file system.
    auto version = store->Find(own->second, param);
    if (!version) return;
    if (auto content = store->OpenContent(own->second, *version))
        SendWholeFile(c.fd, c.stallMs, content.get());
}

}  // namespace zavu
