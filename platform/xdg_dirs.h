// The user's folders as the XDG Base Directory and user-dirs conventions
// define them: home, configuration and data homes, and the desktop folder (which is
// "~/桌面" in a Chinese session, so it is never assumed to be ~/Desktop).
// Thread-safety: pure functions of the given environment and files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace zavu::platform {

// $HOME, or the password database's home when HOME is unset or empty.
std::filesystem::path HomeDir(const EnvLookup& env);

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path XdgConfigHome(const EnvLookup& env);
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path XdgDataHome(const EnvLookup& env);
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path XdgCacheHome(const EnvLookup& env);

// The value of `key` (e.g. "XDG_DESKTOP_DIR") in the text of a user-dirs.dirs
// file, as `xdg-user-dir` reads it: the last valid assignment wins; values are
// "$HOME/..." or absolute paths in double quotes. nullopt when not configured.
std::optional<std::filesystem::path> UserDirFromText(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home);

// The desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs,
// else from the environment, else ~/Desktop.
std::filesystem::path UserDesktopDir(const EnvLookup& env);

}  // namespace zavu::platform
