// The drive operations: the FUSE callbacks of one drive. Each turns the
// kernel's request into one or more Drive calls for the drive's disk and
// hands back the result; no tree logic lives here.
//
// Thread-safety: the callbacks run on the session's workers, many at once,
// for both drives; they keep no state beyond an open's handle in
// fuse_file_info::fh and the options record, which they only read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "client/mount/fuse_drive.h"
#include "client/mount/hidden_files.h"
#include "client/vfs/drive.h"

namespace zavu {

// The options record of one drive: the session's private data, reaching
// every operation. Filled by ZavudiskMain; constant while mounted.
struct DriveOptions {
    DriveOptions(TFileSystem& files, int index) : drive(files, index) {}
    Drive drive;  // the disk of rootIndex: everything the operations reach
    int rootIndex = 0;
    std::string rootDirectory;  // unused on Linux, kept as given
    std::string mountPoint;
    std::string volumeName;
    bool writeProtect = false;
    std::filesystem::path cacheDir;  // statfs reports its file system's space
    uid_t uid = 0;                   // the mounting user owns every entry
    gid_t gid = 0;
    HiddenFiles hidden;  // open files deleted or replaced, under the library's names
};

// The operations table, filled once.
const fuse_operations& DriveOperations();

// The creation disposition of open flags: O_CREAT|O_EXCL CREATE_NEW,
// O_CREAT|O_TRUNC CREATE_ALWAYS, O_CREAT OPEN_ALWAYS, O_TRUNC
// TRUNCATE_EXISTING, otherwise OPEN_EXISTING.
std::uint32_t CreationDisposition(int flags);

// The stat of a tree entry as the drive shows it.
void FillStat(const NodeAttr& attr, bool writeProtect, uid_t uid, gid_t gid, struct stat& st);

}  // namespace zavu
