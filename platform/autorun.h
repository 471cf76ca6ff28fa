// Starting a program with the user's session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<valueName>.desktop whose Exec= is the running
// executable. This stands in for a value under the per-user "Run" key.
// Thread-safety: stateless; calls for one value name are last-wins.
#pragma once

#include <filesystem>
#include <string>

#include "platform/environment.h"

namespace zavu {

// With `enable` writes the entry (replacing an older one); without it deletes
// the entry, and changes nothing when there is none. Returns false when the
// file could not be written or removed, or the name is not a safe file name.
bool SetAutoRun(bool enable, const std::string& valueName,
                const platform::EnvLookup& env = platform::ProcessEnvironment());

// True when the entry exists and is not switched off by the desktop
// (Hidden=true or X-GNOME-Autostart-enabled=false).
bool IsAutoRunEnabled(const std::string& valueName,
                      const platform::EnvLookup& env = platform::ProcessEnvironment());

namespace platform {

// Where the entry for `valueName` lives.
std::filesystem::path AutoRunFile(const std::string& valueName, const EnvLookup& env);

}  // namespace platform
}  // namespace zavu
