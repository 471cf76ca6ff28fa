/*
 * Answers file operations on one root of a TFileSystem, named either by a slash-separated path or
 * by an open handle. A request is first matched against the history folder, which exists on root 0
 * only and refuses changes. Otherwise the path is turned into the tree's backslash form, the tree
 * does the work, and its result code comes back as a negative errno. Open hands out the handles
 * that the calls by handle take, and Release ends them.
 */
#include "client/vfs/drive.h"

#include <cerrno>
#include <limits>

#include "client/vfs/history_folder.h"
#include "client/vfs/status.h"
#include "common/reply_caps.h"
#include "common/text.h"

namespace zavu {
namespace {

// Callers return this value directly, so success must map to 0 and a failure to a negative errno:
// ReadAt and WriteAt return byte counts through the same value.
int Errno(std::uint32_t code) { return CodeToErrno(code); }

// One read or write moves at most this much; FUSE asks for far less.
constexpr std::size_t kMaxTransfer = std::numeric_limits<std::int32_t>::max();

// A file must fit in one stream frame, or it could never be sent.
bool PastMaxFileSize(std::int64_t offset, std::size_t size) {
    // Subtracts from the limit because offset + size could overflow for an offset near the top of
    // the range. With a limit of 1000 and a size of 100, offset 900 still fits and 901 is past it.
    return offset > kMaxFrameData - static_cast<std::int64_t>(size);
}

}  // namespace

NodeAttr NodeAttrOf(const wire::FindData& data) {
    NodeAttr attr;
    attr.attributes = data.dwFileAttributes;
    attr.isDir = data.IsDirectory();
    // A folder reports size 0 whatever its record holds.
    attr.size = attr.isDir ? 0 : static_cast<std::int64_t>(data.nFileSize);
    attr.creationTime = data.ftCreationTime;
    attr.accessTime = data.ftLastAccessTime;
    attr.writeTime = data.ftLastWriteTime;
    // The mode bits are carried in this reserved field of the record.
    attr.mode = data.dwReserved1;
    return attr;
}

// Only root 0 gets a history folder; elsewhere versions_ stays null and the checks below are
// false. The callback tells whether the tree itself has an entry under the history folder's name.
// It holds a reference to fileSystem, which therefore has to outlive this object.
Drive::Drive(TFileSystem& fileSystem, int rootIndex)
    : fs_(fileSystem),
      rootIndex_(rootIndex),
      versions_(rootIndex != 0
                    ? nullptr
                    : std::make_unique<HistoryFolder>(
                          fileSystem.Context().Server(),
                          [&fileSystem] {
                              wire::FindData data;
                              return fileSystem.Stat(0, "\\" + std::string(HistoryFolder::kName),
                                                     data) == ERROR_SUCCESS;
                          },
                          fileSystem.Context().CacheDir().string())) {}

Drive::~Drive() = default;

bool Drive::InVersions(std::string_view path) const { return versions_ && versions_->Owns(path); }

// The handle's value alone tells the two sources apart, so this test comes before a handle is
// passed to fs_.
bool Drive::VersionHandle(std::uint32_t handle) const {
    return versions_ && HistoryFolder::IsHandle(handle);
}

// Rebuilds the path name by name, dropping empty ones: "/docs//a.txt" becomes "\docs\a.txt", and
// both "" and "/" become "\". After an error drivePath may hold the names converted so far, so
// callers must not use it then.
int Drive::ToDrivePath(std::string_view path, std::string& drivePath) {
    drivePath.clear();
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        // "\" would split the name on the server and "|" would split MOVE.
        if (name.find_first_of("\\|") != std::string_view::npos || !IsValidUtf8(name)) {
            return -EINVAL;
        }
        // The limit is in bytes and applies to each name, not to the whole path.
        if (name.size() > kMaxNameBytes) return -ENAMETOOLONG;
        drivePath.push_back('\\');
        drivePath.append(name.data(), name.size());
    }
    if (drivePath.empty()) drivePath.push_back('\\');
    return 0;
}

int Drive::Stat(std::string_view path, NodeAttr& attr) {
    if (InVersions(path)) return versions_->Stat(path, attr);
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    wire::FindData data;
    if (std::uint32_t code = fs_.Stat(rootIndex_, drivePath, data)) return Errno(code);
    attr = NodeAttrOf(data);
    return 0;
}

int Drive::Stat(std::uint32_t handle, NodeAttr& attr) {
    if (VersionHandle(handle)) {
        // History handles are answered by way of the path they were opened with; a handle that has
        // none is not open.
        auto path = versions_->PathOf(handle);
        return path ? versions_->Stat(*path, attr) : -EBADF;
    }
    wire::FindData data;
    if (std::uint32_t code = fs_.StatHandle(rootIndex_, handle, data)) return Errno(code);
    attr = NodeAttrOf(data);
    return 0;
}

int Drive::SetAttr(std::uint32_t handle, std::optional<std::uint32_t> mode,
                   std::optional<wire::FileTime> mtime) {
    if (VersionHandle(handle)) return -EROFS;
    return Errno(fs_.SetAttrHandle(rootIndex_, handle, mode, mtime));
}

int Drive::LookUp(std::string_view path, DirEntry& entry) {
    if (InVersions(path)) {
        // Takes what follows the last slash. Without a slash rfind gives npos, and npos + 1 wraps
        // to 0, so the whole path is the name.
        entry.name = std::string(path.substr(path.rfind('/') + 1));
        return versions_->Stat(path, entry.attr);
    }
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    // The parent is refreshed before the entry is looked up in it: "\docs\a" refreshes "\docs",
    // and "\docs", cut at 0, refreshes "\". The root has no parent to refresh.
    if (drivePath != "\\") {
        const std::size_t cut = drivePath.rfind('\\');
        fs_.Refresh(rootIndex_, cut == 0 ? "\\" : drivePath.substr(0, cut));
    }
    wire::FindData data;
    if (std::uint32_t code = fs_.Stat(rootIndex_, drivePath, data)) return Errno(code);
    // The name comes from the record found, not from the path asked for, so the caller gets the
    // spelling the tree holds.
    entry.name = data.cFileName;
    entry.attr = NodeAttrOf(data);
    return 0;
}

int Drive::SetAttr(std::string_view path, std::optional<std::uint32_t> mode,
                   std::optional<wire::FileTime> mtime) {
    if (InVersions(path)) return -EROFS;
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    return Errno(fs_.SetAttr(rootIndex_, drivePath, mode, mtime));
}

int Drive::List(std::string_view path, std::vector<DirEntry>& entries) {
    if (InVersions(path)) return versions_->List(path, entries);
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    fs_.Refresh(rootIndex_, drivePath);
    std::vector<wire::FindData> found;
    if (std::uint32_t code = fs_.ListFolder(rootIndex_, drivePath, found)) return Errno(code);
    // Cleared only once the tree has answered, so a failed call leaves the caller's entries as
    // they were. AddToRoot has to follow, or its work would be wiped here.
    entries.clear();
    entries.reserve(found.size());
    for (const auto& data : found) entries.push_back({data.cFileName, NodeAttrOf(data)});
    if (versions_ && drivePath == "\\") versions_->AddToRoot(entries);
    return 0;
}

int Drive::ReadDir(std::uint32_t handle, std::string_view path, bool fromStart,
                   std::shared_ptr<const std::vector<DirEntry>>& listing) {
    // A read that continues is served from the listing kept for the handle, so positions in it
    // still mean the same entries while the folder changes. A read from the start, or one with no
    // listing kept, builds a new one below.
    if (!fromStart && (listing = fs_.Listing(handle)) != nullptr) return 0;
    auto fresh = std::make_shared<std::vector<DirEntry>>();
    // With a path the folder is listed by name; an empty path means that only the handle
    // identifies it.
    if (!path.empty()) {
        if (int err = List(path, *fresh)) return err;
    } else if (VersionHandle(handle)) {
        auto opened = versions_->PathOf(handle);
        if (!opened) return -EBADF;
        if (int err = List(*opened, *fresh)) return err;
    } else {
        std::vector<wire::FindData> found;
        if (std::uint32_t code = fs_.ListHandle(rootIndex_, handle, found)) return Errno(code);
        fresh->reserve(found.size() + 1);
        for (const auto& data : found) fresh->push_back({data.cFileName, NodeAttrOf(data)});
        if (versions_ && fs_.IsRootHandle(rootIndex_, handle)) versions_->AddToRoot(*fresh);
    }
    // The history folder's handles are not the tree's: each read of it
    // lists it again.
    if (!VersionHandle(handle) && !fs_.KeepListing(handle, fresh)) return -EBADF;
    // Handed out last, after KeepListing has accepted the handle.
    listing = std::move(fresh);
    return 0;
}

OpenResult Drive::Open(std::string_view path, std::uint32_t disposition, OpenAccess access,
                       MadeFile made) {
    // Any disposition other than OPEN_EXISTING is passed on as a wish to create or change.
    if (InVersions(path)) return versions_->Open(path, access, disposition != OPEN_EXISTING);
    OpenResult result;
    std::string drivePath;
    if ((result.error = ToDrivePath(path, drivePath)) != 0) return result;
    TFileSystem::OpenOutcome opened =
        fs_.OpenPath(rootIndex_, drivePath, disposition, access == OpenAccess::kWrite,
                     made == MadeFile::kChange);
    if (opened.error != ERROR_SUCCESS) {
        result.error = Errno(opened.error);
        return result;
    }
    // The tree has already opened the file, so its handle is closed before the refusal; the caller
    // gets no handle to release. The reverse case passes: a folder opened with other access
    // returns with isDir set, which Truncate by path checks.
    if (access == OpenAccess::kFolder && !opened.isDir) {
        fs_.Close(rootIndex_, opened.handle);
        result.error = -ENOTDIR;
        return result;
    }
    result.handle = opened.handle;
    result.isDir = opened.isDir;
    result.existed = opened.existed;
    result.modified = opened.modified;
    return result;
}

std::int64_t Drive::ReadAt(std::uint32_t handle, void* buffer, std::size_t size,
                           std::int64_t offset) {
    if (offset < 0) return -EINVAL;
    if (VersionHandle(handle)) return versions_->ReadAt(handle, buffer, size, offset);
    std::uint32_t done = 0;
    // Clamped before the cast: a size of 4294967296 would otherwise become 0 and look like the end
    // of the file. A larger request is served in part, and the count returned says how much.
    auto want = static_cast<std::uint32_t>(std::min(size, kMaxTransfer));
    if (std::uint32_t code = fs_.ReadAt(rootIndex_, handle, buffer, want, offset, done)) {
        return Errno(code);
    }
    return done;
}

std::int64_t Drive::WriteAt(std::uint32_t handle, const void* buffer, std::size_t size,
                            std::int64_t offset, bool append) {
    if (offset < 0) return -EINVAL;
    if (VersionHandle(handle)) return -EROFS;
    std::uint32_t done = 0;
    auto want = static_cast<std::uint32_t>(std::min(size, kMaxTransfer));
    // An append learns its end in the tree (TFileInfo::Append checks it).
    if (!append && want > 0 && PastMaxFileSize(offset, want)) return -EFBIG;
    if (std::uint32_t code = fs_.WriteAt(rootIndex_, handle, buffer, want, offset, append, done)) {
        return Errno(code);
    }
    return done;
}

int Drive::Truncate(std::uint32_t handle, std::int64_t size) {
    if (VersionHandle(handle)) return -EROFS;
    if (size < 0) return -EINVAL;
    // With no bytes to add, a size of exactly kMaxFrameData is still allowed.
    if (PastMaxFileSize(size, 0)) return -EFBIG;
    return Errno(fs_.Resize(rootIndex_, handle, size));
}

int Drive::Truncate(std::string_view path, std::int64_t size) {
    OpenResult opened = Open(path, OPEN_EXISTING, OpenAccess::kWrite);
    if (opened.error != 0) return opened.error;
    if (opened.isDir) {
        fs_.Close(rootIndex_, opened.handle);
        return -EISDIR;
    }
    // The handle is released even when the cut failed. The first error wins, and an error from the
    // release is reported only after a cut that worked.
    int err = Truncate(opened.handle, size);
    int closed = Release(opened.handle);
    return err != 0 ? err : closed;
}

int Drive::Flush(std::uint32_t handle) {
    // Writes through such a handle are refused, so there is nothing to flush.
    if (VersionHandle(handle)) return 0;
    return Errno(fs_.Flush(rootIndex_, handle));
}

int Drive::Release(std::uint32_t handle) {
    if (VersionHandle(handle)) return versions_->Release(handle);
    return Errno(fs_.Close(rootIndex_, handle));
}

int Drive::Mkdir(std::string_view path) {
    if (InVersions(path)) return -EROFS;
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    // The root is there from the start, and the tree is not asked to make it.
    if (drivePath == "\\") return -EEXIST;
    return Errno(fs_.MakeFolder(rootIndex_, drivePath));
}

int Drive::Unlink(std::string_view path) {
    if (InVersions(path)) return -EROFS;
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    // Unlink and Rmdir share Remove; the last argument, false here and true there, tells it which
    // of the two was asked for.
    return Errno(fs_.Remove(rootIndex_, drivePath, false));
}

int Drive::Rmdir(std::string_view path) {
    if (InVersions(path)) return -EROFS;
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    if (drivePath == "\\") return -EBUSY;
    return Errno(fs_.Remove(rootIndex_, drivePath, true));
}

int Drive::Symlink(std::string_view path, const std::string& text) {
    if (InVersions(path)) return -EROFS;
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    if (drivePath == "\\") return -EEXIST;
    // The link text goes on unchanged: it does not pass through ToDrivePath, so its slashes stay
    // and the name checks do not apply to it.
    return Errno(fs_.MakeLink(rootIndex_, drivePath, text));
}

int Drive::ReadLink(std::string_view path, std::string& text) {
    // EINVAL is what readlink gives for something that is not a link.
    if (InVersions(path)) return -EINVAL;
    std::string drivePath;
    if (int err = ToDrivePath(path, drivePath)) return err;
    return Errno(fs_.ReadLink(rootIndex_, drivePath, text));
}

int Drive::Rename(std::string_view from, std::string_view to, bool replace) {
    if (InVersions(from) || InVersions(to)) return -EROFS;
    std::string oldPath, newPath;
    if (int err = ToDrivePath(from, oldPath)) return err;
    // Both names are converted before the tree is called, so a bad target name leaves the source
    // where it was.
    if (int err = ToDrivePath(to, newPath)) return err;
    return Errno(fs_.Rename(rootIndex_, oldPath, newPath, replace));
}

}  // namespace zavu
