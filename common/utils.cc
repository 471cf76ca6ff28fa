/*
 * Splitting copies the pieces into strings of their own, so the results do not depend on the
 * lifetime of the text. The program folder is looked up once, on first use, and kept until the
 * process ends.
 */
#include "common/utils.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/net/socket_io.h"

namespace zavu {

void SplitAt(std::string_view text, char separator, std::string& before, std::string& after) {
    auto pos = text.find(separator);
    if (pos == std::string_view::npos) {
        before.assign(text);
        after.clear();
        return;
    }
    // text must not view into before, which is overwritten here while text is still to be read for
    // after.
    before.assign(text.substr(0, pos));
    after.assign(text.substr(pos + 1));
}

std::pair<std::string, std::string> SplitAt(std::string_view text, char separator) {
    std::pair<std::string, std::string> parts;
    SplitAt(text, separator, parts.first, parts.second);
    return parts;
}

std::string TextBefore(std::string_view text, char separator) {
    return std::string(text.substr(0, text.find(separator)));
}

const std::string& AppDir() {
    static const std::string dir = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // If the link cannot be read, the result is "./", the current directory.
        std::string folder = ec ? std::string(".") : exe.parent_path().string();
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    }();
    return dir;
}

bool WriteRawBytes(int fd, const void* data, std::size_t count) {
    return net::WriteAll(fd, data, count);
}

}  // namespace zavu
