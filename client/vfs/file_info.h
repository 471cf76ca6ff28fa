// TFileInfo: one node of a disk's in-memory tree. An entry node is a file
// or folder of the server: its name and full name, attributes, times, size
// and mode, its place in the tree and the handles open on it. A child list
// holds the entries of one folder in listing order (then entries made here,
// appended) and is where every operation on a folder's entries is called,
// so that the child list's class decides how they behave (an archive's
// child lists refuse changes). The node owns three small parts:
// - ChildList (client/vfs/child_list.h): a child list's entries and their
//   name indexes;
// - ContentCache (client/vfs/content_cache.h): where a file's content is
//   and the cache file (<cache folder>/<node handle>.cache) that holds it
//   here, fetched whole on first read, written there, and sent back whole
//   when a modified file is closed;
// - ServerSync (client/vfs/server_sync.h): the node's exchanges with the
//   server (its busy state, the wait for clashing commands, the lock
//   released meanwhile) and what it keeps of them (the last upload's path,
//   whether it was ever sent, attributes waiting to be sent).
// Folders are listed on first use.
//
// Names that differ in letter case are different entries, as on the
// server's file system. A lookup takes the exact spelling; only a read may
// fall back to an entry spelled otherwise when none is spelled exactly
// (NameMatch). Lookups do not scan: a child list keeps an index from the
// name, and one from the ASCII-folded name, to the first entry of that name
// in list order; the context keeps an index from node handle to node.
//
// Thread-safety: every call requires the tree lock and every field is
// guarded by it (REQUIRES and GUARDED_BY(gTreeLock), client/vfs/tree_lock.h);
// TFileSystem takes it (FileInfoListLock). No server call holds it:
// a call that talks to the server (the Sync* calls, and every call that may
// list, fetch or upload on the way) runs through ServerSync, which marks the
// node busy, releases the lock for the exchange and takes it again.
// Meanwhile other threads may change the tree, so a caller keeps a NodePin
// on the nodes it uses afterwards and checks Detached() before trusting
// them. Other threads' operations on a busy node wait for its transfer to
// end, so one fetch serves every reader; an upload reads the cache file
// without the lock (ContentCache says why that is sound).
// Failures come back as values: a Status, or for a call that finds a node
// the Status its `why` receives when it finds none (client/vfs/status.h).
// The cache's errno comes from ContentCache and travels in the Status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/vfs/child_list.h"
#include "client/vfs/content_cache.h"
#include "client/vfs/file_server.h"
#include "client/vfs/server_sync.h"
#include "client/vfs/vfs_context.h"
#include "common/byte_stream.h"
#include "common/wire/find_data.h"

namespace zavu {

inline constexpr std::int64_t kUnopenedArchiveSize = -999;
inline constexpr std::uint32_t kLinkMode = 0120777;  // S_IFLNK and every permission bit
inline constexpr std::uint32_t kInvalidHandle = 0xFFFFFFFF;

// Windows creation dispositions.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

// How a name finds its entry. Every change (a create, a write, a delete, a
// move and its target) names the entry of exactly that spelling, so that it
// never reaches a twin differing in letter case. A read may fall back to the
// first entry that matches with ASCII letter case folded when no entry is
// spelled exactly: programs written for Windows ask for a file in whatever
// case they like and expect to find it.
enum class NameMatch { kExact, kExactElseFolded };

// A move waiting for a handle of the node to close: drive paths as asked.
struct PendingMove {
    std::string from;
    std::string to;
    bool replace = false;
};

class TFileInfo {
  public:
    // A server exchange that runs on the node, with the tree lock released.
    using Busy = ServerSync::Busy;

    // Entry node from a find record; takes the next node handle.
    TFileInfo(VfsContext& context, const wire::FindData& info, std::string_view parentPathName);
    // Child list of the folder with that full name.
    TFileInfo(VfsContext& context, std::string fullName);
    virtual ~TFileInfo();
    TFileInfo(const TFileInfo&) = delete;
    TFileInfo& operator=(const TFileInfo&) = delete;

    // ---- Properties ----
    bool IsDir() const REQUIRES(gTreeLock) { return FIsDir; }
    void SetIsDir(bool value) REQUIRES(gTreeLock) { FIsDir = value; }
    std::uint32_t FileAttributes() const REQUIRES(gTreeLock) { return FFileAttributes; }
    void SetFileAttributes(std::uint32_t value) REQUIRES(gTreeLock) { FFileAttributes = value; }
    const std::string& FileName() const REQUIRES(gTreeLock) { return FFileName; }
    const std::string& FullName() const REQUIRES(gTreeLock) { return FFullName; }
    const std::string& AlternateFileName() const REQUIRES(gTreeLock);
    wire::FileTime CreationTime() const REQUIRES(gTreeLock) { return FCreationTime; }
    wire::FileTime LastAccessTime() const REQUIRES(gTreeLock) { return FLastAccessTime; }
    wire::FileTime LastWriteTime() const REQUIRES(gTreeLock) { return FLastWriteTime; }
    std::int64_t Size() const REQUIRES(gTreeLock) { return FSize; }
    // The entry's st_mode as the server keeps it or as set here; 0 when not
    // known (the drive then shows its default, never exec bits).
    std::uint32_t Mode() const REQUIRES(gTreeLock) { return FMode; }
    bool Modified() const REQUIRES(gTreeLock) { return FModified; }
    // A symbolic link: its mode is kLinkMode, its size its text's length;
    // nothing of it is ever fetched or sent as content.
    bool IsLink() const REQUIRES(gTreeLock) { return FMode == kLinkMode; }
    // A file made here that the server has never received and that holds
    // no bytes: a flush of one of its descriptors need not send it (a
    // shell's `> f` flushes the new file before the program writes), as
    // the last close of the open sends it.
    bool SendsAtLastClose() const REQUIRES(gTreeLock) {
        return sync_.NeverSent() && FModified && FSize == 0;
    }
    // Tells the context when the value changes.
    void SetModified(bool value) REQUIRES(gTreeLock);
    // The cache holds the node's content (fetched, or the node was made here).
    bool Cached() const REQUIRES(gTreeLock) { return cache_.Local(); }
    ByteStream* Cache() const REQUIRES(gTreeLock) { return cache_.Stream(); }
    std::uint32_t Handle() const { return FHandle; }
    std::int32_t RefCount() const REQUIRES(gTreeLock) { return FRefCount; }
    const std::optional<PendingMove>& RenameOnClose() const REQUIRES(gTreeLock);
    // Records a move to carry out when a handle of this node closes.
    void SetRenameOnClose(PendingMove move, TFileInfo* rootManager) REQUIRES(gTreeLock);
    VfsContext& Context() const { return context_; }

    // ---- Lifetime across a released lock ----
    Busy BusyWith() const REQUIRES(gTreeLock) { return sync_.BusyWith(); }
    std::int32_t Pins() const REQUIRES(gTreeLock) { return pins_; }
    // Out of the tree: through its own removal or an ancestor's.
    bool Detached() const REQUIRES(gTreeLock);
    // Taken out of the tree for good; no name finds it any more, only the
    // handles open on it. Its edits are dropped: it is gone on purpose.
    void MarkRetired() REQUIRES(gTreeLock);
    // This node, or one below it, is open.
    bool HeldOpen() const REQUIRES(gTreeLock);
    // Waits until no transfer of this node runs (with `reading`: or only an
    // upload, which reads goes along with). The caller pins the node.
    void AwaitIdle(bool reading = false) REQUIRES(gTreeLock) { sync_.AwaitIdle(reading); }

    // The child list without listing it; none when never listed.
    TFileInfo* Child() const REQUIRES(gTreeLock) { return FChild.get(); }
    // For an entry: the child list that holds it. For a child list: none.
    TFileInfo* Parent() const REQUIRES(gTreeLock) { return parent_; }
    // For a child list: its folder's entry node.
    TFileInfo* Owner() const REQUIRES(gTreeLock) { return owner_; }

    // ---- The list part (child lists) ----
    std::size_t Count() const REQUIRES(gTreeLock) { return children_.Count(); }
    TFileInfo* Items(std::size_t index) const REQUIRES(gTreeLock) { return children_.At(index); }
    // Appends an entry and takes ownership.
    TFileInfo* Add(std::unique_ptr<TFileInfo> entry) REQUIRES(gTreeLock);
    // Takes an entry out of the list and hands back ownership.
    std::unique_ptr<TFileInfo> Remove(TFileInfo* entry) REQUIRES(gTreeLock);
    // Appends the entries of a LIST reply's records, "." and ".." left out.
    // False, adding nothing, when a record is malformed.
    bool LoadListing(const std::vector<char>& records) REQUIRES(gTreeLock);

    // ---- Tree and lookups ----
    // A folder's child list, listed from the server on first use. None for
    // a file (ERROR_DIRECTORY) or when the listing failed
    // (ERROR_UNEXP_NET_ERR; the next use tries again).
    virtual TFileInfo* GetChild(Status* why = nullptr) REQUIRES(gTreeLock);
    // Walks a drive path ("\a\b\c.txt") from this child list to the child
    // list holding the last component, each step found as `match` says.
    // None when a step is missing (ERROR_PATH_NOT_FOUND), is a file
    // (ERROR_DIRECTORY) or cannot be listed (ERROR_UNEXP_NET_ERR).
    TFileInfo* GetDirectory(std::string_view path, std::string& lastFilename,
                            NameMatch match = NameMatch::kExact, Status* why = nullptr)
        REQUIRES(gTreeLock);
    // The first entry, in list order, of that name as `match` says.
    TFileInfo* ThisFindFile(std::string_view fileName, NameMatch match = NameMatch::kExact) const
        REQUIRES(gTreeLock);
    // The entry a drive path names, or none (ERROR_FILE_NOT_FOUND or as the walk).
    TFileInfo* FindFile(std::string_view path, NameMatch match = NameMatch::kExact,
                        Status* why = nullptr) REQUIRES(gTreeLock);
    // Find records (592 bytes each, back to back) of the entries of the
    // folder (found as a read finds it) that match the mask that ends the
    // path ("\docs\*"). Success with `buf` untouched for a missing folder;
    // ERROR_UNEXP_NET_ERR when the folder could not be listed.
    Status FindFile(std::string_view path, std::vector<char>& buf) REQUIRES(gTreeLock);
    // The same as decoded records.
    Status FindFile(std::string_view path, std::vector<wire::FindData>& found) REQUIRES(gTreeLock);
    // The entry with that node handle in the loaded tree below this child list.
    TFileInfo* FindFileByHandle(std::uint32_t handle) const REQUIRES(gTreeLock);
    // Attributes of the entry a drive path names (found as a read finds
    // it), or 0xFFFFFFFF.
    std::uint32_t GetFileAttributesW(std::string_view path, Status* why = nullptr)
        REQUIRES(gTreeLock);
    // Appends a new entry (no server command). A ".zip" file made here
    // stays a file: only a listed archive opens as a folder.
    virtual TFileInfo* CreateNewFileInfo(std::string_view fileName, std::string_view parentPath,
                                         bool isDir) REQUIRES(gTreeLock);
    // ERROR_WRITE_PROTECT for an entry that may not move or a child list
    // that takes no entries (an archive's).
    virtual Status FileCanMove() REQUIRES(gTreeLock);
    // Opens an unopened archive's content as its child list.
    Status ZipFileToFolder() REQUIRES(gTreeLock);
    // On a child list: lists its folder again and makes the list match what
    // the server holds. Entries the server no longer has leave unless they
    // or entries below them hold this client's work (open, modified, under
    // transfer, a move waiting); entries it has that the list lacks are
    // added. ERROR_PATH_NOT_FOUND when the folder is gone from the tree,
    // ERROR_UNEXP_NET_ERR when it could not be listed.
    Status Relist() REQUIRES(gTreeLock);
    // Whether the server's listing of this list's folder holds `name`
    // exactly; nullopt when it could not be listed.
    std::optional<bool> ListedOnServer(std::string_view name) REQUIRES(gTreeLock);
    // A modified file that the server does not hold under its name.
    bool OnlyHere() REQUIRES(gTreeLock);
    // Before an open file leaves the tree: its content is fetched, as its
    // handles go on reading it once the server has deleted or replaced it.
    // The fetch's error when it failed; the change is then refused.
    Status KeepContentForHandles() REQUIRES(gTreeLock);
    // On a child list: Relist when it was listed more than kRelistAfter ago,
    // so that what others put on the server shows. Success when nothing was due.
    Status RelistIfStale() REQUIRES(gTreeLock);
    // Whether this child list mirrors a server folder (an archive's does not).
    virtual bool FollowsServer() const REQUIRES(gTreeLock) { return true; }
    // An archive inside an archive: shown as a folder, never unpacked.
    virtual bool InnerArchive() const REQUIRES(gTreeLock) { return false; }
    // Five seconds: with the kernel's one-second entry and attribute times,
    // a change on the server shows within about six seconds, while `ls` in
    // a loop or a build that looks names up costs at most one LIST per
    // folder every five seconds.
    static constexpr std::chrono::seconds kRelistAfter{5};

    // ---- Content ----
    Status CreateCacheStream() REQUIRES(gTreeLock);
    // Drops the cached content to make room in the cache budget when the
    // server holds it as it is here and nothing uses it (closed, not
    // modified, idle, unpinned). Whether it did.
    bool EvictContent() REQUIRES(gTreeLock);
    // ERROR_HANDLE_EOF at or past the end.
    virtual Status Read(void* buffer, std::uint32_t bufferLength, std::uint32_t& readLength,
                        std::int64_t offset) REQUIRES(gTreeLock);
    // The first write to a file whose content is still on the server
    // fetches it first, so a partial write never replaces it.
    virtual Status Write(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength,
                         std::int64_t offset) REQUIRES(gTreeLock);
    // Writes at the end, found after any transfer of the node has ended.
    Status Append(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength)
        REQUIRES(gTreeLock);
    // Neither marks the node modified: a length change alone is not sent.
    virtual Status SetSize(std::int64_t value) REQUIRES(gTreeLock);
    Status ClearFileData() REQUIRES(gTreeLock);
    std::int32_t IncRefCount() REQUIRES(gTreeLock) { return ++FRefCount; }
    std::int32_t DecRefCount() REQUIRES(gTreeLock) { return --FRefCount; }

    // ---- Open, close and change ----
    // The entry opened or made, or none with `why` telling the failure. An
    // existing file found by a creating disposition (CREATE_ALWAYS,
    // OPEN_ALWAYS) sets `why` to ERROR_ALREADY_EXISTS, as Windows says so.
    virtual TFileInfo* CreateOpenFileInfo(std::string_view fileName,
                                          std::uint32_t dwCreationDisposition, Status& why)
        REQUIRES(gTreeLock);
    // The same, counting the open; kInvalidHandle on failure.
    std::uint32_t CreateOpenFile(std::string_view fileName, std::uint32_t dwCreationDisposition,
                                 Status& why) REQUIRES(gTreeLock);
    // On the top-level child list, for one handle of `node`. Carries out a
    // waiting move, then sends a modified file; a node that left the tree
    // (deleted or replaced while open) sends nothing, and its last close
    // frees it. Returns the failed move's error; `uploadError` receives the
    // upload's (success when none).
    Status CloseOpenFile(TFileInfo* node, bool deleteOnClose, Status* uploadError = nullptr)
        REQUIRES(gTreeLock);
    virtual Status CreateDirectoryW(std::string_view fileName) REQUIRES(gTreeLock);
    // On a child list: a symbolic link holding `text`, made on the server
    // first. EPERM when the server keeps no links, ERROR_WRITE_PROTECT in
    // an archive, ERROR_ALREADY_EXISTS for a name taken.
    Status CreateLink(std::string_view fileName, const std::string& text) REQUIRES(gTreeLock);
    // A link's text: the one made here, else the server's (asked once).
    // ERROR_INVALID_PARAMETER for a node that is no link.
    Status LinkText(std::string& text) REQUIRES(gTreeLock);
    virtual Status DeleteFile(std::string_view fileName) REQUIRES(gTreeLock);
    void Rename(std::string_view newFileName, std::string_view newFullName) REQUIRES(gTreeLock);
    // On the top-level child list; both are drive paths.
    Status MoveFile(std::string_view fileName, std::string_view newFileName, bool replaceIfExisting)
        REQUIRES(gTreeLock);

    // Sends the content when modified and not of an excluded type. Success
    // when nothing needed sending or the upload went out; a failed upload
    // keeps the node modified (ERROR_UNEXP_NET_ERR, ERROR_DISK_QUOTA_EXCEEDED
    // when the server said so, ERROR_ACCESS_DENIED when the login ended).
    Status UploadIfModified() REQUIRES(gTreeLock);
    // How the last upload of the node failed; none when it went out or
    // none was tried.
    std::optional<PutOutcome> UploadFailure() const REQUIRES(gTreeLock) {
        return sync_.UploadFailure();
    }
    // Sets permission bits (of 0777) and/or the modification time on the
    // node and on the server. While a handle is open or content waits to be
    // sent they wait for the upload, which would undo them, and go out
    // after it (SendPendingAttr). ERROR_ACCESS_DENIED when the server
    // refused, ERROR_UNEXP_NET_ERR when it could not be reached (they then wait).
    Status SetAttr(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime)
        REQUIRES(gTreeLock);
    // Sends waiting attributes once nothing waits to be uploaded.
    Status SendPendingAttr() REQUIRES(gTreeLock);
    // ".tmp", ".swf", ".exe", ".rar", ".7z", letter case ignored.
    static bool IsUploadExcluded(std::string_view fileName);
    // The path below the disk root ("\docs\a.txt").
    std::string DrivePath() const REQUIRES(gTreeLock);

    // ---- Server commands, one connection each ----
    // The change commands give ERROR_ACCESS_DENIED when the server refused,
    // ERROR_UNEXP_NET_ERR when it could not be reached.
    virtual Status SyncList(std::vector<char>& buffer) REQUIRES(gTreeLock);
    virtual Status SyncGetFile() REQUIRES(gTreeLock);
    // ERROR_DISK_QUOTA_EXCEEDED when the server refused it for the quota.
    virtual Status SyncPutFile() REQUIRES(gTreeLock);
    virtual Status SyncDeleteFile() REQUIRES(gTreeLock);
    virtual Status SyncMoveFile(std::string_view newFileName) REQUIRES(gTreeLock);
    virtual Status SyncMakeDirectory() REQUIRES(gTreeLock);
    Status SyncSetAttr(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime)
        REQUIRES(gTreeLock);

  protected:
    // CREATE_NEW .. TRUNCATE_EXISTING; any other value is ERROR_INVALID_PARAMETER.
    static Status KnownDisposition(std::uint32_t dwCreationDisposition);
    // An entry found by an open, as the disposition says: CREATE_NEW refuses
    // it, CREATE_ALWAYS and TRUNCATE_EXISTING empty it. `why` as for
    // CreateOpenFileInfo.
    static TFileInfo* OpenExisting(TFileInfo* entry, std::uint32_t dwCreationDisposition,
                                   Status& why) REQUIRES(gTreeLock);
    friend class NodePin;

    // The node's own path, for a server command of it (ServerSync).
    ServerSync::PathsOf OwnPath() REQUIRES(gTreeLock);
    // On a child list, before an entry of that name is made here: whether
    // no server command runs on the name. A move onto a free name keeps it
    // free in the tree until the server has moved the entry, so an entry
    // made there meanwhile would be a second one of that name.
    bool NameIsFree(std::string_view fileName) const REQUIRES(gTreeLock);
    // Waits until it is; the caller then looks again. ERROR_PATH_NOT_FOUND
    // when this list left the tree meanwhile.
    Status AwaitNameFree(std::string_view fileName) REQUIRES(gTreeLock);

    // Makes `child` this folder's child list.
    TFileInfo* SetChild(std::unique_ptr<TFileInfo> child) REQUIRES(gTreeLock) {
        child->owner_ = this;
        FChild = std::move(child);
        return FChild.get();
    }
    // Makes the cache hold the content: fetches it or creates the file.
    Status EnsureContent(bool forWrite) REQUIRES(gTreeLock);
    // The fetch of EnsureContent, within the cache budget (ENOSPC when it
    // cannot fit).
    Status FetchContent() REQUIRES(gTreeLock);
    void Reindex(TFileInfo* entry, const std::string& oldName) REQUIRES(gTreeLock);
    void RenameSubtree() REQUIRES(gTreeLock);

    // Constant after construction.
    VfsContext& context_;
    std::uint32_t FHandle = 0;

    // Guarded by the tree lock.
    std::uint32_t FFileAttributes GUARDED_BY(gTreeLock) = 0;
    std::string FFullName GUARDED_BY(gTreeLock);
    std::string FFileName GUARDED_BY(gTreeLock);
    wire::FileTime FCreationTime GUARDED_BY(gTreeLock) = 0;
    wire::FileTime FLastAccessTime GUARDED_BY(gTreeLock) = 0;
    wire::FileTime FLastWriteTime GUARDED_BY(gTreeLock) = 0;
    std::int64_t FSize GUARDED_BY(gTreeLock) = 0;
    // An unopened archive's size as the server lists it: FSize holds the
    // marker, and the fetch that opens it is capped by this.
    std::int64_t archiveSize_ GUARDED_BY(gTreeLock) = 0;
    std::uint32_t FMode GUARDED_BY(gTreeLock) = 0;
    std::optional<std::string> FLinkText GUARDED_BY(gTreeLock);  // a link's, once known
    std::chrono::steady_clock::time_point listedAt_
        GUARDED_BY(gTreeLock);  // child lists: last listing
    std::unique_ptr<TFileInfo> FChild GUARDED_BY(gTreeLock);
    bool FIsDir GUARDED_BY(gTreeLock) = false;
    bool FModified GUARDED_BY(gTreeLock) = false;
    ContentCache cache_ GUARDED_BY(gTreeLock);                // a file's content and where it is
    ServerSync sync_ GUARDED_BY(gTreeLock){context_, *this};  // its exchanges with the server
    std::int32_t FRefCount GUARDED_BY(gTreeLock) = 0;
    // What few nodes hold, apart, so that a listed entry stays small.
    struct Rare {
        std::string alternateFileName;
        std::optional<PendingMove> renameOnClose;
        TFileInfo* rootManager = nullptr;  // the list that carries the move out
    };
    std::unique_ptr<Rare> rare_ GUARDED_BY(gTreeLock);  // none until one is set
    Rare& RareFields() REQUIRES(gTreeLock);
    std::int32_t pins_ GUARDED_BY(gTreeLock) = 0;  // NodePins on it or on a node below it
    bool retired_ GUARDED_BY(gTreeLock) = false;

  private:
    friend class FileInfoTestPeer;

    friend class ChildList;

    TFileInfo* parent_ GUARDED_BY(gTreeLock) = nullptr;  // entry: its child list
    TFileInfo* owner_ GUARDED_BY(gTreeLock) = nullptr;   // child list: its folder
    std::uint64_t sequence_ GUARDED_BY(gTreeLock) = 0;   // entry: order within its child list

    ChildList children_ GUARDED_BY(gTreeLock);  // child list part
};

// Keeps a node and every folder above it alive while the tree lock is
// released: a pinned node taken out of the tree is freed only when its last
// pin goes. Made and dropped with the tree lock held.
class NodePin {
  public:
    explicit NodePin(TFileInfo* node) REQUIRES(gTreeLock);
    ~NodePin() REQUIRES(gTreeLock);
    NodePin(const NodePin&) = delete;
    NodePin& operator=(const NodePin&) = delete;

  private:
    std::vector<TFileInfo*> chain_;  // the node, then its folders upwards
};

// The find record the drive reports for a node; names cut to 259 and 13
// UTF-16 units.
void FileInfoToFindData(const TFileInfo& node, wire::FindData& data) REQUIRES(gTreeLock);
// The find record of an entry made on the client, stamped with the current time.
void NewFindData(wire::FindData& data, std::string_view name, bool isDir);

}  // namespace zavu
