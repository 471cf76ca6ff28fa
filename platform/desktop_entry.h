// Writes freedesktop.org Desktop Entry files (autostart entries and desktop
// launchers) with the format's escaping rules applied: string escapes for
// every value, and the Exec key's quoting and "%%" rule for the command.
// Thread-safety: stateless; concurrent writes of one file are last-wins.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zavu::platform {

struct DesktopEntry {
    std::string name{};                  // Name=
    std::vector<std::string> command{};  // Exec=, program then arguments, unescaped
    std::string workingDir{};            // Path=, omitted when empty
    std::string comment{};               // Comment=, omitted when empty or equal to name
    std::string icon{};                  // Icon=, omitted when empty
};

// Escapes a value of type string/localestring (\\, \n, \t, \r, leading \s).
std::string EscapeDesktopValue(std::string_view value);

// One Exec argument, quoted and with the characters the format reserves
// inside quotes escaped, and "%" doubled so it is never a field code.
// The result still needs EscapeDesktopValue as part of the whole Exec value.
std::string QuoteExecArgument(std::string_view argument);

// The whole file text of a Type=Application entry.
std::string FormatDesktopEntry(const DesktopEntry& entry);

// Writes the entry to `file` with the given mode, replacing an existing file
// atomically (temporary file in the same folder, then rename).
std::error_code WriteDesktopEntry(const std::filesystem::path& file, const DesktopEntry& entry,
                                  mode_t mode);

// True when `name` can serve as a file name: not empty, no "/", no control
// character, not "." or "..".
bool IsSafeFileName(std::string_view name);

}  // namespace zavu::platform
