/*
 * Walks a folder tree recursively and builds one flat list of files with their archive names. Each
 * level reads its directory completely, sorts the names, appends its files and only then descends,
 * so output order does not depend on the file system. The first error stops the whole walk, and
 * the entries gathered so far are dropped.
 */
#include "server/console/core/pack_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace zavu {

namespace fs = std::filesystem;

namespace {

// Fills `out` with the entries of `folder` whose member names start with
// `prefix`; returns an error message or an empty string.
std::string ListInto(const fs::path& folder, const std::string& prefix,
                     std::vector<PackEntry>& out) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    std::vector<std::string> files, folders;
    // A failed open or increment sets error and ends the loop, so the check below it covers both.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!IsValidUtf8(name)) {
            return "File name is not valid UTF-8: \"" + it->path().string() + "\"";
        }
        struct stat st {};
        if (lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        // lstat above saw the link itself; stat follows it. A dangling link leaves linkOk false
        // and is listed as a file.
        struct stat target {};
        const bool linkOk = stat(it->path().c_str(), &target) == 0;
        if (S_ISLNK(st.st_mode) && linkOk && S_ISDIR(target.st_mode)) continue;
        // Anything else is a file; one that cannot be read fails when packed.
        files.push_back(name);
    }
    if (error) {
        return "Cannot open folder \"" + folder.string() + "\". " + error.message();
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : files) {
        PackEntry entry{folder / name, prefix + name, 0};
        struct stat st {};
        if (stat(entry.file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            entry.size = static_cast<uint64_t>(st.st_size);
        }
        out.push_back(std::move(entry));
    }
    for (const std::string& name : folders) {
        // The prefix grows by one level per call: "a/" for folder a, then "a/b/" for its subfolder
        // b, giving members such as "a/b/c.txt".
        std::string failed = ListInto(folder / name, prefix + name + "/", out);
        if (!failed.empty()) return failed;
    }
    return {};
}

}  // namespace

std::variant<std::vector<PackEntry>, std::string> ListFolderForPacking(const fs::path& folder) {
    std::vector<PackEntry> entries;
    std::string failed = ListInto(folder, "", entries);
    if (!failed.empty()) return failed;
    return entries;
}

}  // namespace zavu
