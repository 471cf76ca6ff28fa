/*
 * Translates errno values to the tree's codes and back. A code that ErrnoToCode() picks by name
 * needs a case in CodeToErrno() giving the same errno, or a cache failure would change on its way
 * to FUSE.
 */
#include "client/vfs/status.h"

#include <cerrno>

namespace zavu {
std::uint32_t ErrnoToCode(int err) {
    // Where a Windows code says exactly the same, the Windows-style calls
    // get it; every other errno travels as itself.
    switch (err) {
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EACCES:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;  // the cache folder itself is missing
        default:
            // Only 16 bits are read back, so a value outside 1 to 0xFFFF becomes EIO. An errno of
            // 24 travels as 0x20000018.
            if (err <= 0 || err > 0xFFFF) err = EIO;
            return kErrnoCodeBit | static_cast<std::uint32_t>(err);
    }
}

int CodeToErrno(std::uint32_t code) {
    // Tested before the switch, where a packed errno would match no case and end as EIO;
    // 0x20000018 gives -24.
    if ((code & kErrnoCodeBit) != 0) return -static_cast<int>(code & 0xFFFF);
    switch (code) {
        case ERROR_SUCCESS:
        case ERROR_HANDLE_EOF:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return -ENOENT;
        case ERROR_ACCESS_DENIED:
            return -EACCES;
        case ERROR_INVALID_HANDLE:
            return -EBADF;
        case ERROR_SHARING_VIOLATION:
            return -EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return -EEXIST;
        case ERROR_WRITE_PROTECT:
            return -EROFS;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
            return -EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return -ENAMETOOLONG;
        case ERROR_DISK_FULL:
            return -ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return -EFBIG;
        case ERROR_DISK_QUOTA_EXCEEDED:
            return -EDQUOT;
        case ERROR_DIR_NOT_EMPTY:
            return -ENOTEMPTY;
        case ERROR_DIRECTORY:
            return -ENOTDIR;
        case ERROR_DIRECTORY_NOT_SUPPORTED:
            return -EISDIR;
        default:  // network and cache failures
            return -EIO;
    }
}

}  // namespace zavu
