/*
 * Builds and recognises the two forms of temporary name, and decides whether the process behind a
 * command name still runs. The maker writes its pid and start time into the name; a later check
 * splits the name again and compares that start time with what /proc now shows for the pid. The
 * two forms cannot overlap, because the "p" after the prefix is no hex digit.
 */
#include "server/net/temp_names.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>

namespace zavu {
namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The start time of process `pid` (field 22 of /proc/PID/stat), nullopt
// when it does not run.
std::optional<std::string> StartTimeOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The text after the last ")" begins with field 3, so the twentieth read, at i == 22, leaves
    // the start time in `field`.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    return field;
}

// Views into the name given to SplitCommandName, valid only while that text lives.
struct CommandParts {
    std::string_view pid, start;
};

// For ".zavu-put-p12-345-6" pid is "12" and start "345". A third dash would fall into the last
// piece, which then fails AllDigits.
std::optional<CommandParts> SplitCommandName(std::string_view name) {
    if (!name.starts_with(kServerTempPrefix)) return std::nullopt;
    name.remove_prefix(kServerTempPrefix.size());
    if (!name.starts_with('p')) return std::nullopt;
    name.remove_prefix(1);
    auto first = name.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = name.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    CommandParts parts{name.substr(0, first), name.substr(first + 1, second - first - 1)};
    if (!AllDigits(parts.pid) || !AllDigits(parts.start) || !AllDigits(name.substr(second + 1)))
        return std::nullopt;
    return parts;
}

}  // namespace

bool HasServerTempPrefix(std::string_view name) { return name.starts_with(kServerTempPrefix); }

bool IsUploadTempName(std::string_view name) {
    if (!name.starts_with(kServerTempPrefix)) return false;
    name.remove_prefix(kServerTempPrefix.size());
    auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool digit = c >= '0' && c <= '9';
        bool hex = digit || (c >= 'a' && c <= 'f');
        if (i == dash) continue;
        if (i < dash ? !hex : !digit) return false;
    }
    return true;
}

std::string CommandTempName() {
    // Built once, on the first call; after that the counter alone tells this process's names
    // apart, also between threads.
    static const std::string self = [] {
        const std::string pid = std::to_string(::getpid());
        return std::string(kServerTempPrefix) + "p" + pid + "-" + StartTimeOf(pid).value_or("0");
    }();
    static std::atomic<unsigned long> counter{0};
    return self + "-" + std::to_string(++counter);
}

bool IsCommandTempName(std::string_view name) { return SplitCommandName(name).has_value(); }

bool CommandTempIsLive(std::string_view name) {
    auto parts = SplitCommandName(name);
    if (!parts) return false;
    auto start = StartTimeOf(std::string(parts->pid));
    // A pid taken over by a newer process shows another start time, so the old name counts as
    // dead.
    return start && *start == parts->start;
}

bool IsServerTempName(std::string_view name) {
    return IsUploadTempName(name) || IsCommandTempName(name);
}

}  // namespace zavu
