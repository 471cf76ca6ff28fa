// TFileSystem: the trees of the two disks (RootIndex 0: the student's own
// disk, 1: the class-resources disk) and the one table of open handles.
// Its operations return values and the error of their failure (a Windows
// code that CodeToErrno turns into the errno it stands for); the
// mount reaches them through Drive (client/vfs/drive.h), which refuses the
// names the protocol cannot carry. The Windows-style calls with a file
// pointer live apart, in ZavuCalls (client/vfs/zavu_calls.h).
//
// Paths are drive paths in UTF-8: "\" for the root, else "\a\b.txt".
//
// Thread-safety: any thread may call any operation (EXCLUDES(gTreeLock)).
// Every operation holds FileInfoListLock while it reads or changes the
// trees or the handle table (GUARDED_BY and REQUIRES say which), but never
// across a server exchange (TFileInfo's Thread-safety says how):
// a slow or dead server delays the node it concerns, not every other node
// and not the other disk. Where the lock is released, other threads'
// operations go on; two opens or reads of one node wait for one fetch.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/node_attr.h"
#include "client/vfs/status.h"
#include "client/vfs/vfs_context.h"

namespace zavu {

// One open handle: the node it opened, and for a folder the listing its
// readdir calls page through (taken when a read starts at the beginning).
// The handle holds the node, not its name: a node deleted or replaced while
// open leaves the tree but lives on (its reference count keeps it) until
// its last handle closes, and every operation by handle still reaches it.
struct TSysOpenInfo {
    std::uint32_t hFileInfo = 0;  // node handle
    TFileInfo* node = nullptr;
    int rootIndex = 0;
    std::shared_ptr<const std::vector<DirEntry>> listing;
};

// A changed file the server has not received, and how its last upload failed.
struct UnsentFile {
    std::string path;  // drive path on the own disk
    PutOutcome why;
    bool operator==(const UnsentFile&) const = default;
};

struct FileSystemOptions {
    std::filesystem::path cacheDir;   // $XDG_CACHE_HOME/zavudisk/Cache/
    std::filesystem::path unsentDir;  // $XDG_DATA_HOME/zavudisk/unsent/
    std::shared_ptr<ConnectionSettings> settings;
    std::shared_ptr<FileServer> server;  // required: the maker chooses it
    VfsContext::ModifiedObserver onModified = nullptr;
    // Bytes the cache files of both disks may hold together; 0: no limit.
    std::int64_t cacheLimit = 0;
};

class TFileSystem {
  public:
    // Makes the root node of each non-empty path and lists it (root 0
    // first). A root whose listing fails is listed again at its first use.
    TFileSystem(const std::string& root0, const std::string& root1, FileSystemOptions options);
    ~TFileSystem();
    TFileSystem(const TFileSystem&) = delete;
    TFileSystem& operator=(const TFileSystem&) = delete;

    // Before the program ends: sends every modified file once more and
    // copies what still cannot be sent into the unsent folder. Returns the
    // paths of the copies, for telling the student.
    std::vector<std::filesystem::path> FlushAll() EXCLUDES(gTreeLock);
    // How many changed files the server has not received yet (those FlushAll
    // would send). -1 when another operation holds the tree: the caller,
    // a window's timer, never waits for it.
    int PendingEdits() const EXCLUDES(gTreeLock);

    // Sends again each changed file whose upload failed and that no handle
    // holds open (its close sends it); nothing goes out once the login
    // ended. Returns the changed files the server still lacks with the
    // reason, in the order they were first made here; a file never tried
    // yet (still being written) is not among them.
    std::vector<UnsentFile> RetryUnsent() EXCLUDES(gTreeLock);
    // What the server says a disk can still take; nullopt when it does not.
    std::optional<SpaceFigures> Space(int RootIndex) EXCLUDES(gTreeLock);
    VfsContext& Context() const { return *context_; }

    // The root node of a disk; none for an empty root path. The roots are
    // made in the constructor and live as long as the file system.
    TFileInfo* Root(int RootIndex) const;

    // ---- Whole operations with value results, for client/vfs/drive.h ----
    // Each returns ERROR_SUCCESS or the Windows error of its failure.
    struct OpenOutcome {
        std::uint32_t handle = kInvalidHandle;
        bool isDir = false;
        bool existed = false;
        bool modified = false;  // holds changes the server has not received
        std::uint32_t error = ERROR_SUCCESS;
    };
    // `forWriting`: an entry inside an archive is refused (ERROR_WRITE_PROTECT)
    // at the open rather than at its first write. Only an open that neither
    // writes nor creates nor empties may find an entry spelled otherwise
    // (NameMatch). `markMade`: a file the open makes or empties counts as a
    // change to send, marked in the same step as the open.
    OpenOutcome OpenPath(int RootIndex, std::string_view path, std::uint32_t disposition,
                         bool forWriting = false, bool markMade = false) EXCLUDES(gTreeLock);
    // A read at or past the end gives ERROR_SUCCESS and 0 bytes.
    std::uint32_t ReadAt(int RootIndex, std::uint32_t hFile, void* buffer, std::uint32_t size,
                         std::int64_t offset, std::uint32_t& done) EXCLUDES(gTreeLock);
    std::uint32_t WriteAt(int RootIndex, std::uint32_t hFile, const void* buffer,
                          std::uint32_t size, std::int64_t offset, bool append, std::uint32_t& done)
        EXCLUDES(gTreeLock);
    std::uint32_t Resize(int RootIndex, std::uint32_t hFile, std::int64_t size) EXCLUDES(gTreeLock);
    // Sends the file when modified; ERROR_UNEXP_NET_ERR when that failed.
    std::uint32_t Flush(int RootIndex, std::uint32_t hFile) EXCLUDES(gTreeLock);
    // The close: the failed waiting move's error, else a failed upload's.
    std::uint32_t Close(int RootIndex, std::uint32_t hFile) EXCLUDES(gTreeLock);
    std::uint32_t Stat(int RootIndex, std::string_view path, wire::FindData& data)
        EXCLUDES(gTreeLock);
    // Every entry of a folder.
    std::uint32_t ListFolder(int RootIndex, std::string_view path,
                             std::vector<wire::FindData>& entries) EXCLUDES(gTreeLock);
    // Deletes a folder (`folder`) or a file; the other kind is refused.
    std::uint32_t Remove(int RootIndex, std::string_view path, bool folder) EXCLUDES(gTreeLock);
    std::uint32_t MakeFolder(int RootIndex, std::string_view path) EXCLUDES(gTreeLock);
    // Lists the folder again when its listing is older than
    // TFileInfo::kRelistAfter; a folder not listed yet, or missing, is left
    // to the operation that follows.
    void Refresh(int RootIndex, std::string_view folder) EXCLUDES(gTreeLock);
    // Permission bits and/or modification time of an entry (exact name).
    std::uint32_t SetAttr(int RootIndex, std::string_view path, std::optional<std::uint32_t> mode,
                          std::optional<wire::FileTime> mtime) EXCLUDES(gTreeLock);

    // A symbolic link at `path` holding `text` (own disk only), and the
    // text of one.
    std::uint32_t MakeLink(int RootIndex, std::string_view path, const std::string& text)
        EXCLUDES(gTreeLock);
    std::uint32_t ReadLink(int RootIndex, std::string_view path, std::string& text)
        EXCLUDES(gTreeLock);

    // The same three by open handle, for a node that may have left the tree:
    // its attributes, its attributes set (kept on the node; sent only while
    // it is in the tree), and a folder's entries (none once it is deleted).
    std::uint32_t StatHandle(int RootIndex, std::uint32_t hFile, wire::FindData& data)
        EXCLUDES(gTreeLock);
    std::uint32_t SetAttrHandle(int RootIndex, std::uint32_t hFile,
                                std::optional<std::uint32_t> mode,
                                std::optional<wire::FileTime> mtime) EXCLUDES(gTreeLock);
    std::uint32_t ListHandle(int RootIndex, std::uint32_t hFile,
                             std::vector<wire::FindData>& entries) EXCLUDES(gTreeLock);
    // Whether the handle is one of the disk's root.
    bool IsRootHandle(int RootIndex, std::uint32_t hFile) EXCLUDES(gTreeLock);
    // Open, ZavuMoveFile and close in one step, so that no other close
    // carries the move out and its result reaches the caller.
    std::uint32_t Rename(int RootIndex, std::string_view from, std::string_view to, bool replace)
        EXCLUDES(gTreeLock);

    // The listing a folder handle's readdir pages through; none when the
    // handle has none yet or is unknown.
    std::shared_ptr<const std::vector<DirEntry>> Listing(std::uint32_t hFile) const
        EXCLUDES(gTreeLock);
    // False for an unknown handle.
    bool KeepListing(std::uint32_t hFile, std::shared_ptr<const std::vector<DirEntry>> listing)
        EXCLUDES(gTreeLock);

  protected:
    // The changed files to send, in the order they were made here.
    std::vector<TFileInfo*> PendingNodes() const REQUIRES(gTreeLock);
    // The login ended for good: every change is refused (ERROR_ACCESS_DENIED).
    bool ChangesRefused() const;
    // ---- The open-handle table ----
    // Open handles count from 1001.
    std::uint32_t CreateOpenInfo(TFileInfo* node, int RootIndex) REQUIRES(gTreeLock);
    void CloseOpenInfo(std::uint32_t aOpenInfo) REQUIRES(gTreeLock);
    // The node handle of an open handle; 0 when unknown.
    std::uint32_t OpenInfoToFileInfo(std::uint32_t aOpenInfo) const REQUIRES(gTreeLock);

    // The root's child list (listing it when needed), or none with `why`
    // telling the failure.
    TFileInfo* RootList(int RootIndex, Status* why = nullptr) REQUIRES(gTreeLock);
    // The node an open handle opened, below the root; none when the handle
    // is unknown (ERROR_INVALID_HANDLE to the caller) or of the other disk.
    // The node may have left the tree (deleted or replaced while open).
    TFileInfo* NodeOfHandle(int RootIndex, std::uint32_t hFile) REQUIRES(gTreeLock);
    // The same, the root's handle giving the root.
    TFileInfo* AnyNodeOfHandle(int RootIndex, std::uint32_t hFile) REQUIRES(gTreeLock);
    // The same, and refuses folders (ERROR_DIRECTORY_NOT_SUPPORTED).
    TFileInfo* FileOfHandle(int RootIndex, std::uint32_t hFile, Status& why) REQUIRES(gTreeLock);
    std::filesystem::path SaveUnsent(TFileInfo& node) REQUIRES(gTreeLock);

    // How an open finds its entry: only one that neither writes nor creates
    // nor empties may find it spelled otherwise.
    static NameMatch OpenMatch(std::uint32_t disposition, bool writes);

    // The operations for callers that hold the lock.
    OpenOutcome OpenLocked(int RootIndex, std::string_view path, std::uint32_t disposition,
                           bool forWriting, NameMatch match, bool markMade = false)
        REQUIRES(gTreeLock);
    std::uint32_t CloseLocked(int RootIndex, std::uint32_t hFile) REQUIRES(gTreeLock);
    Status RecordMove(int RootIndex, std::uint32_t hFile, std::string_view from,
                      std::string_view to, bool replace) REQUIRES(gTreeLock);
    Status DeleteLocked(int RootIndex, std::string_view path) REQUIRES(gTreeLock);

    // The context's tree lock: guards both trees, the nodes, the context's
    // handle index and the open table. Not re-entrant: an operation calls
    // the *Locked forms. Lock order: FileInfoListLock, then
    // ConnectionSettings' lock (a leaf, taken only to copy the settings).
    // Released for every server exchange.
    Mutex& FileInfoListLock() const RETURN_CAPABILITY(gTreeLock) { return context_->TreeLock(); }

    // Constant after construction.
    const std::filesystem::path unsentDir_;
    const std::unique_ptr<VfsContext> context_;

  private:
    // Set in the constructor only; the nodes they hold are guarded.
    std::array<std::unique_ptr<TFileInfo>, 2> FRoot;
    std::unordered_map<std::uint32_t, TSysOpenInfo> FOpenDic GUARDED_BY(gTreeLock);
    std::atomic<std::uint32_t> openHandleCounter_{1000};
};

}  // namespace zavu
