// The folders the drives are mounted on: names made from server texts, the
// mount table of /proc/self/mountinfo, leftovers of a crashed run detached,
// folders created for the mount and removed again.
//
// Thread-safety: stateless functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavu {

// The file-system type our mounts show in the mount table.
inline constexpr std::string_view kZavuFsType = "fuse.zavudisk";

// A text from the server as one folder name: "/" becomes "_", control
// characters and leading dots go, at most 255 bytes (whole characters).
// Empty when nothing is left.
std::string SafeFolderName(std::string_view text);

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// The entries of a mountinfo text, in order (later entries lie on top).
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The topmost mount on exactly that folder, if any.
std::optional<MountEntry> FindMount(const std::vector<MountEntry>& table,
                                    const std::filesystem::path& folder);

// The folder in the form the mount table names it: its parent resolved,
// the last name kept (a dead mount cannot be resolved itself).
std::filesystem::path MountTablePath(const std::filesystem::path& folder);

// True when a FUSE mount on the folder has lost its session (ENOTCONN).
bool IsDeadMount(const std::filesystem::path& folder);

// Makes `folder` ready to be mounted on. A dead mount of ours (ENOTCONN) is
// detached; a live mount of any kind makes it busy. A missing folder is
// created (`created` tells). False with a one-line reason otherwise.
bool PrepareMountPoint(const std::filesystem::path& folder, bool& created, std::string& error);

// Detaches every dead mount of ours (ENOTCONN) in the mount table, as left
// by runs that crashed; returns their folders.
std::vector<std::filesystem::path> DetachDeadMounts();

// Removes a folder that PrepareMountPoint created, when it is empty.
void RemoveMountPoint(const std::filesystem::path& folder, bool created);

}  // namespace zavu
