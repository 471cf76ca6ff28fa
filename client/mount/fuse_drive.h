// The small interface the drives use of libfuse3, in the shape the Windows
// library offered: mount a folder and serve it in one blocking call per
// drive (FuseMain), end that call by the folder's path (FuseUnmount), keep
// an open's tree handle in fuse_file_info::fh (OpenHandleOf).
//
// Thread-safety: FuseMain runs on the drive's own thread and serves on a
// fixed set of worker threads it starts; FuseUnmount may be called from any
// thread.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse3/fuse.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/vfs/drive.h"

namespace zavu {

struct FuseMountOptions {
    std::string mountPoint;  // an absolute folder
    std::string fsName;      // shown as the mount's source: the volume label
    std::string subtype = "zavudisk";
    bool readOnly = false;  // write protection: the kernel refuses every change
    int threads = 8;        // a slow server call must not hold up other requests
};

// Called once by FuseMain: 0 when the mount is in place, otherwise a
// negative errno and a one-line reason (FuseMain then returns at once).
using MountedCallback = std::function<void(int error, const std::string& message)>;

// Mounts and serves until the folder is unmounted (FuseUnmount, or from
// outside). Returns 0 after serving, or the negative errno of a failed mount.
int FuseMain(const FuseMountOptions& options, const fuse_operations& operations, void* privateData,
             const MountedCallback& mounted);

// Makes the FuseMain serving `mountPoint` return: unmounts the folder,
// detaching it when busy, and ends the session if the kernel keeps it alive
// for longer than `graceMs`. A folder no FuseMain of this process serves is
// detached lazily. False when nothing could be unmounted.
bool FuseUnmount(const std::string& mountPoint, int graceMs = 3000);

// Lazily detaches whatever is mounted on the folder (root: umount2,
// otherwise fusermount3 -u -z). False when that failed.
bool DetachMount(const std::string& mountPoint);

// fuse_file_info::fh of an open: the tree's open handle, and whether the
// open may write (a flush request does not say). Everything else an open
// keeps lives in the tree's one open table (TFileSystem).
inline constexpr std::uint64_t kWritableOpen = std::uint64_t{1} << 32;

inline std::uint32_t OpenHandleOf(const fuse_file_info* fi) {
    return static_cast<std::uint32_t>(fi->fh);
}
inline bool OpenedForWriting(const fuse_file_info* fi) { return (fi->fh & kWritableOpen) != 0; }
inline void SetOpenHandle(fuse_file_info* fi, std::uint32_t handle, bool writable) {
    fi->fh = handle | (writable ? kWritableOpen : 0);
}

// "a,b\c" as one value of a -o option list: "," and "\" escaped.
std::string EscapeFuseOption(const std::string& value);

}  // namespace zavu
