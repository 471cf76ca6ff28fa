/*
 * Reads and updates settings kept in an INI file. Parsing looks up each known key in the Setup
 * section and lays its value over ClientConfig's defaults, so a missing key or a malformed number
 * leaves the default. Saving edits the existing text instead of writing out a ClientConfig:
 * SetIniValue replaces or inserts one line, which keeps comments and unknown keys, and
 * SaveClientConfigValue swaps the result in by rename. Both directions split lines and find keys
 * with the same helpers, so they agree on which line holds a value.
 */
#include "client/console/core/client_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "common/text.h"
#include "platform/xdg_dirs.h"

namespace zavu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSection = "Setup";

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The file's lines without their terminators; a UTF-8 byte-order mark at the
// start is dropped.
std::vector<std::string_view> Lines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    // The views point into the caller's text, which must outlive them. "a=1\nb" gives two lines,
    // and a final newline adds no empty line after it.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    // The first "]" ends the name and the rest of the line is ignored, so "[ Setup ] x" gives
    // "Setup".
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

// The key of a "key=value" line; comments and lines without "=" have none.
std::optional<std::string_view> KeyOf(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(0, eq));
}

std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as empty text: loading then yields the defaults, and saving starts a
    // new file.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

[[noreturn]] void WriteFailed(const fs::path& file, int error) {
    throw std::runtime_error("Cannot write " + file.string() + ": " +
                             std::generic_category().message(error));
}

}  // namespace

fs::path ClientConfigPath(const platform::EnvLookup& env) {
    return platform::XdgConfigHome(env) / "zavudisk" / "setup.ini";
}

// The first match wins, even when the section appears more than once. Section and key compare
// without regard to ASCII case.
std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    bool inSection = false;
    for (std::string_view line : Lines(text)) {
        if (auto sectionName = SectionOf(line)) {
            inSection = AsciiEqualsIgnoreCase(*sectionName, section);
            continue;
        }
        if (!inSection) continue;
        auto name = KeyOf(line);
        if (!name || !AsciiEqualsIgnoreCase(*name, key)) continue;
        // Splits at the first "=", so the value may contain more of them: key = "a=b" gives a=b
        // once the spaces and the matching quotes are gone.
        std::string_view value = Trim(Trim(line).substr(Trim(line).find('=') + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

// The whole value must be a number that fits an int: " +5 " gives 5, while "12px", an empty value
// or an overflow gives nullopt.
std::optional<int> IniInteger(std::string_view value) {
    value = Trim(value);
    // from_chars accepts a leading minus but not a plus.
    if (value.starts_with('+')) value.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        return std::nullopt;
    }
    return number;
}

ClientConfig ParseClientConfig(std::string_view text) {
    ClientConfig config;
    // Unlike the numbers, a key that is present but empty does replace the default, with an empty
    // string.
    auto text_ = [&](std::string_view key, std::string& field) {
        if (auto value = IniValue(text, kSection, key)) field = *value;
    };
    auto number = [&](std::string_view key, int& field) {
        if (auto value = IniValue(text, kSection, key)) field = IniInteger(*value).value_or(field);
    };
    auto flag = [&](std::string_view key, bool& field) {
        if (auto value = IniValue(text, kSection, key)) {
            // A nonzero integer means true; a word such as "yes" is no integer and keeps the
            // default.
            if (auto n = IniInteger(*value)) field = *n != 0;
        }
    };
    text_("ServerHost", config.ServerHost);
    number("ServerPort", config.ServerPort);
    number("ClientTimeOut", config.ClientTimeOut);
    flag("SysInited", config.SysInited);
    number("CodePage", config.CodePage);
    flag("SetClock", config.SetClock);
    text_("ZMount", config.ZMount);
    text_("YMount", config.YMount);
    number("CacheLimitMB", config.CacheLimitMB);
    return config;
}

ClientConfig LoadClientConfig(const fs::path& file) {
    return ParseClientConfig(ReadWholeFile(file));
}

ClientConfig LoadClientConfig() { return LoadClientConfig(ClientConfigPath()); }

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
    // One CRLF anywhere makes all lines of the result end in CRLF, and the last line gets a
    // terminator even if it had none.
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    const std::string eol = crlf ? "\r\n" : "\n";
    const std::string entry = std::string(key) + "=" + std::string(value);
    std::vector<std::string> out;
    bool inSection = false, sectionSeen = false, done = false;
    size_t insertAt = 0;  // after the section's last key line
    for (std::string_view line : Lines(text)) {
        if (auto sectionName = SectionOf(line)) {
            // Once the key has been written, later sections of the same name are copied unchanged.
            inSection = !done && AsciiEqualsIgnoreCase(*sectionName, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = out.size() + 1;
            }
        } else if (inSection && !done) {
            auto name = KeyOf(line);
            if (name && AsciiEqualsIgnoreCase(*name, key)) {
                out.push_back(entry);
                done = true;
                continue;
            }
            // Blank lines do not move the insertion point, so a new key lands before the gap that
            // precedes the next section. With "[Setup]", "ServerPort=1", "", "[X]", insertAt goes
            // from 1 to 2 and the entry becomes the third line.
            if (!Trim(line).empty()) insertAt = out.size() + 1;
        }
        out.emplace_back(line);
    }
    if (!done) {
        if (sectionSeen) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        } else {
            out.push_back("[" + std::string(section) + "]");
            out.push_back(entry);
        }
    }
    std::string result;
    for (const auto& line : out) result += line + eol;
    return result;
}

void SaveClientConfigValue(const fs::path& file, std::string_view key, std::string_view value) {
    std::error_code error;
    // The error code is tested, not the returned bool, which is also false when the folder already
    // exists.
    fs::create_directories(file.parent_path(), error);
    if (error) WriteFailed(file, error.value());
    const std::string text = SetIniValue(ReadWholeFile(file), kSection, key, value);
    // A new file beside the old, then a rename: a crash never leaves half a file.
    std::string temp = (file.parent_path() / ".setup.ini.XXXXXX").string();
    // mkstemp replaces the X's in `temp` itself, so the later unlink and rename use the real name.
    // The file sits in the target's folder because rename cannot cross file systems.
    const int fd = mkstemp(temp.data());
    if (fd < 0) WriteFailed(file, errno);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A signal before anything was written is no failure, so the write is tried again; a short
        // write continues from `written`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first because close and unlink may overwrite errno. EIO stands in when write
            // returned 0 without setting an error.
            const int saved = errno ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            WriteFailed(file, saved);
        }
        written += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    // close can report a write error that was delayed. In that case rename is not reached and the
    // old file stays as it was.
    if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        WriteFailed(file, saved);
    }
}

// Empty parts are kept: "a||b" gives "a", "" and "b", and an empty string gives one empty host, so
// the result has at least one element.
std::vector<std::string> SplitServerHosts(std::string_view serverHost) {
    std::vector<std::string> hosts;
    while (true) {
        const size_t bar = serverHost.find('|');
        hosts.emplace_back(serverHost.substr(0, bar));
        if (bar == std::string_view::npos) break;
        serverHost.remove_prefix(bar + 1);
    }
    return hosts;
}

}  // namespace zavu
