#include "client/mount/drive_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/wire/find_data.h"

namespace zavu {
namespace {

DriveOptions& Options() { return *static_cast<DriveOptions*>(fuse_get_context()->private_data); }

Drive& TheDrive() { return Options().drive; }

std::uint32_t Handle(const fuse_file_info* fi) { return OpenHandleOf(fi); }

void FillEntryStat(const NodeAttr& attr, struct stat& st) {
    const DriveOptions& options = Options();
    FillStat(attr, options.writeProtect, options.uid, options.gid, st);
}

int Result(std::int64_t count) { return static_cast<int>(count); }

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    // Others change the server too: folders are listed again after a few
    // seconds (TFileInfo::kRelistAfter), so the kernel keeps names and
    // attributes only briefly; a close also sets the write time without the
    // kernel seeing it.
    cfg->entry_timeout = 1;
    cfg->negative_timeout = 1;
    cfg->attr_timeout = 1;
    cfg->use_ino = 0;
    // An open file deleted or replaced lives on under a hidden name that
    // only this mount knows (HiddenFiles); handle operations carry no path
    // and reach the node by its handle alone.
    cfg->hard_remove = 0;
    cfg->nullpath_ok = 1;
    // Listings hand the attributes over with the names, at every readdir.
    conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    // A file whose size or time changed on the server (seen at a new
    // listing) loses its cached pages, so the next read gets the new bytes.
    conn->want |= FUSE_CAP_AUTO_INVAL_DATA;
    return fuse_get_context()->private_data;
}

constexpr mode_t kDefaultFileMode = 0644;

std::string_view LastName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// A read in the tree may find an entry spelled otherwise when none is
// spelled exactly; the kernel keeps one inode (and its cached pages) per
// spelling: every entry is shown under its own spelling only, or "A.TXT"
// would cache a second, stale copy of a.txt. Changes name exact entries in
// the tree itself, so "A.TXT" can then be made beside a.txt, as on the
// server.
bool SpelledAsIs(std::string_view path, const std::string& spelling) {
    return path == "/" || LastName(path) == spelling;
}

// A file deleted while open, under the name the library hides it by.
std::optional<std::uint32_t> HiddenHandle(const char* path) {
    return path != nullptr ? Options().hidden.Find(path) : std::nullopt;
}

int Getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    std::optional<std::uint32_t> handle =
        fi != nullptr ? std::optional<std::uint32_t>(Handle(fi)) : HiddenHandle(path);
    if (handle) {
        NodeAttr attr;
        if (int err = TheDrive().Stat(*handle, attr)) return err;
        FillEntryStat(attr, *st);
        return 0;
    }
    if (path == nullptr) return -EBADF;
    DirEntry entry;
    if (int err = TheDrive().LookUp(path, entry)) return err;
    if (!SpelledAsIs(path, entry.name)) return -ENOENT;
    FillEntryStat(entry.attr, *st);
    return 0;
}

int OpenAs(const char* path, fuse_file_info* fi, std::uint32_t disposition) {
    const bool writable = (fi->flags & O_ACCMODE) != O_RDONLY;
    // A file made here, or emptied by the open, is a change the server must
    // get even when nothing is written.
    OpenResult opened = TheDrive().Open(
        path, disposition, writable ? OpenAccess::kWrite : OpenAccess::kRead, MadeFile::kChange);
    if (opened.error != 0) return opened.error;
    if (opened.isDir) {
        TheDrive().Release(opened.handle);
        return -EISDIR;
    }
    SetOpenHandle(fi, opened.handle, writable);
    fi->keep_cache = 1;
    // A write-only handle (a copy, a save) goes straight to the cache file:
    // a second copy in the kernel's page cache would cost time and memory,
    // and such a handle can never be mapped. The kernel drops the cached
    // pages it writes over, so readers see the new bytes.
    if ((fi->flags & O_ACCMODE) == O_WRONLY) fi->direct_io = 1;
    // A reader's close needs no FLUSH round trip, unless the file waits to
    // be sent: then its close sends it, as every close does. Changes made
    // later through other handles are sent by their closes.
    fi->noflush = !writable && !opened.modified;
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    return OpenAs(path, fi, CreationDisposition(fi->flags));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    if (int err = OpenAs(path, fi, CreationDisposition(fi->flags | O_CREAT))) return err;
    // A new file gets the server's default (no exec bits); another mode is
    // kept and goes out after the upload.
    if ((mode & 0777) != kDefaultFileMode && !Options().writeProtect) {
        TheDrive().SetAttr(Handle(fi), mode & 0777, std::nullopt);
    }
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return Result(TheDrive().ReadAt(Handle(fi), buffer, size, offset));
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return Result(
        TheDrive().WriteAt(Handle(fi), buffer, size, offset, (fi->flags & O_APPEND) != 0));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) return TheDrive().Truncate(Handle(fi), size);
    return TheDrive().Truncate(path, size);
}

// Every close() of a descriptor opened for writing: the upload happens here
// so that a failed one reaches the program as EIO, with the edit kept for
// the next try. Readers are opened without flush; should one come anyway,
// its own close did not fail.
int Flush(const char*, fuse_file_info* fi) {
    int err = TheDrive().Flush(Handle(fi));
    return OpenedForWriting(fi) ? err : 0;
}

int Fsync(const char*, int, fuse_file_info* fi) { return TheDrive().Flush(Handle(fi)); }

int Release(const char*, fuse_file_info* fi) { return TheDrive().Release(Handle(fi)); }

int Opendir(const char* path, fuse_file_info* fi) {
    OpenResult opened = TheDrive().Open(path, OPEN_EXISTING, OpenAccess::kFolder);
    if (opened.error != 0) return opened.error;
    SetOpenHandle(fi, opened.handle, false);
    return 0;
}

// Offsets count ".", ".." and then the entries of the listing taken when
// the folder is read from its start.
int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags flags) {
    std::shared_ptr<const std::vector<DirEntry>> listing;
    const std::string_view folder = path != nullptr ? std::string_view(path) : std::string_view();
    if (int err = TheDrive().ReadDir(Handle(fi), folder, offset == 0, listing)) return err;
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    const off_t end = static_cast<off_t>(listing->size()) + 2;
    for (off_t i = offset; i < end; ++i) {
        if (i < 2) {
            if (fill(buffer, i == 0 ? "." : "..", nullptr, i + 1, fuse_fill_dir_flags{})) break;
            continue;
        }
        const DirEntry& entry = (*listing)[static_cast<std::size_t>(i - 2)];
        struct stat st;
        FillEntryStat(entry.attr, st);
        auto fillFlags = plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{};
        if (fill(buffer, entry.name.c_str(), &st, i + 1, fillFlags)) break;
    }
    return 0;
}

int Releasedir(const char*, fuse_file_info* fi) { return TheDrive().Release(Handle(fi)); }

int Mkdir(const char* path, mode_t) { return TheDrive().Mkdir(path); }

int Unlink(const char* path) {
    // The library's own delete of a hidden file after its last close: the
    // tree deleted it long ago; the handle kept for the name goes now.
    if (std::optional<std::uint32_t> kept = Options().hidden.Take(path)) {
        TheDrive().Release(*kept);
        return 0;
    }
    return TheDrive().Unlink(path);
}
int Rmdir(const char* path) { return TheDrive().Rmdir(path); }

// The text is kept as given: the kernel follows it here, on the student's
// machine. A server that keeps no links refuses (EPERM), as do hard links
// and special files: a clear refusal, not a missing operation.
int Symlink(const char* text, const char* path) {
    if (Options().writeProtect) return -EROFS;
    return TheDrive().Symlink(path, text);
}
int Link(const char*, const char*) { return -EPERM; }

// The text, cut to the buffer and ended by NUL as FUSE wants it.
int Readlink(const char* path, char* buffer, size_t size) {
    if (size == 0) return -EINVAL;
    std::string text;
    if (int err = TheDrive().ReadLink(path, text)) return err;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

int Mknod(const char* path, mode_t mode, dev_t) {
    if (!S_ISREG(mode)) return -EPERM;
    OpenResult opened = TheDrive().Open(path, CREATE_NEW, OpenAccess::kWrite);
    if (opened.error != 0) return opened.error;
    int err = TheDrive().Truncate(opened.handle, 0);  // a new file is a change to send
    int closed = TheDrive().Release(opened.handle);
    return err != 0 ? err : closed;
}

// The library hides an open file that a program deletes or replaces by
// moving it to a hidden name: that move is the delete. A handle opened here
// keeps the node for the library's calls by the hidden name.
int HideOpenFile(const char* from, const char* to) {
    if (Options().writeProtect) return -EROFS;
    OpenResult kept = TheDrive().Open(from, OPEN_EXISTING, OpenAccess::kWrite);
    if (kept.error != 0) return kept.error;
    if (int err = kept.isDir ? -EISDIR : TheDrive().Unlink(from)) {
        TheDrive().Release(kept.handle);
        return err;
    }
    Options().hidden.Keep(to, kept.handle);
    return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    if ((flags & ~RENAME_NOREPLACE) != 0) return -EINVAL;
    if (flags == 0 && HiddenFiles::IsHiddenName(to)) return HideOpenFile(from, to);
    return TheDrive().Rename(from, to, (flags & RENAME_NOREPLACE) == 0);
}

// Permission bits and the modification time are kept (set-id and sticky
// bits are not: the server refuses them); owners are not ours to set, and
// programs that copy them along must not fail for it.
int SetAttrOf(const char* path, fuse_file_info* fi, std::optional<std::uint32_t> mode,
              std::optional<wire::FileTime> mtime) {
    std::optional<std::uint32_t> handle =
        fi != nullptr ? std::optional<std::uint32_t>(Handle(fi)) : HiddenHandle(path);
    if (handle) return TheDrive().SetAttr(*handle, mode, mtime);
    if (path == nullptr) return -EBADF;
    return TheDrive().SetAttr(path, mode, mtime);
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    return SetAttrOf(path, fi, mode & 0777, std::nullopt);
}
int Chown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
// The access time is not kept. "Now" is this machine's clock, as for any
// local file: make compares it with the times of the files it builds here.
int Utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
    if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return Options().writeProtect ? -EROFS : 0;
    struct timespec mtime {};
    if (tv == nullptr || tv[1].tv_nsec == UTIME_NOW) {
        ::clock_gettime(CLOCK_REALTIME, &mtime);
    } else {
        mtime = tv[1];
    }
    return SetAttrOf(path, fi, std::nullopt, wire::TimespecToFileTime(mtime));
}

// The own disk shows what the server can still take for the student, the
// resources disk nothing free (students cannot write there). A server that
// does not tell leaves the cache's file system, which every file passes.
int Statfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    const DriveOptions& options = Options();
    struct statvfs cache {};
    if (::statvfs(options.cacheDir.c_str(), &cache) == 0) *st = cache;
    if (auto figures = TheDrive().Space()) {
        constexpr unsigned long kBlock = 4096;
        st->f_bsize = kBlock;
        st->f_frsize = kBlock;
        st->f_blocks = figures->total / kBlock;
        st->f_bfree = figures->free / kBlock;
        st->f_bavail = st->f_bfree;
    }
    if (options.writeProtect) {
        st->f_bfree = 0;
        st->f_bavail = 0;
        st->f_ffree = 0;
        st->f_favail = 0;
    }
    st->f_namemax = kMaxNameBytes;
    return 0;
}

fuse_operations MakeOperations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = Getattr;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.flush = Flush;
    ops.fsync = Fsync;
    ops.release = Release;
    ops.opendir = Opendir;
    ops.readdir = Readdir;
    ops.releasedir = Releasedir;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.symlink = Symlink;
    ops.readlink = Readlink;
    ops.link = Link;
    ops.mknod = Mknod;
    ops.rename = Rename;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.utimens = Utimens;
    ops.statfs = Statfs;
    return ops;
}

}  // namespace

const fuse_operations& DriveOperations() {
    static const fuse_operations operations = MakeOperations();
    return operations;
}

std::uint32_t CreationDisposition(int flags) {
    const bool create = (flags & O_CREAT) != 0;
    const bool truncate = (flags & O_TRUNC) != 0;
    if (create && (flags & O_EXCL) != 0) return CREATE_NEW;
    if (create && truncate) return CREATE_ALWAYS;
    if (create) return OPEN_ALWAYS;
    if (truncate) return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

void FillStat(const NodeAttr& attr, bool writeProtect, uid_t uid, gid_t gid, struct stat& st) {
    std::memset(&st, 0, sizeof st);
    if (attr.mode != 0) {
        // As the server keeps it; files of the resources are never writable
        // here (folders keep their bits, as the default shows them).
        const bool fileOfResources = writeProtect && !attr.isDir;
        st.st_mode = attr.mode & (fileOfResources ? ~0222u : ~0u);
    } else if (attr.isDir) {
        st.st_mode = S_IFDIR | 0755;
    } else {
        bool readOnly = writeProtect || (attr.attributes & wire::FILE_ATTRIBUTE_READONLY) != 0;
        st.st_mode = S_IFREG | (readOnly ? 0444 : kDefaultFileMode);
    }
    st.st_nlink = 1;  // a folder's link count is unknown: tools must not guess from it
    st.st_uid = uid;
    st.st_gid = gid;
    st.st_size = attr.isDir ? 0 : attr.size;
    st.st_blocks = (st.st_size + 511) / 512;
    st.st_atim = wire::FileTimeToTimespec(attr.accessTime);
    st.st_mtim = wire::FileTimeToTimespec(attr.writeTime);
    st.st_ctim = wire::FileTimeToTimespec(attr.creationTime);
}

}  // namespace zavu
