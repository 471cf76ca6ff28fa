#include "platform/desktop_shortcut.h"

#include "platform/desktop_entry.h"
#include "platform/xdg_dirs.h"

namespace zavu {

namespace fs = std::filesystem;

namespace {

// An icon shipped beside the program (zavuclient.svg / .png), else the
// theme's generic program icon that every icon theme carries.
std::string IconFor(const fs::path& target) {
    for (const char* ext : {".svg", ".png"}) {
        fs::path candidate = target.parent_path() / (target.stem().string() + ext);
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    return "application-x-executable";
}

}  // namespace

bool CreateDesktopShortcut(const std::string& target, const std::string& name) {
    return CreateDesktopShortcut(target, name, platform::ProcessEnvironment(),
                                 platform::QuietCommandRunner());
}

bool CreateDesktopShortcut(const std::string& target, const std::string& name,
                           const platform::EnvLookup& env, const platform::CommandRunner& run) {
    if (!platform::IsSafeFileName(name) || target.empty()) return false;
    std::error_code error;
    const fs::path program = fs::absolute(target, error).lexically_normal();
    if (error) return false;
    const fs::path desktop = platform::UserDesktopDir(env);
    fs::create_directories(desktop, error);
    if (error) return false;

    platform::DesktopEntry entry;
    entry.name = name;
    entry.comment = name;
    entry.command = {program.string()};
    entry.workingDir = program.parent_path().string();
    entry.icon = IconFor(program);
    const fs::path file = desktop / (name + ".desktop");
    if (platform::WriteDesktopEntry(file, entry, 0755)) return false;

    // GNOME runs a launcher on the desktop only once it is trusted; without
    // gvfs or gio this fails, which only costs the user one confirmation.
    if (run) run({"gio", "set", file.string(), "metadata::trusted", "true"});
    return true;
}

}  // namespace zavu
