/*
 * Writes the content of a stream to a new file under the unsent folder, at the place its drive
 * path names. SaveUnsentCopy turns the backslash path into a relative one, has MakePrivateFolder
 * create or restrict the folders on the way down, then takes the first free file name and copies
 * the bytes in blocks. An empty result means that some step failed.
 */
#include "client/vfs/unsent_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace zavu {

bool MakePrivateFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        return !ec;
    }
    // The recursion ends here, at the root or at a relative name with no parent. Missing ancestors
    // are made top down; an existing one keeps its mode.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
    if (!std::filesystem::exists(dir.parent_path(), ec) && !MakePrivateFolder(dir.parent_path()))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::filesystem::path SaveUnsentCopy(const std::filesystem::path& unsentDir,
                                     std::string_view drivePath, ByteStream& content) {
    std::filesystem::path relative;
    // Starts at 1 to skip the leading backslash: \docs\a.txt gives docs, then a.txt.
    for (std::size_t start = 1; start <= drivePath.size();) {
        std::size_t end = drivePath.find('\\', start);
        if (end == std::string_view::npos) end = drivePath.size();
        const std::string_view part = drivePath.substr(start, end - start);
        if (part == "." || part == "..") return {};  // never outside the unsent folder
        if (!part.empty()) relative /= std::string(part);
        start = end + 1;
    }
    if (relative.empty()) return {};
    std::filesystem::path target = unsentDir / relative;
    if (!MakePrivateFolder(unsentDir)) return {};
    // Below the private root, each folder of the drive path is private too.
    std::filesystem::path folder = unsentDir;
    // One call per folder, because MakePrivateFolder resets the mode of an existing folder only
    // when that folder is its argument.
    for (const auto& part : relative.parent_path()) {
        folder /= part;
        if (!MakePrivateFolder(folder)) return {};
    }
    const std::string stem = target.stem().string();
    const std::string ext = target.extension().string();
    std::unique_ptr<FileStream> out;
    for (int n = 1; n < 1000 && !out; ++n) {
        // O_EXCL makes test and creation one step, so two callers cannot share a file. With a.txt
        // taken, the second round tries a (1).txt, the third a (2).txt.
        out = FileStream::Open(target.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (!out && errno == EEXIST) {
            target = target.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
        } else if (!out) {
            return {};
        }
    }
    if (!out) return {};
    std::vector<char> buffer(64 * 1024);
    if (!content.Seek(0)) return {};
    while (true) {
        ssize_t count = content.Read(buffer.data(), buffer.size());
        if (count < 0) return {};
        if (count == 0) break;
        if (!out->Write(buffer.data(), static_cast<std::size_t>(count))) return {};
    }
    return target;
}

}  // namespace zavu
