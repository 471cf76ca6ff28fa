// Passwords inside extension lines travel as hexadecimal of their UTF-8
// bytes ("-" for the empty password), so spaces and any other character
// are safe (docs/protocol.md).
//
// Thread-safe: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavu {

// The password, or nullopt for text that is not such hex.
std::optional<std::string> DecodeHexPassword(std::string_view text);

}  // namespace zavu
