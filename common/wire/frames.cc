/*
 * Packs and unpacks four-byte lengths by shifting, so the host's byte order does not matter. The
 * two kinds run in opposite orders and must not be mixed: 1184 is 00 00 04 A0 before stream data
 * and A0 04 00 00 before a listing.
 */
#include "common/wire/frames.h"

namespace zavu::wire {

std::optional<LengthBytes> EncodeStreamFrameLength(std::uint64_t size) {
    // This limit keeps the top bit clear, so an encoded size never decodes as negative.
    if (size > kMaxStreamFrameData) return std::nullopt;
    auto v = static_cast<std::uint32_t>(size);
    return LengthBytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::int32_t DecodeStreamFrameLength(const LengthBytes& b) {
    // Without the unsigned char step, a byte such as 0xA0 could sign-extend and overwrite the
    // higher bytes.
    auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
    return static_cast<std::int32_t>(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
}

std::optional<std::string> MakeStreamFrame(std::string_view data) {
    auto length = EncodeStreamFrameLength(data.size());
    if (!length) return std::nullopt;
    std::string frame;
    frame.reserve(4 + data.size());
    frame.append(length->data(), 4);
    frame.append(data);
    return frame;
}

LengthBytes EncodeListingCount(std::uint32_t v) {
    return LengthBytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::uint32_t DecodeListingCount(const LengthBytes& b) {
    auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

}  // namespace zavu::wire
