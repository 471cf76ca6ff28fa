// TFileSystem: the one object through which the drive mounts reach the
// trees of the two disks (RootIndex 0: the student's own disk, 1: the
// class-resources disk). Operations mirror the Windows file functions and
// report failure the Windows way: a false or invalid result plus the
// thread's last error (GetLastError(), client/vfs/last_error.h), which the
// mount turns into -errno with LastErrorToErrno.
//
// Paths are drive paths in UTF-8: "\" for the root, else "\a\b.txt". The
// POSIX mount reaches it through Drive (client/vfs/drive.h), which refuses
// the names the protocol cannot carry.
//
// Thread-safety: any thread may call any operation. Every operation holds
// FileInfoListLock while it reads or changes the trees or the handle table,
// but never across a server exchange (TFileInfo's Thread-safety says how):
// a slow or dead server delays the node it concerns, not every other node
// and not the other disk. Where the lock is released, other threads'
// operations go on; two opens or reads of one node wait for one fetch.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/last_error.h"
#include "client/vfs/vfs_context.h"

namespace zavu {

// Move methods of ZavuSetFilePointerEx.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

struct ByHandleFileInformation {
    std::uint32_t dwFileAttributes = 0;
    wire::FileTime ftCreationTime = 0;
    wire::FileTime ftLastAccessTime = 0;
    wire::FileTime ftLastWriteTime = 0;
    std::uint32_t dwVolumeSerialNumber = 0;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    std::uint32_t nNumberOfLinks = 0;
    std::uint32_t nFileIndexHigh = 0;
    std::uint32_t nFileIndexLow = 0;
};

struct TSysOpenInfo {
    std::uint32_t hFileInfo = 0;  // node handle
    std::uint32_t hOpenInfo = 0;  // the open handle itself
    std::int64_t Position = 0;
};

struct FileSystemOptions {
    std::filesystem::path cacheDir;   // $XDG_CACHE_HOME/zavudisk/Cache/
    std::filesystem::path unsentDir;  // $XDG_DATA_HOME/zavudisk/unsent/
    std::shared_ptr<ConnectionSettings> settings;
    std::shared_ptr<FileServer> server = nullptr;  // none: the one the settings name
    VfsContext::ModifiedObserver onModified = nullptr;
};

class TFileSystem {
  public:
    // Makes the root node of each non-empty path and lists it (root 0
    // first). A root whose listing fails is listed again at its first use.
    TFileSystem(const std::string& root0, const std::string& root1, FileSystemOptions options);
    ~TFileSystem();
    TFileSystem(const TFileSystem&) = delete;
    TFileSystem& operator=(const TFileSystem&) = delete;

    // Open handles (from 1001), or 0xFFFFFFFF. Access only decides whether
    // an OPEN_EXISTING may find the entry spelled otherwise (NameMatch): not
    // when it asks to write or delete. Share mode, security attributes,
    // flags and template are ignored.
    std::uint32_t ZavuCreateFileW(int RootIndex, std::string_view lpFileName,
                                  std::uint32_t dwDesiredAccess, std::uint32_t dwShareMode,
                                  void* lpSecurityAttributes, std::uint32_t dwCreationDisposition,
                                  std::uint32_t dwFlagsAndAttributes, void* hTemplateFile);
    // Always true. Carries out a waiting move and sends a modified file;
    // leaves last error 0, or the error of a waiting move that failed.
    bool ZavuCloseHandle(int RootIndex, std::uint32_t Handle, bool DeleteOnClose);
    // Reads at the handle's position, which does not advance. A read at or
    // past the end fails with ERROR_HANDLE_EOF.
    bool ZavuReadFile(int RootIndex, std::uint32_t hFile, void* Buffer,
                      std::uint32_t nNumberOfBytesToRead, std::uint32_t& lpNumberOfBytesRead);
    bool ZavuWriteFile(int RootIndex, std::uint32_t hFile, const void* Buffer,
                       std::uint32_t nNumberOfBytesToWrite, std::uint32_t& lpNumberOfBytesWritten,
                       void* lpOverlapped);
    bool ZavuSetFilePointerEx(int RootIndex, std::uint32_t hFile, std::int64_t liDistanceToMove,
                              std::int64_t* lpNewFilePointer, std::uint32_t dwMoveMethod);
    // Cuts or extends the file at the handle's position.
    bool ZavuSetEndOfFile(int RootIndex, std::uint32_t hFile);
    std::uint32_t ZavuGetFileSize(int RootIndex, std::uint32_t hFile,
                                  std::uint32_t* lpFileSizeHigh);
    bool ZavuGetFileSizeEx(int RootIndex, std::uint32_t hFile, std::int64_t& fileSize);
    bool ZavuGetFileInformationByHandle(int RootIndex, std::uint32_t hFile,
                                        ByHandleFileInformation& lpFileInformation);
    bool ZavuFlushFileBuffers(int RootIndex, std::uint32_t hFile);
    // 592-byte find records of the folder's entries matching the mask that
    // ends the path ("\docs\*"). True and nothing for a missing folder;
    // false (59) when the folder could not be listed.
    bool ZavuFindFiles(int RootIndex, std::string_view aFileName, std::vector<char>& Buf);
    // The same, decoded, for the FUSE layer.
    bool ZavuFindFiles(int RootIndex, std::string_view aFileName,
                       std::vector<wire::FindData>& entries);
    std::uint32_t ZavuGetFileAttributesW(int RootIndex, std::string_view aFileName);
    // The find record of the entry a path names ("\" included), for
    // getattr without opening; false with the last error when missing.
    bool ZavuGetFindData(int RootIndex, std::string_view aFileName, wire::FindData& data);
    bool ZavuCreateDirectoryW(int RootIndex, std::string_view aFileName);
    bool ZavuDeleteFile(int RootIndex, std::string_view FileName);
    // Records a move on the handle's node; the next close carries it out.
    bool ZavuMoveFile(int RootIndex, std::uint32_t hFile, std::string_view Filename,
                      std::string_view NewFileName, bool ReplaceIfExisting);

    // Before the program ends: sends every modified file once more and
    // copies what still cannot be sent into the unsent folder. Returns the
    // paths of the copies, for telling the student.
    std::vector<std::filesystem::path> FlushAll();
    // How many changed files the server has not received yet (those FlushAll
    // would send). -1 when another operation holds the tree: the caller,
    // a window's timer, never waits for it.
    int PendingEdits() const;

    // What the server says a disk can still take; nullopt when it does not.
    std::optional<SpaceFigures> Space(int RootIndex);
    VfsContext& Context() const { return *context_; }

    // The root node of a disk; none for an empty root path.
    TFileInfo* Root(int RootIndex) const;

    // ---- Whole operations with value results, for client/vfs/drive.h ----
    // Each returns ERROR_SUCCESS or the Windows error of its failure; the
    // thread's last error carries no result.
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
    // (NameMatch).
    OpenOutcome OpenPath(int RootIndex, std::string_view path, std::uint32_t disposition,
                         bool forWriting = false);
    // A read at or past the end gives ERROR_SUCCESS and 0 bytes.
    std::uint32_t ReadAt(int RootIndex, std::uint32_t hFile, void* buffer, std::uint32_t size,
                         std::int64_t offset, std::uint32_t& done);
    std::uint32_t WriteAt(int RootIndex, std::uint32_t hFile, const void* buffer,
                          std::uint32_t size, std::int64_t offset, bool append,
                          std::uint32_t& done);
    std::uint32_t Resize(int RootIndex, std::uint32_t hFile, std::int64_t size);
    // Sends the file when modified; ERROR_UNEXP_NET_ERR when that failed.
    std::uint32_t Flush(int RootIndex, std::uint32_t hFile);
    // The close: the failed waiting move's error, else a failed upload's.
    std::uint32_t Close(int RootIndex, std::uint32_t hFile);
    std::uint32_t Stat(int RootIndex, std::string_view path, wire::FindData& data);
    // Every entry of a folder.
    std::uint32_t ListFolder(int RootIndex, std::string_view path,
                             std::vector<wire::FindData>& entries);
    // Deletes a folder (`folder`) or a file; the other kind is refused.
    std::uint32_t Remove(int RootIndex, std::string_view path, bool folder);
    std::uint32_t MakeFolder(int RootIndex, std::string_view path);
    // Lists the folder again when its listing is older than
    // TFileInfo::kRelistAfter; a folder not listed yet, or missing, is left
    // to the operation that follows.
    void Refresh(int RootIndex, std::string_view folder);
    // Permission bits and/or modification time of an entry (exact name).
    std::uint32_t SetAttr(int RootIndex, std::string_view path, std::optional<std::uint32_t> mode,
                          std::optional<wire::FileTime> mtime);
    // Open, ZavuMoveFile and close in one step, so that no other close
    // carries the move out and its result reaches the caller.
    std::uint32_t Rename(int RootIndex, std::string_view from, std::string_view to, bool replace);

    // ---- The open-handle table; callers hold FileInfoListLock ----
    std::uint32_t CreateOpenInfo(std::uint32_t aFileInfo);
    void CloseOpenInfo(std::uint32_t aOpenInfo);
    std::uint32_t OpenInfoToFileInfo(std::uint32_t aOpenInfo) const;
    void SetPosition(std::uint32_t aOpenInfo, std::int64_t aPosition);
    std::int64_t GetPosition(std::uint32_t aOpenInfo) const;

  private:
    // The root's child list (listing it when needed), or none with the
    // last error set.
    TFileInfo* RootList(int RootIndex);
    // The node an open handle opened, below the root; none (last error 6)
    // when the handle is unknown.
    TFileInfo* NodeOfHandle(int RootIndex, std::uint32_t hFile);
    // The same, and refuses folders (last error 336).
    TFileInfo* FileOfHandle(int RootIndex, std::uint32_t hFile);
    std::filesystem::path SaveUnsent(TFileInfo& node);

    // The operations for callers that hold FileInfoListLock.
    OpenOutcome OpenLocked(int RootIndex, std::string_view path, std::uint32_t disposition,
                           bool forWriting, NameMatch match);
    std::uint32_t CloseLocked(int RootIndex, std::uint32_t hFile);
    bool RecordMove(int RootIndex, std::uint32_t hFile, std::string_view from, std::string_view to,
                    bool replace);
    bool DeleteLocked(int RootIndex, std::string_view path);

    // Constant after construction.
    const std::filesystem::path unsentDir_;
    const std::unique_ptr<VfsContext> context_;

    // Guards both trees, the nodes, the context's handle index and the
    // table below. Not re-entrant: an operation calls the *Locked forms.
    // Lock order: FileInfoListLock, then ConnectionSettings' lock (a leaf,
    // taken only to copy the settings). Released for every server exchange.
    std::mutex& FileInfoListLock;

    // Guarded by FileInfoListLock. The roots are made in the constructor
    // and live as long as the file system.
    std::array<std::unique_ptr<TFileInfo>, 2> FRoot;
    std::unordered_map<std::uint32_t, TSysOpenInfo> FOpenDic;
    std::atomic<std::uint32_t> openHandleCounter_{1000};
};

}  // namespace zavu
