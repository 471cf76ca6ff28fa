#include "platform/desktop_shortcut.h"

#include "platform/desktop_entry.h"
#include "platform/xdg_dirs.h"

namespace zavu {

namespace fs = std::filesystem;

namespace {

// An icon shipped beside the program (zavuclient.svg / .png); else the
// program's own icon installed in the hicolor theme (a packaged install),
// named by theme; else the theme's generic program icon.
std::string IconFor(const fs::path& target, const platform::EnvLookup& env) {
    const std::string stem = target.stem().string();
    std::error_code error;
    for (const char* ext : {".svg", ".png"}) {
        fs::path candidate = target.parent_path() / (stem + ext);
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    std::string dirs = env("XDG_DATA_DIRS").value_or("");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path apps = fs::path(dirs.substr(start, end - start)) / "icons" / "hicolor";
        for (const char* size : {"scalable", "256x256", "128x128", "48x48"}) {
            for (const char* ext : {".svg", ".png"}) {
                if (fs::is_regular_file(apps / size / "apps" / (stem + ext), error)) return stem;
            }
        }
        start = end + 1;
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
    entry.icon = IconFor(program, env);
    const fs::path file = desktop / (name + ".desktop");
    if (platform::WriteDesktopEntry(file, entry, 0755)) return false;

    // GNOME runs a launcher on the desktop only once it is trusted; without
    // gvfs or gio this fails, which only costs the user one confirmation.
    if (run) run({"gio", "set", file.string(), "metadata::trusted", "true"});
    return true;
}

}  // namespace zavu
