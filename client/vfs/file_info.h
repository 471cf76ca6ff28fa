// TFileInfo: one node of a disk's in-memory tree. An entry node is a file
// or folder of the server; a child list holds the entries of one folder in
// listing order (then entries made here, appended) and is where every
// operation on a folder's entries is called, so that the child list's class
// decides how they behave (an archive's child lists refuse changes).
//
// Folders are listed on first use, files fetched whole into a cache file
// (<cache folder>/<node handle>.cache) on first read, written there, and
// sent back whole when a modified file is closed.
//
// Names that differ in letter case are different entries, as on the
// server's file system. A lookup takes the exact spelling; only a read may
// fall back to an entry spelled otherwise when none is spelled exactly
// (NameMatch). Lookups do not scan: a child list keeps an index from the
// name, and one from the ASCII-folded name, to the first entry of that name
// in list order; the context keeps an index from node handle to node.
//
// Thread-safety: every call comes from TFileSystem while it holds the tree
// lock (FileInfoListLock, VfsContext::TreeLock). No server call holds it:
// a call that talks to the server (the Sync* calls, and every call that may
// list, fetch or upload on the way) marks its node busy, releases the lock
// for the exchange and takes it again. Meanwhile other threads may change
// the tree, so a caller keeps a NodePin on the nodes it uses afterwards and
// checks Detached() before trusting them. Other threads' operations on a
// busy node wait for its transfer to end, so one fetch serves every reader.
// Failures set the thread's last error (client/vfs/last_error.h).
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

#include "client/net/byte_stream.h"
#include "client/vfs/child_list.h"
#include "client/vfs/vfs_context.h"
#include "common/wire/find_data.h"

namespace zavu {

enum class ChangeOutcome;  // client/vfs/file_server.h

inline constexpr std::int64_t kUnopenedArchiveSize = -999;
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
    enum class Busy {
        kNone,
        kList,    // its folder is being listed
        kFetch,   // its content is coming into the cache
        kUpload,  // its cache is being sent; reads go on, changes wait
        kChange,  // a MKDIR, DELETE or MOVE of it is under way
    };

    // Entry node from a find record; takes the next node handle.
    TFileInfo(VfsContext& context, const wire::FindData& info, std::string_view parentPathName);
    // Child list of the folder with that full name.
    TFileInfo(VfsContext& context, std::string fullName);
    virtual ~TFileInfo();
    TFileInfo(const TFileInfo&) = delete;
    TFileInfo& operator=(const TFileInfo&) = delete;

    // ---- Properties ----
    bool IsDir() const { return FIsDir; }
    void SetIsDir(bool value) { FIsDir = value; }
    std::uint32_t FileAttributes() const { return FFileAttributes; }
    void SetFileAttributes(std::uint32_t value) { FFileAttributes = value; }
    const std::string& FileName() const { return FFileName; }
    const std::string& FullName() const { return FFullName; }
    const std::string& AlternateFileName() const { return FAlternateFileName; }
    wire::FileTime CreationTime() const { return FCreationTime; }
    wire::FileTime LastAccessTime() const { return FLastAccessTime; }
    wire::FileTime LastWriteTime() const { return FLastWriteTime; }
    std::int64_t Size() const { return FSize; }
    // The entry's st_mode as the server keeps it or as set here; 0 when not
    // known (the drive then shows its default, never exec bits).
    std::uint32_t Mode() const { return FMode; }
    bool Modified() const { return FModified; }
    // A file made here that the server has never received and that holds
    // no bytes: a flush of one of its descriptors need not send it (a
    // shell's `> f` flushes the new file before the program writes), as
    // the last close of the open sends it.
    bool SendsAtLastClose() const { return neverSent_ && FModified && FSize == 0; }
    // Tells the context when the value changes.
    void SetModified(bool value);
    // The cache holds the node's content (fetched, or the node was made here).
    bool Cached() const { return FContent == Content::kLocal; }
    ByteStream* Cache() const { return FCache.get(); }
    std::uint32_t Handle() const { return FHandle; }
    std::int32_t RefCount() const { return FRefCount; }
    const std::optional<PendingMove>& RenameOnClose() const { return FRenameOnClose; }
    // Records a move to carry out when a handle of this node closes.
    void SetRenameOnClose(PendingMove move, TFileInfo* rootManager);
    VfsContext& Context() const { return context_; }

    // ---- Lifetime across a released lock ----
    Busy BusyWith() const { return busy_; }
    std::int32_t Pins() const { return pins_; }
    // Out of the tree: through its own removal or an ancestor's.
    bool Detached() const;
    // Taken out of the tree for good; no name finds it any more, only the
    // handles open on it. Its edits are dropped: it is gone on purpose.
    void MarkRetired();
    // This node, or one below it, is open.
    bool HeldOpen() const;
    // Waits until no transfer of this node runs (with `reading`: or only an
    // upload, which reads goes along with). The caller pins the node.
    void AwaitIdle(bool reading = false);

    // The child list without listing it; none when never listed.
    TFileInfo* Child() const { return FChild.get(); }
    // For an entry: the child list that holds it. For a child list: none.
    TFileInfo* Parent() const { return parent_; }
    // For a child list: its folder's entry node.
    TFileInfo* Owner() const { return owner_; }

    // ---- The list part (child lists) ----
    std::size_t Count() const { return children_.Count(); }
    TFileInfo* Items(std::size_t index) const { return children_.At(index); }
    // Appends an entry and takes ownership.
    TFileInfo* Add(std::unique_ptr<TFileInfo> entry);
    // Takes an entry out of the list and hands back ownership.
    std::unique_ptr<TFileInfo> Remove(TFileInfo* entry);
    // Appends the entries of a LIST reply's records, "." and ".." left out.
    // False, adding nothing, when a record is malformed.
    bool LoadListing(const std::vector<char>& records);

    // ---- Tree and lookups ----
    // A folder's child list, listed from the server on first use. None for
    // a file (last error 267) or when the listing failed (59; the next use
    // tries again).
    virtual TFileInfo* GetChild();
    // Walks a drive path ("\a\b\c.txt") from this child list to the child
    // list holding the last component, each step found as `match` says.
    // None when a step is missing (3), is a file (267) or cannot be listed (59).
    TFileInfo* GetDirectory(std::string_view path, std::string& lastFilename,
                            NameMatch match = NameMatch::kExact);
    // The first entry, in list order, of that name as `match` says.
    TFileInfo* ThisFindFile(std::string_view fileName, NameMatch match = NameMatch::kExact) const;
    // The entry a drive path names, or none (last error 2 or as the walk).
    TFileInfo* FindFile(std::string_view path, NameMatch match = NameMatch::kExact);
    // Find records (592 bytes each, back to back) of the entries of the
    // folder (found as a read finds it) that match the mask that ends the
    // path ("\docs\*"). True with `buf` untouched for a missing folder;
    // false (59) when the folder could not be listed.
    bool FindFile(std::string_view path, std::vector<char>& buf);
    // The same as decoded records.
    bool FindFile(std::string_view path, std::vector<wire::FindData>& found);
    // The entry with that node handle in the loaded tree below this child list.
    TFileInfo* FindFileByHandle(std::uint32_t handle) const;
    // Attributes of the entry a drive path names (found as a read finds
    // it), or 0xFFFFFFFF.
    std::uint32_t GetFileAttributesW(std::string_view path);
    // Appends a new entry (no server command). A ".zip" file made here
    // stays a file: only a listed archive opens as a folder.
    virtual TFileInfo* CreateNewFileInfo(std::string_view fileName, std::string_view parentPath,
                                         bool isDir);
    // False, with the last error set, for an entry that may not move or a
    // child list that takes no entries (an archive's).
    virtual bool FileCanMove();
    // Opens an unopened archive's content as its child list.
    bool ZipFileToFolder();
    // On a child list: lists its folder again and makes the list match what
    // the server holds. Entries the server no longer has leave unless they
    // or entries below them hold this client's work (open, modified, under
    // transfer, a move waiting); entries it has that the list lacks are
    // added. False when the folder is gone from the tree (3) or could not
    // be listed (59).
    bool Relist();
    // Whether the server's listing of this list's folder holds `name`
    // exactly; nullopt when it could not be listed.
    std::optional<bool> ListedOnServer(std::string_view name);
    // A modified file that the server does not hold under its name.
    bool OnlyHere();
    // Before an open file leaves the tree: its content is fetched, as its
    // handles go on reading it once the server has deleted or replaced it.
    // False (59) when the fetch failed; the change is then refused.
    bool KeepContentForHandles();
    // On a child list: Relist when it was listed more than kRelistAfter ago,
    // so that what others put on the server shows. True when nothing was due.
    bool RelistIfStale();
    // Whether this child list mirrors a server folder (an archive's does not).
    virtual bool FollowsServer() const { return true; }
    // An archive inside an archive: shown as a folder, never unpacked.
    virtual bool InnerArchive() const { return false; }
    // Five seconds: with the kernel's one-second entry and attribute times,
    // a change on the server shows within about six seconds, while `ls` in
    // a loop or a build that looks names up costs at most one LIST per
    // folder every five seconds.
    static constexpr std::chrono::seconds kRelistAfter{5};

    // ---- Content ----
    bool CreateCacheStream();
    virtual bool Read(void* buffer, std::uint32_t bufferLength, std::uint32_t& readLength,
                      std::int64_t offset);
    // The first write to a file whose content is still on the server
    // fetches it first, so a partial write never replaces it.
    virtual bool Write(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength,
                       std::int64_t offset);
    // Writes at the end, found after any transfer of the node has ended.
    bool Append(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength);
    // Neither marks the node modified: a length change alone is not sent.
    virtual bool SetSize(std::int64_t value);
    bool ClearFileData();
    std::int32_t IncRefCount() { return ++FRefCount; }
    std::int32_t DecRefCount() { return --FRefCount; }

    // ---- Open, close and change ----
    virtual TFileInfo* CreateOpenFileInfo(std::string_view fileName,
                                          std::uint32_t dwCreationDisposition);
    virtual std::uint32_t CreateOpenFile(std::string_view fileName,
                                         std::uint32_t dwCreationDisposition);
    // On the top-level child list, for one handle of `node`. Carries out a
    // waiting move, then sends a modified file; a node that left the tree
    // (deleted or replaced while open) sends nothing, and its last close
    // frees it. Leaves last error 0, or the failed move's error;
    // `uploadError` receives the upload's error (ERROR_SUCCESS when none).
    bool CloseOpenFile(TFileInfo* node, bool deleteOnClose, std::uint32_t* uploadError = nullptr);
    virtual bool CreateDirectoryW(std::string_view fileName);
    virtual bool DeleteFile(std::string_view fileName);
    virtual bool Rename(std::string_view newFileName, std::string_view newFullName);
    // On the top-level child list; both are drive paths.
    bool MoveFile(std::string_view fileName, std::string_view newFileName, bool replaceIfExisting);

    // Sends the content when modified and not of an excluded type. True
    // when nothing needed sending or the upload went out; a failed upload
    // keeps the node modified (last error 59).
    bool UploadIfModified();
    // Sets permission bits (of 0777) and/or the modification time on the
    // node and on the server. While a handle is open or content waits to be
    // sent they wait for the upload, which would undo them, and go out
    // after it (SendPendingAttr). False with last error 5 when the server
    // refused, 59 when it could not be reached (they then wait).
    bool SetAttr(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime);
    // Sends waiting attributes once nothing waits to be uploaded.
    bool SendPendingAttr();
    // ".tmp", ".swf", ".exe", ".rar", ".7z", letter case ignored.
    static bool IsUploadExcluded(std::string_view fileName);
    // The path below the disk root ("\docs\a.txt").
    std::string DrivePath() const;

    // ---- Server commands, one connection each ----
    // The change commands leave last error 5 when the server refused, 59
    // when it could not be reached.
    virtual bool SyncList(std::vector<char>& buffer);
    virtual bool SyncGetFile();
    virtual bool SyncPutFile();
    virtual bool SyncDeleteFile();
    virtual bool SyncMoveFile(std::string_view newFileName);
    virtual bool SyncMakeDirectory();
    bool SyncSetAttr(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime);

  protected:
    // CREATE_NEW .. TRUNCATE_EXISTING; any other value sets ERROR_INVALID_PARAMETER.
    static bool KnownDisposition(std::uint32_t dwCreationDisposition);
    friend class NodePin;

    // Runs a call with the node marked busy and the tree lock released;
    // the caller holds a NodePin on what it uses afterwards.
    bool Transfer(Busy kind, const std::function<bool()>& call);
    // The same for a server command on the paths `pathsOf` gives: it waits
    // until no other command runs on them (VfsContext::Clashes), then asks
    // for the paths again, as a wait may have moved the node. A node taken
    // out of the tree meanwhile sends nothing (false, ERROR_FILE_NOT_FOUND).
    using PathsOf = std::function<std::vector<std::string>()>;
    PathsOf OwnPath();
    // On a child list, before an entry of that name is made here: whether
    // no server command runs on the name. A move onto a free name keeps it
    // free in the tree until the server has moved the entry, so an entry
    // made there meanwhile would be a second one of that name.
    bool NameIsFree(std::string_view fileName) const;
    // Waits until it is; the caller then looks again. False
    // (ERROR_PATH_NOT_FOUND) when this list left the tree meanwhile.
    bool AwaitNameFree(std::string_view fileName);
    bool ServerCommand(Busy kind, const PathsOf& pathsOf,
                       const std::function<bool(const std::vector<std::string>&)>& call);
    // ServerCommand for a MKDIR, DELETE or MOVE of this node.
    bool ChangeCommand(const PathsOf& pathsOf,
                       const std::function<ChangeOutcome(const std::vector<std::string>&)>& call);

    // Where the content of a file is.
    enum class Content {
        kServer,   // on the server only, not fetched yet
        kDropped,  // emptied by an opening before it was fetched
        kLocal,    // in the cache (fetched, or the node was made here)
    };

    // Makes `child` this folder's child list.
    TFileInfo* SetChild(std::unique_ptr<TFileInfo> child) {
        child->owner_ = this;
        FChild = std::move(child);
        return FChild.get();
    }
    // Makes the cache hold the content: fetches it or creates the file.
    bool EnsureContent(bool forWrite);
    void Reindex(TFileInfo* entry, const std::string& oldName);
    void RenameSubtree();

    // Constant after construction.
    VfsContext& context_;

    // Fields, guarded by the file system's FileInfoListLock.
    std::uint32_t FFileAttributes = 0;
    std::string FFullName;
    std::string FFileName;
    std::string FAlternateFileName;
    wire::FileTime FCreationTime = 0;
    wire::FileTime FLastAccessTime = 0;
    wire::FileTime FLastWriteTime = 0;
    std::int64_t FSize = 0;
    std::uint32_t FMode = 0;
    std::chrono::steady_clock::time_point listedAt_;  // child lists: last listing
    std::optional<std::uint32_t> pendingMode_;        // to send after the upload
    std::optional<wire::FileTime> pendingTime_;
    std::unique_ptr<ByteStream> FCache;
    std::uint32_t FHandle = 0;
    std::unique_ptr<TFileInfo> FChild;
    bool FIsDir = false;
    bool FModified = false;
    Content FContent = Content::kLocal;
    std::optional<PendingMove> FRenameOnClose;
    std::int32_t FRefCount = 0;
    TFileInfo* FRootManager = nullptr;
    Busy busy_ = Busy::kNone;
    std::string uploadedAs_;  // the path of the last upload sent
    bool neverSent_ = false;  // a file made here, no upload done yet
    std::int32_t pins_ = 0;   // NodePins on it or on a node below it
    bool retired_ = false;

  private:
    friend class FileInfoTestPeer;

    friend class ChildList;

    TFileInfo* parent_ = nullptr;  // entry: its child list
    TFileInfo* owner_ = nullptr;   // child list: its folder
    std::uint64_t sequence_ = 0;   // entry: order within its child list

    ChildList children_;  // child list part
};

// Keeps a node and every folder above it alive while the tree lock is
// released: a pinned node taken out of the tree is freed only when its last
// pin goes. Made and dropped with the tree lock held.
class NodePin {
  public:
    explicit NodePin(TFileInfo* node);
    ~NodePin();
    NodePin(const NodePin&) = delete;
    NodePin& operator=(const NodePin&) = delete;

  private:
    std::vector<TFileInfo*> chain_;  // the node, then its folders upwards
};

// The find record the drive reports for a node; names cut to 259 and 13
// UTF-16 units.
void FileInfoToFindData(const TFileInfo& node, wire::FindData& data);
// The find record of an entry made on the client, stamped with the current time.
void NewFindData(wire::FindData& data, std::string_view name, bool isDir);

}  // namespace zavu
