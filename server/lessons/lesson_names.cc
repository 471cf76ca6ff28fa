/*
 * Builds names and takes them apart as plain text, without looking at the disk. FreeName tries the
 * forms of NumberedName against a set whose entries the caller must already have folded with
 * AsciiLower. FolderOfCollection undoes what CollectionName appends, the time and the number.
 */
#include "server/lessons/lesson_names.h"

#include <cstdio>
#include <optional>

#include "common/text.h"
#include "server/db/folder_name.h"
#include "server/net/temp_names.h"

namespace zavu {

namespace {

bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    // Empty text is no number, so a name that merely ends in "-" is not taken for a numbered one.
    return !text.empty();
}

// `name` without a trailing "-YYYYMMDD-HHMM"; nullopt when it has none or
// nothing is left before it.
std::optional<std::string_view> WithoutStamp(std::string_view name) {
    constexpr std::size_t kStamp = 14;
    if (name.size() <= kStamp) return std::nullopt;
    const std::string_view stamp = name.substr(name.size() - kStamp);
    // Positions in "-20240315-1005": dashes at 0 and 9, eight digits from 1, four from 10. Whether
    // the date exists is not checked.
    if (stamp[0] != '-' || stamp[9] != '-' || !AllDigits(stamp.substr(1, 8)) ||
        !AllDigits(stamp.substr(10, 4))) {
        return std::nullopt;
    }
    return name.substr(0, name.size() - kStamp);
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
    return name.size() <= 255 && IsValidFolderName(name) && IsValidUtf8(name) &&
           !HasServerTempPrefix(name);
}

std::string NumberedName(std::string_view name, bool isFile, int n) {
    if (n <= 1) return std::string(name);
    const std::string mark = " (" + std::to_string(n) + ")";
    const std::size_t dot = isFile ? name.rfind('.') : std::string_view::npos;
    // "a.tar.gz" becomes "a.tar (2).gz", ".profile" becomes ".profile (2)", and a folder "v1.2"
    // becomes "v1.2 (2)".
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + mark;
    return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

std::string FreeName(std::string_view name, bool isFile,
                     const std::unordered_set<std::string>& takenFolded) {
    for (int n = 1;; ++n) {
        std::string candidate = NumberedName(name, isFile, n);
        if (!takenFolded.contains(AsciiLower(candidate))) return candidate;
    }
}

std::string CollectionName(std::string_view folder, const std::tm& when, int n) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d", when.tm_year + 1900,
                  when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min);
    std::string name = std::string(folder) + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    return name;
}

std::string FolderOfCollection(std::string_view collection) {
    if (auto folder = WithoutStamp(collection)) return std::string(*folder);
    // A second collection of the same minute ends in "-n".
    if (auto dash = collection.rfind('-');
        dash != std::string_view::npos && AllDigits(collection.substr(dash + 1))) {
        // For "作业-20240315-1005-2" the first try sees "0240315-1005-2", which does not start with
        // a dash; with "-2" cut off the time is found.
        if (auto folder = WithoutStamp(collection.substr(0, dash))) return std::string(*folder);
    }
    return std::string(collection);
}

}  // namespace zavu
