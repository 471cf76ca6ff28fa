// Account commands need the store; until it is linked in they end the
// connection without a reply, like a command that arrives before the store.
#include "server/net/zavu_server.h"

namespace zavu {

void TZavuServer::DoReqUList(TConnection&, const std::string&, const TServerSettings&) {}
void TZavuServer::DoReqGList(TConnection&, const std::string&, const TServerSettings&) {}
void TZavuServer::DoReqLogin(TConnection&, const std::string&, const TServerSettings&) {}
void TZavuServer::DoReqChgPsw(TConnection&, const std::string&, const TServerSettings&) {}

}  // namespace zavu
