/*
 * Turns a written size into bytes and bytes into a short text, both in steps of 1024. The two are
 * not inverses: SizeText rounds to one decimal and puts a space before the unit, which ParseSize
 * refuses.
 */
#include "server/versions/size_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace zavu {

std::optional<std::int64_t> ParseSize(std::string_view text) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a minus sign, hence the test for negative values. It takes no leading
    // space or plus, and reports a number too large for 64 bits through `ec`.
    if (ptr == text.data() || ec != std::errc() || value < 0) return std::nullopt;
    std::string_view unit = text.substr(static_cast<std::size_t>(ptr - text.data()));
    int shift = 0;
    if (!unit.empty()) {
        switch (std::toupper(static_cast<unsigned char>(unit[0]))) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            case 'T':
                shift = 40;
                break;
            case 'B':
                shift = 0;
                break;
            default:
                return std::nullopt;
        }
        unit.remove_prefix(1);
        if (unit == "iB" || unit == "IB" || unit == "ib" ||
            (shift > 0 && (unit == "B" || unit == "b")))
            unit = {};
        if (!unit.empty()) return std::nullopt;
    }
    // Tested before shifting, so the shift cannot overflow: "4194304T" is exactly 2^62 and passes,
    // "4194305T" does not.
    if (value > (std::int64_t{1} << 62) >> shift) return std::nullopt;
    return value << shift;
}

std::string SizeText(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit, so 2048 TiB stays "2048.0 TiB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace zavu
