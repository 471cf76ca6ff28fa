/*
 * Decodes a password field, keeping an empty password apart from a missing one.
 */
#include "server/net/hex_password.h"

#include "common/text.h"

namespace zavu {

std::optional<std::string> DecodeHexPassword(std::string_view text) {
    if (text == "-") return std::string();
    if (text.empty()) return std::nullopt;
    return HexDecode(text);
}

}  // namespace zavu
