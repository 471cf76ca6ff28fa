// UTF-8 / UTF-16 conversions, ASCII-only case folding and hex text.
// Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavu {

bool IsValidUtf8(std::string_view text);
// nullopt for text that is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// nullopt for unpaired surrogates.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view bytes);
// The bytes of hex text (either letter case); nullopt for anything else.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace zavu
