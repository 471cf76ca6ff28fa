#include "client/vfs/zip_entry_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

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

// Each step of a path walk checks the folders above it, so a walk of the
// whole archive costs the cube of its depth: deeper entries keep the rest
// of their path in the name of the last folder, joined by a slash-like
// character that a name may hold.
constexpr std::size_t kMaxArchiveDepth = 64;
constexpr std::string_view kJoinedSlash = "\xe2\x88\x95";  // U+2215 DIVISION SLASH
constexpr std::size_t kMaxComponentBytes = 255;            // the mount's name limit

// A name longer than the mount can open is cut at a character boundary and
// made unique again by a hash of the whole name.
std::string FitComponent(std::string name) {
    if (name.size() <= kMaxComponentBytes) return name;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%08x", static_cast<unsigned>(hash));
    std::size_t keep = kMaxComponentBytes - std::string_view(suffix).size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    return name + suffix;
}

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
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view component = name.substr(start, end - start);
        if (component != "." && component != "..") components.emplace_back(component);
        start = end + 1;
    }
    // A folder's own entry ends in an empty component; it stays last.
    bool folderEntry = components.size() > 1 && components.back().empty();
    if (folderEntry) components.pop_back();
    if (components.size() > kMaxArchiveDepth) {
        std::string rest;
        for (std::size_t i = kMaxArchiveDepth - 1; i < components.size(); ++i) {
            if (components[i].empty()) continue;
            if (!rest.empty()) rest += kJoinedSlash;
            rest += components[i];
        }
        components.resize(kMaxArchiveDepth - 1);
        components.push_back(std::move(rest));
    }
    if (folderEntry) components.emplace_back();
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) path += '\\';
        path += FitComponent(std::move(components[i]));
    }
    return path;
}

}  // namespace zavu
