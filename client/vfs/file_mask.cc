/*
 * Compares a name with a wildcard mask after decoding both into code points, so that "?" and a set
 * take one character whatever its length in bytes. MatchesMask walks both from the left and
 * remembers only the latest "*"; on a mismatch it returns there and lets that star take one
 * character more. MatchSet decides bracket sets for it.
 */
#include "client/vfs/file_mask.h"

#include <cstddef>
#include <vector>

#include "common/text.h"

namespace zavu {
namespace {

// Code points of UTF-8 text; a stray byte stands for itself so that any
// input can be matched.
std::vector<char32_t> CodePoints(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. Length 0
        // is left for 0x80 to 0xBF and for 0xF8 and up.
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
        if (len == 0 || i + len > text.size()) {
            out.push_back(b);
            ++i;
            continue;
        }
        // For 0xC3 0xA9 the mask is 0x7F >> 2 = 0x1F, which leaves 3; the loop then makes 3 << 6 |
        // 0x29 = 0xE9.
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (text[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

char32_t Fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Matches one character against the set that starts after "[" at mask[m];
// sets `end` to the index after "]". A set without "]" is taken literally.
bool MatchSet(const std::vector<char32_t>& mask, std::size_t m, char32_t c, std::size_t& end,
              bool& wellFormed) {
    std::size_t i = m;
    bool negate = i < mask.size() && mask[i] == '!';
    if (negate) ++i;
    bool hit = false;
    bool first = true;
    // `first` lets a "]" right after "[" or "[!" be a member, so "[]a]" matches "]" and "a".
    for (; i < mask.size() && (mask[i] != ']' || first); ++i, first = false) {
        char32_t lo = Fold(mask[i]);
        char32_t hi = lo;
        // A "-" just before "]" is no range: "[a-]" holds "a" and "-".
        if (i + 2 < mask.size() && mask[i + 1] == '-' && mask[i + 2] != ']') {
            hi = Fold(mask[i + 2]);
            i += 2;
        }
        if (Fold(c) >= lo && Fold(c) <= hi) hit = true;
    }
    wellFormed = i < mask.size();
    end = i + 1;
    return hit != negate;
}

}  // namespace

bool MatchesMask(std::string_view nameText, std::string_view maskText) {
    const auto name = CodePoints(nameText);
    const auto mask = CodePoints(maskText);
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size()) {
            char32_t mc = mask[m];
            if (mc == '*') {
                starMask = ++m;
                starName = n;
                continue;
            }
            if (mc == '?') {
                ++m;
                ++n;
                continue;
            }
            if (mc == '[') {
                std::size_t end = 0;
                bool wellFormed = false;
                bool hit = MatchSet(mask, m + 1, name[n], end, wellFormed);
                if (wellFormed) {
                    if (hit) {
                        m = end;
                        ++n;
                        continue;
                    }
                } else if (Fold(name[n]) == '[') {
                    ++m;
                    ++n;
                    continue;
                }
            } else if (Fold(mc) == Fold(name[n])) {
                ++m;
                ++n;
                continue;
            }
        }
        // In "*.txt" against "a.b.txt" the star takes "a", fails at "b", and goes on until it
        // holds "a.b".
        if (starMask == std::string_view::npos) return false;
        m = starMask;
        n = ++starName;
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace zavu
