// The quota behind SPACE: its size and what the student's folder leaves of
// it. Without a quota SPACE reports the file system's figures.
#include <algorithm>

#include "server/db/zavu_disk_db.h"
#include "server/net/beneath.h"
#include "server/net/quota.h"
#include "server/net/win_path.h"
#include "server/net/zavu_server.h"

namespace zavu {

std::optional<DiskSpace> TZavuServer::QuotaSpace(const ZavuLogin& login) const {
    std::optional<std::int64_t> quota;
    try {
        quota = Store().QuotaOf(login.FGroup, login.FName);
    } catch (const std::exception&) {
        return std::nullopt;  // no store: no quota known
    }
    if (!quota || *quota < 0) return std::nullopt;
    std::int64_t used = 0;
    if (auto parts = SplitWindowsPath(login.FRootPath)) {
        Area own(*parts);
        if (own.ok()) used = QuotaUsage(own.fd());
    }
    const auto total = static_cast<std::uint64_t>(*quota);
    const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(*quota - used, 0));
    return DiskSpace{total, left};
}

}  // namespace zavu
