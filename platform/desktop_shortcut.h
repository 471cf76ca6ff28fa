// A launcher for a program on the user's desktop: <name>.desktop in the XDG
// desktop folder, executable and marked trusted where the desktop supports
// it, so file managers run it on a double click.
// Thread-safety: stateless.
#pragma once

#include <string>

#include "platform/environment.h"
#include "platform/process.h"

namespace zavu {

// Writes the launcher for `target` (Exec= the target, Path= its folder, Icon=
// an icon file beside it or a generic program icon) and asks `gio` to mark it
// trusted, ignoring failures of that step. The desktop folder is created when
// missing. Returns false when the file could not be written.
bool CreateDesktopShortcut(const std::string& target, const std::string& name);

// The same with the environment and the helper-command runner supplied.
bool CreateDesktopShortcut(const std::string& target, const std::string& name,
                           const platform::EnvLookup& env, const platform::CommandRunner& run);

}  // namespace zavu
