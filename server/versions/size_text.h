// Sizes as the teacher writes them: a number of bytes with an optional
// binary unit (K, M, G, T; 500M = 500 MiB), and back for listings.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavu {

// nullopt for anything else than digits with one optional unit letter
// (either case, an optional "iB"/"B" after it), or for a size past 2^62.
std::optional<std::int64_t> ParseSize(std::string_view text);
// "1.5 MiB", "300 B".
std::string SizeText(std::int64_t bytes);

}  // namespace zavu
