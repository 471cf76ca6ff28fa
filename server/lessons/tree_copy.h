// Copies a file or a folder with everything in it between open folders, as
// the lesson tools need it on a live server: each file is read from one
// open descriptor, so an upload that replaces it meanwhile (the server
// renames a finished temporary over it) leaves the copy wholly old or
// wholly new; nothing is locked or changed on the source side. Upload
// temporaries, links and special files are left out; no link is followed.
// Content is cloned (FICLONE) where the file system can, else copied in the
// kernel (copy_file_range), else read and written. Modes and change times
// are kept.
//
// Thread-safety: the functions keep no state; the folders must stay open.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zavu {

struct CopyStats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t leftOut = 0;     // links, devices, upload temporaries
    std::time_t latestChange = 0;  // newest change time of a copied file; 0 with none
};

struct CopyFailure {
    std::string path;  // below the copied entry ("" for the entry itself)
    int error = 0;     // errno
};

struct CopyOutcome {
    CopyStats stats;
    std::vector<CopyFailure> failures;  // a failed file leaves no part behind
    bool outOfSpace = false;            // stopped at a full disk or quota
    bool ok() const { return failures.empty(); }
};

// Copies `name` of the folder `fromDir` into `toDir` as `newName`, which
// must not exist yet. Keeps going past a file it cannot read; stops at the
// first full disk.
CopyOutcome CopyEntry(int fromDir, const std::string& name, int toDir, const std::string& newName);

// The names in an open folder without "." and ".."; `error` is 0 or errno.
std::vector<std::string> FolderNames(int dirFd, int& error);

// Removes `name` of `dir` with everything below it; never follows a link.
void RemoveEntry(int dir, const std::string& name);

// Whether errno `error` means the disk or the quota is full.
bool IsOutOfSpace(int error);

}  // namespace zavu
