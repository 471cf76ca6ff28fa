/*
 * Keeps file handles under the last component of their paths, in one map behind a mutex. Keep
 * stores without testing the name, while Find and Take reject other names before they lock.
 */
#include "client/mount/hidden_files.h"

namespace zavu {

bool HiddenFiles::IsHiddenName(std::string_view path) {
    constexpr std::string_view kPrefix = ".fuse_hidden";
    const std::string_view name = NameOf(path);
    // The length must be exactly 12 + 16 = 28 characters, so a longer name with the same start is
    // treated as an ordinary file.
    if (name.size() != kPrefix.size() + 16 || name.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    for (char c : name.substr(kPrefix.size())) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

void HiddenFiles::Keep(std::string_view path, std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    handles_[std::string(NameOf(path))] = handle;
}

std::optional<std::uint32_t> HiddenFiles::Find(std::string_view path) const {
    if (!IsHiddenName(path)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = handles_.find(std::string(NameOf(path)));
    if (it == handles_.end()) return std::nullopt;
    return it->second;
}

// Reads and erases under one lock, so two callers cannot both get the handle.
std::optional<std::uint32_t> HiddenFiles::Take(std::string_view path) {
    if (!IsHiddenName(path)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = handles_.find(std::string(NameOf(path)));
    if (it == handles_.end()) return std::nullopt;
    const std::uint32_t handle = it->second;
    handles_.erase(it);
    return handle;
}

}  // namespace zavu
