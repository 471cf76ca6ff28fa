// GETSYSLOG: the log lines, oldest first, as one line-list frame. The log
// names every student's paths, so by default only this machine reads it.
#include "common/codepage.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/line_reply.h"
#include "server/net/own_address.h"
#include "server/net/zavu_server.h"

namespace zavu {

void TZavuServer::DoReqGetSysLog(Connection& c, const std::string&, const ServerSettings& s) {
    if (!IsOwnAddress(c.user->FIP)) {
        TZavuDiskDb* store = store_.load();
        if (!store || !store->SysLogToAll()) return;  // the silent close
    }
    std::string data;
    log_.Savetostream(data, CodePage(s.CodePage));
    WriteLineListData(c.fd, c.stallMs, data);
}

}  // namespace zavu
