// Time-of-day texts of the time table ("8:00", "16:05", "08:00:30"): 24-hour
// H:MM or H:MM:SS, each part one or two digits. The store reads table rows
// with this parser and the time-table editor validates input with it, so both
// accept exactly the same forms.
//
// Thread-safe: pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace zavu {

// Milliseconds since midnight, or nullopt for a text that is not a time.
std::optional<int> ParseTimeText(std::string_view text);

inline bool IsTimeText(std::string_view text) { return ParseTimeText(text).has_value(); }

}  // namespace zavu
