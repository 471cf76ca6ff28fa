#include "client/vfs/zip_entry_name.h"

#include <algorithm>

#include "common/text.h"

namespace zavu {
namespace {

// Linux PATH_MAX: a longer name can never be reached through the mount, and
// its depth is what bounds the nesting of the tree.
constexpr std::size_t kMaxArchivePath = 4096;

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> DecodeEntryName(std::string_view stored, bool utf8Flag,
                                           const CodePage& codePage) {
    if (IsAscii(stored)) return std::string(stored);
    if (utf8Flag) {
        if (!IsValidUtf8(stored)) return std::nullopt;
        return std::string(stored);
    }
    if (auto converted = codePage.ToUtf8(stored)) return converted;
    if (IsValidUtf8(stored)) return std::string(stored);
    return std::nullopt;
}

std::optional<std::string> ArchivePath(std::string_view name) {
    if (name.size() > kMaxArchivePath) return std::nullopt;
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return std::nullopt;
    std::string path;
    bool first = true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view component = name.substr(start, end - start);
        if (component != "." && component != "..") {
            if (!first) path += '\\';
            path.append(component);
            first = false;
        }
        start = end + 1;
    }
    return path;
}

}  // namespace zavu
