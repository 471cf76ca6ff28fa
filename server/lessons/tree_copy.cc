/*
 * Copies a file or a whole tree through folder descriptors, without following links at the names
 * it opens. Entry looks at the type and passes on to File or Folder, and Folder calls Entry again
 * for its children. They share out_, which gathers counts and failures: one failed file does not
 * stop the rest, but a full disk or quota ends the folder loops. What was copied before a failure
 * stays in place, so the caller has to remove it, as PlaceCopy does with RemoveEntry.
 */
#include "server/lessons/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/folder_walk.h"
#include "common/net/socket_io.h"
#include "server/net/temp_names.h"

namespace zavu {

namespace {

using net::UniqueFd;

// Deeper trees than this are not a class-room's; it also bounds open files.
constexpr int kMaxDepth = 128;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Paths in the report are relative to the entry being copied, whose own path is empty.
std::string Join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

}  // namespace

std::vector<std::string> FolderNames(int dirFd, int& error) {
    std::vector<std::string> names;
    error = 0;
    // Opened anew rather than duplicated: a duplicate would share its read position with dirFd.
    // closedir() closes this descriptor, and dirFd stays the caller's.
    int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (dir == nullptr) {
        error = errno;
        if (own >= 0) ::close(own);
        return names;
    }
    // readdir() returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared before each call, as the work in the loop may set it.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    // Saved before closedir() can change it. On an error the names read so far are still returned.
    error = errno;
    ::closedir(dir);
    return names;
}

namespace {

// Copies the whole content of `in` to `out` from offset 0; 0 or an errno.
int CopyContent(int in, int out) {
    // Where the file system can share blocks, this takes the whole file in one step; any failure
    // here just leads to copying the bytes.
    if (::ioctl(out, FICLONE, in) == 0) return 0;
    off_t inAt = 0, outAt = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n;
        if (inKernel) {
            n = ::copy_file_range(in, &inAt, out, &outAt, kChunk * 64, 0);
            // Falls back to reading and writing only while nothing has been copied; a later error
            // of the same kind is a real failure.
            if (n < 0 && inAt == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(kChunk);
            n = ::pread(in, buffer.data(), buffer.size(), inAt);
            // pwrite() may take less than it was given, so the rest is offered again. The loop is
            // skipped at the end of the file and on a read error.
            for (ssize_t written = 0; n > 0 && written < n;) {
                ssize_t w = ::pwrite(out, buffer.data() + written,
                                     static_cast<std::size_t>(n - written), outAt + written);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno;
                written += w;
            }
            if (n > 0) {
                inAt += n;
                outAt += n;
            }
        }
        // The offsets have not moved on an interrupted call, so the same piece is simply tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
    }
}

class Copier {
  public:
    CopyOutcome Run(int fromDir, const std::string& name, int toDir, const std::string& newName) {
        Entry(fromDir, name, toDir, newName, "", 0);
        // Moves the result out, so a Copier is good for one run.
        return std::move(out_);
    }

  private:
    void Fail(const std::string& path, int error) {
        out_.failures.push_back({path, error});
        if (IsOutOfSpace(error)) out_.outOfSpace = true;
    }

    void Entry(int fromDir, const std::string& name, int toDir, const std::string& newName,
               const std::string& path, int depth) {
        struct stat st {};
        if (::fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            Fail(path, errno);
        } else if (S_ISREG(st.st_mode)) {
            File(fromDir, name, toDir, newName, path);
        } else if (S_ISDIR(st.st_mode)) {
            // The top entry has depth 0, so folders down to depth 127 are copied. Each level keeps
            // two descriptors open, 256 at the deepest.
            if (depth >= kMaxDepth) return Fail(path, ELOOP);
            Folder(fromDir, name, toDir, newName, path, depth);
        } else {
            // Links, sockets and devices are counted, but are no failure.
            ++out_.stats.leftOut;
        }
    }

    void File(int fromDir, const std::string& name, int toDir, const std::string& newName,
              const std::string& path) {
        // One descriptor from here on: whatever replaces the name later is
        // not this file.
        UniqueFd in(::openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0) return Fail(path, errno);
        // The name may have come to mean something else since Entry looked at it; what counts is
        // the file now open.
        if (!S_ISREG(st.st_mode)) {
            ++out_.stats.leftOut;
            return;
        }
        UniqueFd out(::openat(toDir, newName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return Fail(path, errno);
        int error = CopyContent(in.get(), out.get());
        // Taken before the content is read, so the copy bears the change time the file had when it
        // was opened.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (error == 0 && ::futimens(out.get(), times) != 0) error = errno;
        // Done once the content is complete; until then the copy is 0600. The owner keeps read and
        // write: 0444 becomes 0644. Set-user-ID and similar bits are dropped.
        if (error == 0 && ::fchmod(out.get(), (st.st_mode & 0777) | 0600) != 0) error = errno;
        // Closed by hand because some file systems report a failed write only at close, and the
        // destructor would not pass that on.
        if (error == 0 && ::close(out.release()) != 0) error = errno;
        if (error != 0) {
            out.reset();
            ::unlinkat(toDir, newName.c_str(), 0);
            return Fail(path, error);
        }
        ++out_.stats.files;
        out_.stats.bytes += static_cast<std::uint64_t>(st.st_size);
        if (st.st_mtim.tv_sec > out_.stats.latestChange)
            out_.stats.latestChange = st.st_mtim.tv_sec;
    }

    void Folder(int fromDir, const std::string& name, int toDir, const std::string& newName,
                const std::string& path, int depth) {
        UniqueFd from(
            ::openat(fromDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!from || ::fstat(from.get(), &st) != 0) return Fail(path, errno);
        if (::mkdirat(toDir, newName.c_str(), 0700) != 0) return Fail(path, errno);
        UniqueFd to(
            ::openat(toDir, newName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!to) return Fail(path, errno);
        int error = 0;
        for (const std::string& child : FolderNames(from.get(), error)) {
            // Leaves at once when space has run out, at every level on the way up, without setting
            // times or mode on the folders left unfinished.
            if (out_.outOfSpace) return;
            if (IsServerTempName(child)) {
                ++out_.stats.leftOut;
                continue;
            }
            Entry(from.get(), child, to.get(), child, Join(path, child), depth + 1);
        }
        // The children listed before the error have been copied by now; the failure tells that
        // others may be missing.
        if (error != 0) return Fail(path, error);
        // Set after the children, because creating entries in the folder changes its modification
        // time.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(to.get(), (st.st_mode & 0777) | 0700) != 0 ||
            ::futimens(to.get(), times) != 0) {
            Fail(path, errno);
        }
    }

    CopyOutcome out_;
};

}  // namespace

CopyOutcome CopyEntry(int fromDir, const std::string& name, int toDir, const std::string& newName) {
    return Copier().Run(fromDir, name, toDir, newName);
}

void RemoveEntry(int dir, const std::string& name) { RemoveTree(dir, name); }

bool IsOutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace zavu
