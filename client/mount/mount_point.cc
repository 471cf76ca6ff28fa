/*
 * Decides whether a folder can carry a mount, and clears away dead mounts of the drive's own type.
 * The mount table is read afresh for each decision and parsed into entries. PrepareMountPoint
 * looks up the folder in the form MountTablePath gives, detaches a dead mount if need be, and then
 * checks or creates the folder. Its created flag must be handed to RemoveMountPoint later, which
 * does nothing without it.
 */
#include "client/mount/mount_point.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/mount/fuse_drive.h"

namespace zavu {
namespace fs = std::filesystem;

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
    // "\040" is octal for 32, so "My\040Disk" becomes "My Disk". A backslash without three octal
    // digits after it is copied unchanged.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(std::string(digits), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    // The views point into the caller's text and must not outlive it. Repeated spaces give no
    // empty fields.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::vector<MountEntry> ReadMountTable() {
    // If the table cannot be read, the text stays empty and so does the result: callers then see
    // no mounts at all.
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

}  // namespace

// Any other statfs error, such as ENOENT, counts as not dead, so such a folder is never detached
// on that ground.
bool IsDeadMount(const fs::path& folder) {
    // statfs always reaches the session; stat may be answered from the cache.
    struct statfs st {};
    return ::statfs(folder.c_str(), &st) != 0 && errno == ENOTCONN;
}

std::string SafeFolderName(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) continue;
        out += c == '/' ? '_' : static_cast<char>(c);
    }
    // Dots go after the control characters, so a control character in front cannot shield them.
    // ".." ends up empty and "..a" becomes "a".
    std::size_t dots = out.find_first_not_of('.');
    out.erase(0, dots == std::string::npos ? out.size() : dots);
    if (out.size() > 255) {
        // out[cut] is the first byte to be dropped. If a three-byte character starts at 254, byte
        // 255 is a continuation byte, so cut steps back to 254 and the whole character goes.
        std::size_t cut = 255;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> table;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mountpoint options [optional...] - type source super
        std::size_t dash = 0;
        // The first six fields are fixed, so the search for the separator starts behind them. That
        // also leaves 0 free to mean that none was found.
        for (std::size_t i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        }
        // Type and source follow the separator, so a line that ends before them is skipped.
        if (fields.size() < 5 || dash == 0 || dash + 2 >= fields.size()) continue;
        table.push_back(
            {Unescape(fields[4]), Unescape(fields[dash + 1]), Unescape(fields[dash + 2])});
    }
    return table;
}

std::optional<MountEntry> FindMount(const std::vector<MountEntry>& table, const fs::path& folder) {
    std::optional<MountEntry> found;
    for (const auto& entry : table) {
        // The loop runs on after a match, because the last match is the one on top.
        if (fs::path(entry.mountPoint) == folder) found = entry;
    }
    return found;
}

fs::path MountTablePath(const fs::path& folder) {
    fs::path absolute = fs::absolute(folder).lexically_normal();
    // "/mnt/x/" has an empty last name after normalizing; its parent path is "/mnt/x", which names
    // the folder itself.
    if (absolute.filename().empty()) absolute = absolute.parent_path();
    std::error_code ec;
    fs::path parent = fs::canonical(absolute.parent_path(), ec);
    return ec ? absolute : parent / absolute.filename();
}

bool PrepareMountPoint(const fs::path& folder, bool& created, std::string& error) {
    created = false;
    const fs::path path = MountTablePath(folder);
    std::optional<MountEntry> mount = FindMount(ReadMountTable(), path);
    if (mount) {
        bool dead = IsDeadMount(path);
        // Both conditions are needed: a live mount is in use, and a dead one of another type
        // belongs to some other program.
        if (!dead || mount->fsType != kZavuFsType) {
            error = path.string() + " is busy: something (" + mount->fsType +
                    ") is already mounted there";
            return false;
        }
        // Left by a run that crashed: nothing can reach it any more.
        if (!DetachMount(path.string())) {
            error = "cannot detach the dead mount on " + path.string();
            return false;
        }
    }
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // Tested before ec, because status can set ec for a missing folder too, and that case is no
    // failure here.
    if (status.type() == fs::file_type::not_found) {
        fs::create_directories(path, ec);
        if (ec) {
            error = "cannot create " + path.string() + ": " + ec.message();
            return false;
        }
        created = true;
        return true;
    }
    if (ec) {
        error = "cannot use " + path.string() + ": " + ec.message();
        return false;
    }
    if (status.type() != fs::file_type::directory) {
        error = path.string() + " is not a folder";
        return false;
    }
    return true;
}

std::vector<fs::path> DetachDeadMounts() {
    std::vector<fs::path> detached;
    // The loop walks a copy of the table read beforehand, so detaching does not disturb it.
    for (const auto& entry : ReadMountTable()) {
        if (entry.fsType != kZavuFsType) continue;
        if (!IsDeadMount(entry.mountPoint)) continue;
        if (DetachMount(entry.mountPoint)) detached.emplace_back(entry.mountPoint);
    }
    return detached;
}

void RemoveMountPoint(const fs::path& folder, bool created) {
    if (!created) return;
    ::rmdir(MountTablePath(folder).c_str());  // only when empty
}

}  // namespace zavu
