// Caps on what one reply of a server may bring: the protocol client reads
// every reply against them, and the client's tree asks for no more than a
// reply can carry.
#pragma once

#include <cstdint>

#include "common/wire/frames.h"

namespace zavu {

inline constexpr auto kMaxFrameData = static_cast<std::int64_t>(wire::kMaxStreamFrameData);
inline constexpr std::int64_t kMaxLineListBytes = 1 << 20;   // ULIST, GLIST, LOGIN, ...
inline constexpr std::uint32_t kMaxListingRecords = 100000;  // LIST

// The most a GET of a file listed with `listedSize` bytes may bring: the
// file may have grown since the listing, by a quarter of its size or 1 MiB,
// whichever is more. A negative size (not known) allows a whole frame.
std::int64_t GetLimitFor(std::int64_t listedSize);

}  // namespace zavu
