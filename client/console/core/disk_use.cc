#include "client/console/core/disk_use.h"

#include <algorithm>

namespace zavu {

std::optional<DiskUse> DiskUseOf(const std::optional<SpaceFigures>& space) {
    if (!space) return std::nullopt;
    DiskUse use;
    use.total = space->total;
    // A server may report more free than total (a quota above the disk).
    use.used = space->total - std::min(space->free, space->total);
    if (use.total == 0) {
        use.percent = 100;  // a quota of nothing: full
    } else {
        use.percent = static_cast<int>(static_cast<long double>(use.used) * 100 / use.total);
    }
    use.nearlyFull = use.total == 0 || static_cast<long double>(use.used) * 10 >=
                                           static_cast<long double>(use.total) * 9;
    return use;
}

}  // namespace zavu
