// The extension commands for the own disk as a Linux file system
// (docs/protocol.md): SETATTR, PUTATTR, LISTX, SPACE, and the symbolic
// links: SYMLINK, READLINK and LISTL.
#include <algorithm>

#include "common/net/socket_io.h"
#include "common/text.h"
#include "server/net/attributes.h"
#include "server/net/line_reply.h"
#include "server/net/zavu_server.h"

namespace zavu {

void TZavuServer::DoReqSetAttr(Connection& c, const std::string& param, const ServerSettings& s) {
    auto request = ParseSetAttr(param);
    if (!request || !SetAttributes(*request, AccessFor(*c.user, s), files_.InUse()))
        ResetPeer(c.fd);
}

// A PUT that also sets the mode and time of the stored file: an upload and
// its attributes in one connection instead of two.
void TZavuServer::DoReqPutAttr(Connection& c, const std::string& param, const ServerSettings& s) {
    auto request = ParseSetAttr(param);
    if (!request) return ResetPeer(c.fd);  // the data is not read
    StoredAttr attr{request->mode, request->mtime};
    files_.Put(c.fd, c.stallMs, c.pending, request->path, AccessFor(*c.user, s), &attr);
}

void TZavuServer::DoReqListX(Connection& c, const std::string& param, const ServerSettings& s) {
    std::string reply = ListXReply(files_.Listing(param, AccessFor(*c.user, s)));
    net::WriteAll(c.fd, reply.data(), reply.size(), c.stallMs);
}

void TZavuServer::DoReqListL(Connection& c, const std::string& param, const ServerSettings& s) {
    std::string reply =
        ListXReply(files_.Listing(param, AccessFor(*c.user, s), ShowLinks::kAsLinks));
    net::WriteAll(c.fd, reply.data(), reply.size(), c.stallMs);
}

void TZavuServer::DoReqSymlink(Connection& c, const std::string& param, const ServerSettings& s) {
    if (!files_.MakeLink(param, AccessFor(*c.user, s))) ResetPeer(c.fd);
}

void TZavuServer::DoReqReadLink(Connection& c, const std::string& param, const ServerSettings& s) {
    // Anything but a link of the own folder: no reply.
    if (auto text = files_.LinkTarget(param, AccessFor(*c.user, s)))
        WriteLineListFrame(c.fd, c.stallMs, {HexEncode(*text)}, CodePage(s.CodePage));
}

void TZavuServer::DoReqSpace(Connection& c, const std::string&, const ServerSettings& s) {
    Access access = AccessFor(*c.user, s);
    std::vector<std::string> lines;
    if (!access.ownRoot.empty()) {
        // A missing own folder is a failure: no reply.
        auto own = FolderSpace(access.ownRoot);
        if (!own) return;
        if (auto quota = QuotaSpace(LoginOf(*c.user))) {
            own->total = quota->total;
            own->free = std::min(quota->free, own->free);  // the disk may fill first
        }
        auto resources = FolderSpace(access.publicPath).value_or(DiskSpace{});
        lines = {"own " + std::to_string(own->total) + " " + std::to_string(own->free),
                 "resources " + std::to_string(resources.total) + " 0"};
    }
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

}  // namespace zavu
