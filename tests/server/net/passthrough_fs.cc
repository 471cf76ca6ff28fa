// Answers FUSE requests by making the matching system call on a backing folder, and keeps that
// folder mounted for as long as a PassthroughFs object lives. Path requests are resolved against
// one descriptor of the folder, which travels as FUSE's private data. Create and Open put a
// descriptor in fi->fh; Read, Write, Fsync and Release work on it, while calls such as GetAttr and
// Truncate use it when given and the path otherwise. A counter of open folders, raised and lowered
// by requests, tells the destructor when to let the unmount go ahead.
#define FUSE_USE_VERSION 31
#include "passthrough_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace zavu::test {
namespace {

int Base() { return static_cast<net::UniqueFd*>(fuse_get_context()->private_data)->get(); }
// FUSE paths start with a slash, and the *at calls ignore their folder descriptor for an absolute
// path. So "/a/b" becomes "a/b", and the mount's root "/" becomes ".", since an empty path would
// fail.
const char* Rel(const char* path) { return path[1] ? path + 1 : "."; }
// FUSE expects a negated errno, so this must run straight after the system call, before another
// call can overwrite errno.
int Result(int r) { return r < 0 ? -errno : 0; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi) return Result(::fstat(static_cast<int>(fi->fh), st));
    return Result(::fstatat(Base(), Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    // Opens the folder anew for each listing, as OpenDir stores no handle, and ignores the offset:
    // the fill calls pass 0, which hands over the whole listing in one go.
    int fd = ::openat(Base(), Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // On success the DIR owns fd and closedir closes it; only on failure is fd still ours to
    // close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return -ENOMEM;
    }
    while (dirent* e = ::readdir(dir)) fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(dir);
    return 0;
}

int MkDir(const char* path, mode_t mode) { return Result(::mkdirat(Base(), Rel(path), mode)); }
int Unlink(const char* path) { return Result(::unlinkat(Base(), Rel(path), 0)); }
int RmDir(const char* path) { return Result(::unlinkat(Base(), Rel(path), AT_REMOVEDIR)); }
int Rename(const char* from, const char* to, unsigned flags) {
    return Result(::renameat2(Base(), Rel(from), Base(), Rel(to), flags));
}
int Link(const char* from, const char* to) {
    return Result(::linkat(Base(), Rel(from), Base(), Rel(to), 0));
}
int Symlink(const char* target, const char* path) {
    return Result(::symlinkat(target, Base(), Rel(path)));
}
int ReadLink(const char* path, char* buf, size_t size) {
    // readlinkat writes no terminator, so one byte is held back for it: with size 10, at most 9
    // bytes of the target are kept.
    ssize_t n = ::readlinkat(Base(), Rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}
int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi) return Result(::fchmod(static_cast<int>(fi->fh), mode));
    return Result(::fchmodat(Base(), Rel(path), mode, 0));
}
int ChOwn(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi) return Result(::ftruncate(static_cast<int>(fi->fh), size));
    int fd = ::openat(Base(), Rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // The result is taken before close, which could change errno.
    int r = Result(::ftruncate(fd, size));
    ::close(fd);
    return r;
}
int UTimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (fi) return Result(::futimens(static_cast<int>(fi->fh), tv));
    return Result(::utimensat(Base(), Rel(path), tv, AT_SYMLINK_NOFOLLOW));
}
int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    int fd = ::openat(Base(), Rel(path), fi->flags | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int Open(const char* path, fuse_file_info* fi) {
    int fd = ::openat(Base(), Rel(path), fi->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int Read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
    // The offset comes with each request, so requests sharing a descriptor do not disturb a common
    // file position.
    ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}
int Write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
    ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}
int Release(const char*, fuse_file_info* fi) { return Result(::close(static_cast<int>(fi->fh))); }
int Fsync(const char*, int, fuse_file_info* fi) {
    return Result(::fsync(static_cast<int>(fi->fh)));
}
int StatFs(const char*, struct statvfs* st) { return Result(::fstatvfs(Base(), st)); }

// The library keeps a handle of its own per open folder until RELEASEDIR,
// which the kernel sends after a program closed the folder (or ended).
// One test mount at a time: the count of those still open.
std::atomic<int> gOpenFolders{0};
int OpenDir(const char*, fuse_file_info*) {
    ++gOpenFolders;
    return 0;
}
int ReleaseDir(const char*, fuse_file_info*) {
    --gOpenFolders;
    return 0;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
    // Every call reaches the backing folder: what the test sees there is
    // what the server did.
    cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    // What init returns becomes the private data of later requests, so the pointer must be passed
    // on for Base to find the folder.
    return fuse_get_context()->private_data;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.opendir = OpenDir;
    ops.releasedir = ReleaseDir;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.symlink = Symlink;
    ops.readlink = ReadLink;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.statfs = StatFs;
    return ops;
}

net::UniqueFd OpenFolder(const std::string& path) {
    net::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open " + path);
    return fd;
}

}  // namespace

// backing_ is opened first, so a missing folder throws before anything is mounted; the mount keeps
// the address of backing_, not a copy.
PassthroughFs::PassthroughFs(const std::string& backing, const std::string& mountPoint)
    : backing_(OpenFolder(backing)),
      mount_("zavu-passthrough", Operations(), &backing_, mountPoint) {}

// A server ended just before may still have folders open: their release
// reaches the mount a moment later, and an unmount before it would leave
// the library's handles unfreed.
PassthroughFs::~PassthroughFs() {
    // Waits at most 500 times 10 ms, about 5 s, then goes on regardless. The members are destroyed
    // only after this body, so the mount can still take releases meanwhile.
    for (int i = 0; i < 500 && gOpenFolders.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace zavu::test
