/*
 * Derives a download's byte limit from its listed size.
 */
#include "common/reply_caps.h"

#include <algorithm>

namespace zavu {

std::int64_t GetLimitFor(std::int64_t listedSize) {
    if (listedSize < 0) return kMaxFrameData;
    const std::int64_t growth = std::max<std::int64_t>(1 << 20, listedSize / 4);
    // Capping the size before adding growth prevents overflow for huge sizes.
    return std::min(kMaxFrameData, std::min(listedSize, kMaxFrameData) + growth);
}

}  // namespace zavu
