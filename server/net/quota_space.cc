// The quota behind SPACE. No quota is kept yet: every student may fill the
// file system.
#include "server/net/zavu_server.h"

namespace zavu {

std::optional<DiskSpace> TZavuServer::QuotaSpace(const ZavuLogin&) const { return std::nullopt; }

}  // namespace zavu
