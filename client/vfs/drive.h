// Drive: one disk of the file tree as a POSIX file system sees it, for the
// FUSE mount. Paths are Linux paths relative to the mount ("/" the root,
// "/a/b.txt"); every result is a value or a negative errno, from the
// layer that knows the cause (client/vfs/status.h). Reads and writes take their offset, so one open
// handle may be used from many threads at once.
//
// Names are exact, as in any Linux folder: "Notes.txt" and "notes.txt" are
// two entries, and a change (create, write, truncate, delete, move) only
// ever reaches the entry spelled as asked. An open for reading of a name
// that no entry spells exactly may find one spelled otherwise (NameMatch).
//
// Names the protocol cannot carry are refused before anything is sent: a
// component holding "\" or "|" or that is not valid UTF-8 gives -EINVAL,
// one longer than 255 bytes -ENAMETOOLONG. A file holds at most what one
// stream frame carries (2,147,483,647 bytes): a write or truncate past that
// gives -EFBIG and changes nothing.
//
// Thread-safety: any thread may call any operation; a Drive holds no state
// of its own beyond its file system and disk index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/vfs/file_system.h"
#include "client/vfs/node_attr.h"

namespace zavu {

class HistoryFolder;

inline constexpr std::size_t kMaxNameBytes = 255;

enum class OpenAccess { kRead, kWrite, kFolder };

// What an open that makes or empties a file does with it. kChange (the
// mount's rule): it is a change the server must get even when nothing is
// written, counted so in the same step as the open.
enum class MadeFile { kUnchanged, kChange };

struct OpenResult {
    std::uint32_t handle = kInvalidHandle;  // the open handle, for fuse_file_info::fh
    bool isDir = false;
    bool existed = false;   // false: the open made a new file
    bool modified = false;  // the file holds changes the server has not received
    int error = 0;          // 0, or a negative errno (then no handle)
};

class Drive {
  public:
    // RootIndex 0: the student's own disk; 1: the class-resources disk.
    // The own disk also shows the read-only versions folder (HistoryFolder).
    Drive(TFileSystem& fileSystem, int rootIndex);
    ~Drive();

    int Stat(std::string_view path, NodeAttr& attr);
    // By open handle, for the kernel's operations on an open file, which
    // carry no path: a file deleted or replaced while open is still found.
    int Stat(std::uint32_t handle, NodeAttr& attr);
    // The entry a lookup of `path` finds: its attributes and its own
    // spelling ("" for the root), which may differ from the path's in letter
    // case. The folder is listed again first when its listing is stale, so
    // that a name that came, went or changed on the server shows.
    int LookUp(std::string_view path, DirEntry& entry);
    // The whole folder in one call, so that readdir needs no stat per entry.
    int List(std::string_view path, std::vector<DirEntry>& entries);
    // The listing a folder handle's reads page through: taken anew (and kept
    // with the handle) when `fromStart`, else the one kept. An empty `path`
    // lists the handle's folder (none for one deleted while open).
    int ReadDir(std::uint32_t handle, std::string_view path, bool fromStart,
                std::shared_ptr<const std::vector<DirEntry>>& listing);

    // `disposition` is one of CREATE_NEW ... TRUNCATE_EXISTING. A folder
    // open needs a folder (-ENOTDIR otherwise); an open for writing of an
    // entry inside an archive gives -EROFS.
    OpenResult Open(std::string_view path, std::uint32_t disposition,
                    OpenAccess access = OpenAccess::kRead, MadeFile made = MadeFile::kUnchanged);
    // Bytes read (0 at or past the end) or a negative errno.
    std::int64_t ReadAt(std::uint32_t handle, void* buffer, std::size_t size, std::int64_t offset);
    // Bytes written or a negative errno; `append` writes at the end,
    // whatever `offset` says, in the same step that finds the end.
    std::int64_t WriteAt(std::uint32_t handle, const void* buffer, std::size_t size,
                         std::int64_t offset, bool append = false);
    // Cuts or extends the file; unlike the Windows operations the new
    // length counts as a change and is sent at the next flush or close
    // (by path: at once).
    int Truncate(std::uint32_t handle, std::int64_t size);
    int Truncate(std::string_view path, std::int64_t size);
    // Sends a modified file now. -EIO when the upload failed: the file stays
    // modified and goes out at the next flush or close.
    int Flush(std::uint32_t handle);
    // The close: carries out a waiting move, sends a modified file, and
    // returns the first failure of the two.
    int Release(std::uint32_t handle);

    int Mkdir(std::string_view path);
    // As on Linux, an open file may be deleted (and replaced by Rename): the
    // name goes from the drive and the server at once; open handles keep
    // reading and writing its content until the last closes, and nothing
    // of it is sent again.
    int Unlink(std::string_view path);
    int Rmdir(std::string_view path);
    // Moves through an open of the old path and its close; `replace` false
    // refuses an existing target (RENAME_NOREPLACE).
    int Rename(std::string_view from, std::string_view to, bool replace);

    // A symbolic link holding `text`, as symlink(2) (own disk only; -EPERM
    // when the server keeps no links), and the text of one (-EINVAL for
    // an entry that is no link).
    int Symlink(std::string_view path, const std::string& text);
    int ReadLink(std::string_view path, std::string& text);

    // chmod and utimens: either may be absent.
    int SetAttr(std::string_view path, std::optional<std::uint32_t> mode,
                std::optional<wire::FileTime> mtime);
    // The same by open handle; on a file deleted while open they are kept
    // on it and never sent.
    int SetAttr(std::uint32_t handle, std::optional<std::uint32_t> mode,
                std::optional<wire::FileTime> mtime);

    // What the server says the disk can still take; nullopt when it does not.
    std::optional<SpaceFigures> Space() { return fs_.Space(rootIndex_); }

    int RootIndex() const { return rootIndex_; }

    // The drive path ("\a\b.txt") of a mount path, or a negative errno for
    // a name the protocol cannot carry.
    static int ToDrivePath(std::string_view path, std::string& drivePath);

    // Whether the path is in the versions folder, which the tree never sees.
    bool InVersions(std::string_view path) const;

  private:
    bool VersionHandle(std::uint32_t handle) const;

    TFileSystem& fs_;
    const int rootIndex_;
    const std::unique_ptr<HistoryFolder> versions_;  // own disk only
};

}  // namespace zavu
