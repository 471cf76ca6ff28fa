/*
 * Puts kept versions back below a student's folder under names that are still free. A path is
 * split into checked parts, its parent folders are opened one descriptor after another, and the
 * last name is created relative to the final descriptor. RestoreFolder first claims a new folder
 * and then sends each picked version through RestoreVersion. The two Pick functions only choose
 * from a list and depend on its order, oldest first.
 */
#include "server/versions/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "server/db/folder_name.h"

namespace zavu {
namespace {

// The highest number tried for a taken name. It bounds both search loops, which then give up with
// EEXIST.
constexpr int kMostNumbers = 10000;

// O_NOFOLLOW guards only the last component, so `name` must be a single part: with "a/b" a link at
// "a" would still be followed. A link or a plain file at `name` gives an empty descriptor.
net::UniqueFd OpenFolderBelow(int dirFd, const std::string& name) {
    return net::UniqueFd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder that holds the last of `parts` below `studentFolder`, missing
// folders made; each opened without following a link, so none leads out.
net::UniqueFd OpenParentMaking(const std::string& studentFolder,
                               const std::vector<std::string>& parts) {
    ::mkdir(studentFolder.c_str(), 0777);
    // The results of mkdir and mkdirat are ignored: the folder usually exists already, and a real
    // failure shows when it is opened. The student's folder itself may be a link; only the parts
    // below it may not.
    net::UniqueFd folder(::open(studentFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The last part is left to the caller: "a/b/c.txt" opens "a", then "b". A single part skips
    // the loop and yields the student's folder.
    for (std::size_t i = 0; folder && i + 1 < parts.size(); ++i) {
        ::mkdirat(folder.get(), parts[i].c_str(), 0777);
        // The next folder is opened through the old descriptor before the assignment replaces it.
        // A failed open leaves `folder` empty, which ends the loop.
        folder = OpenFolderBelow(folder.get(), parts[i]);
    }
    return folder;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

}  // namespace

std::string NumberedName(const std::string& name, int number) {
    const std::string mark = " (" + std::to_string(number) + ")";
    // Only the last dot counts, so "a.tar.gz" with 2 becomes "a.tar (2).gz". `name` must be a bare
    // name: in "v1.0/notes" the folder's dot would be taken for the extension's.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

std::optional<Version> PickVersion(const std::vector<Version>& versions, const std::string& path,
                                   std::optional<std::int64_t> atOrBefore) {
    // A later match replaces an earlier one, so the order of the list decides, not a comparison of
    // times. With times 10, 20 and 30 and a limit of 25, the version of 20 is returned.
    std::optional<Version> found;
    for (const auto& v : versions)
        if (v.path == path && (!atOrBefore || v.time <= *atOrBefore)) found = v;
    return found;
}

std::optional<std::vector<std::string>> SplitRelativePath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes size() so that the last part is handled too; `start` then becomes size()
    // + 1 and the loop ends. "/a//b/./c" gives a, b, c, and an empty path gives an empty list,
    // which the restore functions refuse themselves.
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
    // Opened before any folder is made, so a version without content leaves no empty folders
    // behind.
    auto content = store.OpenContent(owner, version);
    if (!content) return std::nullopt;
    net::UniqueFd folder = OpenParentMaking(studentFolder, *parts);
    if (!folder) return std::nullopt;
    const std::string& name = parts->back();
    for (int number = 1; number <= kMostNumbers; ++number) {
        std::string candidate = number == 1 ? name : NumberedName(name, number);
        // O_EXCL: a name taken in the meantime is never overwritten.
        net::UniqueFd out(::openat(folder.get(), candidate.c_str(),
                                   O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Only a taken name is worth another number; any other error would meet the next candidate
        // as well.
        if (!out && errno == EEXIST) continue;
        if (!out) return std::nullopt;
        // fsync brings out write errors that the system reports late, while the incomplete file
        // can still be removed.
        if (!CopyContent(content.get(), out.get()) || ::fsync(out.get()) != 0) {
            // unlinkat may change errno, and the caller needs the error of the failed write.
            int error = errno;
            ::unlinkat(folder.get(), candidate.c_str(), 0);
            errno = error;
            return std::nullopt;
        }
        parts->back() = candidate;
        return Joined(*parts);
    }
    errno = EEXIST;
    return std::nullopt;
}

std::vector<Version> PickFolderVersions(const std::vector<Version>& versions,
                                        const std::string& folder,
                                        std::optional<std::int64_t> atOrBefore) {
    std::map<std::string, Version> newest;
    // The slash keeps "docs2/a.txt" out of a restore of "docs". `folder` must come without a
    // trailing slash, or the prefix would end in two.
    const std::string prefix = folder + "/";
    for (const auto& v : versions)
        if (v.path.starts_with(prefix) && (!atOrBefore || v.time <= *atOrBefore))
            newest[v.path] = v;
    std::vector<Version> picked;
    for (auto& [path, v] : newest) picked.push_back(std::move(v));
    return picked;
}

std::optional<FolderRestore> RestoreFolder(const VersionStore& store, const Owner& owner,
                                           const std::vector<Version>& picked,
                                           const std::string& studentFolder,
                                           const std::string& folder,
                                           const std::optional<std::string>& asName) {
    auto parts = SplitRelativePath(folder);
    if (!parts || parts->empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    net::UniqueFd parent = OpenParentMaking(studentFolder, *parts);
    if (!parent) return std::nullopt;
    const std::string name = asName.value_or(parts->back());
    // A folder of our own, made here: nothing the student has is written into.
    int number = 1;
    for (; number <= kMostNumbers; ++number) {
        // The number goes at the very end, unlike in NumberedName, because a dot in a folder's
        // name starts no extension: "v1.2" becomes "v1.2 (2)".
        const std::string candidate =
            number == 1 ? name : name + " (" + std::to_string(number) + ")";
        // mkdirat tests and claims the name in one step, and it also fails with EEXIST when a file
        // or a link has the name.
        if (::mkdirat(parent.get(), candidate.c_str(), 0777) == 0) {
            parts->back() = candidate;
            break;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    if (number > kMostNumbers) {
        errno = EEXIST;
        return std::nullopt;
    }
    FolderRestore done{Joined(*parts), {}};
    for (const Version& v : picked) {
        // Every picked path must start with `folder` and a slash, as PickFolderVersions ensures.
        // For "docs/a/b.txt" and "docs" this leaves "a/b.txt". A version that fails is noted and
        // the others are still written.
        const std::string below = v.path.substr(folder.size() + 1);
        if (!RestoreVersion(store, owner, v, studentFolder, done.folder + "/" + below))
            done.failed.push_back(v.path);
    }
    return done;
}

}  // namespace zavu
