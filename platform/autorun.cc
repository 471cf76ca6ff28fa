/*
 * Turns the session start entry of a program on or off and reads its state back from disk.
 * SetAutoRun and IsAutoRunEnabled both check the name first and then take the path from
 * AutoRunFile, so they agree on one file and keep no state in memory.
 */
#include "platform/autorun.h"

#include <fstream>
#include <string_view>

#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "platform/xdg_dirs.h"

namespace zavu {

namespace fs = std::filesystem;

namespace platform {

// Does not check the name: "../x" would lead out of the autostart folder, so callers must run
// IsSafeFileName first.
fs::path AutoRunFile(const std::string& valueName, const EnvLookup& env) {
    return XdgConfigHome(env) / "autostart" / (valueName + ".desktop");
}

}  // namespace platform

bool SetAutoRun(bool enable, const std::string& valueName, const platform::EnvLookup& env) {
    if (!platform::IsSafeFileName(valueName)) return false;
    const fs::path file = platform::AutoRunFile(valueName, env);
    std::error_code error;
    if (!enable) {
        fs::remove(file, error);  // absent already is fine: remove() reports no error
        return !error;
    }
    // The entry keeps the path as it is now; a program moved later must enable itself again.
    const fs::path self = platform::ExecutablePath();
    if (self.empty()) return false;
    fs::create_directories(file.parent_path(), error);
    if (error) return false;
    platform::DesktopEntry entry;
    entry.name = valueName;
    entry.command = {self.string()};
    return !platform::WriteDesktopEntry(file, entry, 0644);
}

bool IsAutoRunEnabled(const std::string& valueName, const platform::EnvLookup& env) {
    if (!platform::IsSafeFileName(valueName)) return false;
    std::ifstream in(platform::AutoRunFile(valueName, env));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view view = line;
        // Only an exact whole line counts, and the first match decides.
        if (view == "Hidden=true" || view == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace zavu
