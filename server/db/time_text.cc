/*
 * Parses a time by taking number parts off the front of the text, then checks their count and
 * ranges.
 */
#include "server/db/time_text.h"

namespace zavu {

namespace {

// Reads one or two digits up to the next ':' or the end.
std::optional<int> ReadPart(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') ++n;
    // The scan stops at three digits, enough to refuse "123".
    if (n == 0 || n > 2) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(n);
    return value;
}

}  // namespace

std::optional<int> ParseTimeText(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    while (true) {
        auto part = ReadPart(text);
        if (!part) return std::nullopt;
        parts[count++] = *part;
        if (text.empty()) break;
        // Refuses a fourth part before it could overrun parts.
        if (text[0] != ':' || count == 3) return std::nullopt;
        text.remove_prefix(1);
    }
    if (count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    // "8:00:30" gives 28830 seconds, so 28830000.
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000;
}

}  // namespace zavu
