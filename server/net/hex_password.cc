#include "server/net/hex_password.h"

#include "common/text.h"

namespace zavu {

std::optional<std::string> DecodeHexPassword(std::string_view text) {
    if (text == "-") return std::string();
    if (text.empty()) return std::nullopt;
    return HexDecode(text);
}

bool IsAcceptablePassword(std::string_view password) {
    return !password.empty() &&
           password.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace zavu
