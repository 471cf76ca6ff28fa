// Length prefixes of the wire protocol. A stream frame carries a signed
// 32-bit big-endian length (negative: data until the sender closes); a
// listing frame carries an unsigned 32-bit little-endian byte count.
// Pure: no sockets here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavu::wire {

// Senders refuse data of 2 GiB and more.
inline constexpr std::uint64_t kMaxStreamFrameData = 0x7FFFFFFF;

using LengthBytes = std::array<char, 4>;

// nullopt when `size` cannot travel in a stream frame.
std::optional<LengthBytes> EncodeStreamFrameLength(std::uint64_t size);
std::int32_t DecodeStreamFrameLength(const LengthBytes& bytes);
// Header and data in one buffer; nullopt for 2 GiB and more.
std::optional<std::string> MakeStreamFrame(std::string_view data);

LengthBytes EncodeListingCount(std::uint32_t count);
std::uint32_t DecodeListingCount(const LengthBytes& bytes);

}  // namespace zavu::wire
