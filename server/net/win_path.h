// Windows-form protocol paths: "\" and "/" both separate, repeated
// separators collapse, "." and ".." resolve. The access check compares the
// resulting components exactly (the Linux file system is case-sensitive).
// Pure functions, no file system access; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavu {

using PathParts = std::vector<std::string>;

// The components of an absolute path (one that begins with a separator).
// nullopt for a relative path, a NUL byte, or ".." above the root.
std::optional<PathParts> SplitWindowsPath(std::string_view path);

// The components of `path` below the folder `area` when the path lies
// inside it (empty: the area itself); nullopt when it does not, or when
// either text is empty or not absolute. An empty area contains nothing.
std::optional<PathParts> PathInside(std::string_view path, std::string_view area);

// "a/b/c" for {"a","b","c"}; "." for no components. For openat-style calls.
std::string JoinRelative(const PathParts& parts, std::size_t count);
inline std::string JoinRelative(const PathParts& parts) {
    return JoinRelative(parts, parts.size());
}
// "/a/b/c", "/" for no components.
std::string JoinAbsolute(const PathParts& parts);

// Splits a LIST pattern at its last separator: the folder and the last
// component. nullopt when the text holds no separator.
struct PatternParts {
    std::string folder;
    std::string last;
};
std::optional<PatternParts> SplitPattern(std::string_view pattern);

}  // namespace zavu
