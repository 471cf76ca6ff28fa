/*
 * Formats a DesktopEntry as text and puts it on disk. Command arguments pass two layers: each is
 * quoted for Exec, then the joined line is escaped like the other values. The text is complete
 * before a temporary file is made, and the target changes only in the final rename, so readers see
 * the old content or the new.
 */
#include "platform/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zavu::platform {

namespace fs = std::filesystem;

std::string EscapeDesktopValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // Stays true until the first non-blank, so "  a b" becomes "\s\sa b" with the inner blank
    // kept.
    bool leading = true;
    for (char c : value) {
        if (c != ' ') leading = false;
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            // Readers strip leading blanks, so they must be written as \s.
            case ' ':
                out += leading ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string QuoteExecArgument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        // One backslash becomes two here and four in the file, once EscapeDesktopValue has doubled
        // both.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string FormatDesktopEntry(const DesktopEntry& entry) {
    std::string exec;
    for (const std::string& argument : entry.command) {
        // An empty argument still adds two quotes, so exec is empty only before the first one.
        if (!exec.empty()) exec += ' ';
        exec += QuoteExecArgument(argument);
    }
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + EscapeDesktopValue(entry.name) + "\n";
    // A comment equal to the name adds nothing and validators warn about it.
    if (!entry.comment.empty() && entry.comment != entry.name) {
        text += "Comment=" + EscapeDesktopValue(entry.comment) + "\n";
    }
    text += "Exec=" + EscapeDesktopValue(exec) + "\n";
    if (!entry.workingDir.empty()) text += "Path=" + EscapeDesktopValue(entry.workingDir) + "\n";
    if (!entry.icon.empty()) text += "Icon=" + EscapeDesktopValue(entry.icon) + "\n";
    text += "Terminal=false\n";
    return text;
}

std::error_code WriteDesktopEntry(const fs::path& file, const DesktopEntry& entry, mode_t mode) {
    const std::string text = FormatDesktopEntry(entry);
    // mkostemp fills in the X characters in place, so temp then holds the real name for rename and
    // unlink. Sharing the folder matters because rename cannot cross file systems.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code error;
    size_t done = 0;
    while (done < text.size() && !error) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write leaves done unchanged and is retried; a short one resumes after the
        // bytes already written.
        if (n < 0 && errno != EINTR) error.assign(errno, std::generic_category());
        if (n > 0) done += static_cast<size_t>(n);
    }
    // mkostemp creates the file with mode 0600, so the wanted mode is set before the rename makes
    // it visible.
    if (!error && fchmod(fd, mode) != 0) error.assign(errno, std::generic_category());
    // Closes after a failure too, but keeps the earlier error.
    if (close(fd) != 0 && !error) error.assign(errno, std::generic_category());
    if (!error && rename(temp.c_str(), file.c_str()) != 0) {
        error.assign(errno, std::generic_category());
    }
    if (error) unlink(temp.c_str());
    return error;
}

bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as a control
        // character without the cast.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace zavu::platform
