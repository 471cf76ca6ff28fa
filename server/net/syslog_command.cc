// GETSYSLOG: the log lines, oldest first, as one line-list frame.
#include "common/codepage.h"
#include "server/net/line_reply.h"
#include "server/net/zavu_server.h"

namespace zavu {

void TZavuServer::DoReqGetSysLog(Connection& c, const std::string&, const ServerSettings& s) {
    std::string data;
    log_.Savetostream(data, CodePage(s.CodePage));
    WriteLineListData(c.fd, c.stallMs, data);
}

}  // namespace zavu
