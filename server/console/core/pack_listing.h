// The files that packing a folder puts into its archive, in archive order:
// a folder's own files first (by name), then each subfolder's contents
// (by name), depth first. Folders get no entries of their own.
// Thread-safety: stateless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace zavu {

struct PackEntry {
    std::filesystem::path file;  // full path on disk
    std::string member;          // name in the archive, "/" between folder levels
    uint64_t size = 0;           // at listing time; 0 when it could not be read
};

// The entries under `folder`, or a message naming what could not be listed.
// Symbolic links to files count as files; links to folders are not followed
// (a link back up the tree would never end). A name that is not valid UTF-8
// cannot be stored under the UTF-8 flag and fails the listing.
std::variant<std::vector<PackEntry>, std::string> ListFolderForPacking(
    const std::filesystem::path& folder);

}  // namespace zavu
