// Packs a folder with all its files and subfolders into the ZIP archive
// beside it ("<folder>.zip"): every member deflate (already-compressed
// files as stored deflate blocks), UTF-8 names with "/" between folder
// levels, a folder's own files before its subfolders, no folder entries.
// The previous archive is replaced only when the new one is complete; a
// failed or cancelled pack leaves no partial archive behind.
// Thread-safety: PackFolder may run on any thread; `progress` is called on
// that thread. Packs of different folders may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace zavu {

struct PackProgress {
    uint64_t filesDone = 0;
    uint64_t filesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;  // sizes at listing time
    std::string member;       // the file being packed; empty when none is
};

struct PackResult {
    enum class Status { kDone, kFailed, kCancelled };
    Status status = Status::kFailed;
    std::filesystem::path archive;
    std::string message;  // for kFailed: what went wrong, naming the file
    uint64_t files = 0;

    bool ok() const { return status == Status::kDone; }
};

using PackProgressFn = std::function<void(const PackProgress&)>;

// "<folder>.zip" for an absolute, normalised `folder`; empty for "/".
std::filesystem::path ArchivePathFor(const std::filesystem::path& folder);

// Packs `folder` into ArchivePathFor(folder). Progress is reported when a
// file starts and ends and about every MiB in between. A stop request ends
// the pack at the next chunk with kCancelled.
PackResult PackFolder(const std::filesystem::path& folder, const PackProgressFn& progress = {},
                      std::stop_token stop = {});

// The status line while a file is packed and when packing is done.
std::string PackingStatusText(const std::string& member);
std::string PackDoneText(const std::filesystem::path& archive);

}  // namespace zavu
