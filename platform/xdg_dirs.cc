/*
 * Works out the user's folders from an environment lookup, the password database and the text of
 * user-dirs.dirs. The home folder carries the rest: each base directory falls back to a folder
 * under it, and $HOME in a desktop entry expands to it. The desktop folder is searched in stages,
 * the configuration file before the environment, and ends in a fixed default.
 */
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace zavu::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> NonEmpty(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Undoes the backslash escapes the shell honours inside double quotes.
std::string UnescapeDoubleQuoted(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash before another character, or at the very end, is kept: \$ becomes $, but \n
        // stays two characters.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char next = s[i + 1];
            if (next == '$' || next == '`' || next == '"' || next == '\\') {
                out += next;
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// One value of a user-dirs.dirs assignment; nullopt when malformed.
std::optional<fs::path> ParseValue(std::string_view raw, const fs::path& home) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) {
        raw.remove_suffix(1);
    }
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    std::string value = UnescapeDoubleQuoted(raw.substr(1, raw.size() - 2));
    for (std::string_view prefix : {"$HOME", "${HOME}"}) {
        if (value.starts_with(prefix)) {
            std::string rest = value.substr(prefix.size());
            if (rest.empty()) return home;
            // "$HOMEwork" names another variable, so it is refused rather than read as home plus
            // "work".
            if (rest.front() != '/') return std::nullopt;
            // The slash is dropped because joining an absolute path would replace home: with home
            // /home/u, "$HOME/Desktop" becomes /home/u/Desktop.
            return home / rest.substr(1);
        }
    }
    if (!value.starts_with('/')) return std::nullopt;
    return fs::path(value);
}

}  // namespace

fs::path HomeDir(const EnvLookup& env) {
    if (auto home = NonEmpty(env, "HOME")) return fs::path(*home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf can return -1, hence the fallback size. The strings in entry point into this buffer,
    // so it must outlive their use.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

namespace {

// A base directory variable; relative values are invalid under the base
// directory rules and ignored.
fs::path BaseDir(const EnvLookup& env, const std::string& name, const fs::path& fallback) {
    if (auto dir = NonEmpty(env, name); dir && dir->front() == '/') return fs::path(*dir);
    return HomeDir(env) / fallback;
}

}  // namespace

fs::path XdgConfigHome(const EnvLookup& env) { return BaseDir(env, "XDG_CONFIG_HOME", ".config"); }

fs::path XdgDataHome(const EnvLookup& env) {
    return BaseDir(env, "XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path XdgCacheHome(const EnvLookup& env) { return BaseDir(env, "XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> UserDirFromText(std::string_view text, std::string_view key,
                                        const fs::path& home) {
    std::optional<fs::path> found;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view view = line;
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
            view.remove_prefix(1);
        }
        if (view.empty() || view.front() == '#') continue;
        // The '=' must follow the key directly, so XDG_DESKTOP_DIR does not match a longer name
        // that starts with it; the size test guards the index.
        if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != '=') {
            continue;
        }
        // A malformed later line leaves the earlier value standing.
        if (auto value = ParseValue(view.substr(key.size() + 1), home)) found = value;
    }
    return found;
}

fs::path UserDesktopDir(const EnvLookup& env) {
    const fs::path home = HomeDir(env);
    std::ifstream file(XdgConfigHome(env) / "user-dirs.dirs", std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto dir = UserDirFromText(text.str(), "XDG_DESKTOP_DIR", home)) return *dir;
    }
    if (auto dir = NonEmpty(env, "XDG_DESKTOP_DIR"); dir && dir->front() == '/') {
        return fs::path(*dir);
    }
    return home / "Desktop";
}

}  // namespace zavu::platform
