// Putting a kept version back into a student's folder without overwriting
// anything: when the path is taken, the first free "NAME (2)", "NAME (3)"...
// (for a file, before its extension); missing folders are made again.
// Thread-safe: stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/versions/version_store.h"

namespace zavu {

// "a.txt", 2 -> "a (2).txt"; "notes", 3 -> "notes (3)"; ".bashrc" -> ".bashrc (2)".
std::string NumberedName(const std::string& name, int number);

// The newest version of `path` ("/" separated) at or before `atOrBefore`
// (seconds since 1970; nullopt: the newest of all). `versions` oldest first.
std::optional<Version> PickVersion(const std::vector<Version>& versions, const std::string& path,
                                   std::optional<std::int64_t> atOrBefore);

// Writes the version's content at `path` below `studentFolder` (a local
// folder), or at a free name beside it. The path written ("/" separated),
// or nullopt with errno set: a path that leads out of the folder through a
// link, a folder in the way, no content, a write error.
std::optional<std::string> RestoreVersion(const VersionStore& store, const Owner& owner,
                                          const Version& version, const std::string& studentFolder,
                                          const std::string& path);

// The newest version of each file below `folder` ("/" separated) at or
// before `atOrBefore` (nullopt: the newest of all), by path. `versions`
// oldest first.
std::vector<Version> PickFolderVersions(const std::vector<Version>& versions,
                                        const std::string& folder,
                                        std::optional<std::int64_t> atOrBefore);

struct FolderRestore {
    std::string folder;               // the folder written, "/" separated
    std::vector<std::string> failed;  // paths whose version could not be written
};

// Writes `picked` (versions of files below `folder`) into a new folder:
// `folder`, or `asName` beside it, or the first free "NAME (2)"... of
// that; nothing there is overwritten. nullopt with errno set when the
// folder could not be made.
std::optional<FolderRestore> RestoreFolder(const VersionStore& store, const Owner& owner,
                                           const std::vector<Version>& picked,
                                           const std::string& studentFolder,
                                           const std::string& folder,
                                           const std::optional<std::string>& asName = {});

// "/"-separated parts with "." and empty parts dropped; nullopt for "..".
std::optional<std::vector<std::string>> SplitRelativePath(const std::string& path);

}  // namespace zavu
