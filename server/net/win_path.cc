/*
 * Turns protocol path text into component lists, tests whether one path lies within another, and
 * joins components back into Linux paths. PathInside splits both texts before it compares them, so
 * ".." is already resolved and cannot lead out of the area unnoticed.
 */
#include "server/net/win_path.h"

namespace zavu {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<PathParts> SplitWindowsPath(std::string_view path) {
    if (path.empty() || !IsSeparator(path.front())) return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    PathParts parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) ++i;
        std::size_t start = i;
        while (i < path.size() && !IsSeparator(path[i])) ++i;
        std::string_view part = path.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Climbing above the root fails rather than stopping there: in "\a\..\.." the first
            // ".." empties the list and the second is refused.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return parts;
}

std::optional<PathParts> PathInside(std::string_view path, std::string_view area) {
    auto areaParts = SplitWindowsPath(area);
    auto pathParts = SplitWindowsPath(path);
    if (!areaParts || !pathParts || pathParts->size() < areaParts->size()) return std::nullopt;
    // Whole components are compared, so "\root\ab" does not count as inside "\root\a".
    for (std::size_t i = 0; i < areaParts->size(); ++i)
        if ((*areaParts)[i] != (*pathParts)[i]) return std::nullopt;
    return PathParts(pathParts->begin() + static_cast<std::ptrdiff_t>(areaParts->size()),
                     pathParts->end());
}

// `count` must not exceed parts.size(); a smaller one joins only the leading components.
std::string JoinRelative(const PathParts& parts, std::size_t count) {
    if (count == 0) return ".";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += '/';
        text += parts[i];
    }
    return text;
}

std::string JoinAbsolute(const PathParts& parts) {
    if (parts.empty()) return "/";
    std::string text;
    for (const auto& part : parts) {
        text += '/';
        text += part;
    }
    return text;
}

std::optional<PatternParts> SplitPattern(std::string_view pattern) {
    auto pos = pattern.find_last_of("\\/");
    if (pos == std::string_view::npos) return std::nullopt;
    // "\a\*.txt" gives folder "\a" and last "*.txt"; "\x" gives an empty folder.
    return PatternParts{std::string(pattern.substr(0, pos)), std::string(pattern.substr(pos + 1))};
}

}  // namespace zavu
