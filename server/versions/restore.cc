#include "server/versions/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/db/folder_name.h"

namespace zavu {
namespace {

constexpr int kMostNumbers = 10000;

net::UniqueFd OpenFolderBelow(int dirFd, const std::string& name) {
    return net::UniqueFd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::string NumberedName(const std::string& name, int number) {
    const std::string mark = " (" + std::to_string(number) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

std::optional<Version> PickVersion(const std::vector<Version>& versions, const std::string& path,
                                   std::optional<std::int64_t> atOrBefore) {
    std::optional<Version> found;
    for (const auto& v : versions)
        if (v.path == path && (!atOrBefore || v.time <= *atOrBefore)) found = v;
    return found;
}

std::optional<std::vector<std::string>> SplitRelativePath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> RestoreVersion(const VersionStore& store, const Owner& owner,
                                          const Version& version, const std::string& studentFolder,
                                          const std::string& path) {
    auto parts = SplitRelativePath(path);
    if (!parts || parts->empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    auto content = store.OpenContent(owner, version);
    if (!content) return std::nullopt;
    ::mkdir(studentFolder.c_str(), 0777);
    net::UniqueFd folder(::open(studentFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each folder opened without following a link: none leads out.
    for (std::size_t i = 0; folder && i + 1 < parts->size(); ++i) {
        ::mkdirat(folder.get(), (*parts)[i].c_str(), 0777);
        folder = OpenFolderBelow(folder.get(), (*parts)[i]);
    }
    if (!folder) return std::nullopt;
    const std::string& name = parts->back();
    for (int number = 1; number <= kMostNumbers; ++number) {
        std::string candidate = number == 1 ? name : NumberedName(name, number);
        // O_EXCL: a name taken in the meantime is never overwritten.
        net::UniqueFd out(::openat(folder.get(), candidate.c_str(),
                                   O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out && errno == EEXIST) continue;
        if (!out) return std::nullopt;
        if (!CopyContent(content.get(), out.get()) || ::fsync(out.get()) != 0) {
            int error = errno;
            ::unlinkat(folder.get(), candidate.c_str(), 0);
            errno = error;
            return std::nullopt;
        }
        parts->back() = candidate;
        std::string written;
        for (const auto& part : *parts) written += (written.empty() ? "" : "/") + part;
        return written;
    }
    errno = EEXIST;
    return std::nullopt;
}

}  // namespace zavu
