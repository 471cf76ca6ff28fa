/*
 * Translates Windows-style file calls into operations on the nodes of a tree. A call typically
 * takes the tree lock, resolves root and handle to a node, lets the node do the work and turns its
 * Status into a bool plus the thread's last error. File pointers live here, in positions_, not in
 * the nodes: opening sets one to 0, ZavuSetFilePointerEx moves it, reads, writes and
 * ZavuSetEndOfFile use it, and closing drops it.
 */
#include "client/vfs/zavu_calls.h"

#include "client/vfs/status.h"

namespace zavu {
namespace {
// One value per thread, so a call on another thread cannot overwrite the code before the caller
// fetches it.
thread_local std::uint32_t tLastError = ERROR_SUCCESS;
}  // namespace

void SetLastError(std::uint32_t code) { tLastError = code; }
std::uint32_t GetLastError() { return tLastError; }

namespace {

// Together with Low, splits a size into the two 32-bit halves the Windows structures carry. A size
// of 5368709120 (5 GiB) gives High 1 and Low 1073741824, since 1 * 4294967296 + 1073741824 is the
// whole.
std::uint32_t High(std::int64_t size) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
}
std::uint32_t Low(std::int64_t size) { return static_cast<std::uint32_t>(size); }

// The Windows way of telling a status: a bool, and the code as last error.
bool Told(Status status) {
    // Set on success too, so a code left by an earlier call does not outlive this one.
    SetLastError(status.code());
    return status.ok();
}

// Access rights that let a handle change or delete the file: GENERIC_WRITE,
// GENERIC_ALL, MAXIMUM_ALLOWED, DELETE, FILE_WRITE_DATA, FILE_APPEND_DATA.
constexpr std::uint32_t kChangeAccess =
    0x40000000 | 0x10000000 | 0x02000000 | 0x00010000 | 0x0002 | 0x0004;

}  // namespace

// For callers outside the lock. Methods that already hold it must use Position instead, because
// the tree lock is not re-entrant.
std::int64_t ZavuCalls::GetPosition(std::uint32_t hFile) const {
    MutexLock lock(FileInfoListLock());
    return Position(hFile);
}

// Looks the handle up without inserting, so asking about an unknown handle leaves no entry behind
// in positions_.
std::int64_t ZavuCalls::Position(std::uint32_t hFile) const {
    auto it = positions_.find(hFile);
    return it == positions_.end() ? 0 : it->second;
}

std::uint32_t ZavuCalls::ZavuCreateFileW(int RootIndex, std::string_view lpFileName,
                                         std::uint32_t dwDesiredAccess, std::uint32_t, void*,
                                         std::uint32_t dwCreationDisposition, std::uint32_t,
                                         void*) {
    MutexLock lock(FileInfoListLock());
    // One matching bit of kChangeAccess is enough to count as asking for change; OpenMatch then
    // chooses from that and the disposition how strictly the name is compared.
    OpenOutcome opened =
        OpenLocked(RootIndex, lpFileName, dwCreationDisposition, false,
                   OpenMatch(dwCreationDisposition, (dwDesiredAccess & kChangeAccess) != 0));
    if (opened.error != ERROR_SUCCESS) {
        SetLastError(opened.error);
        return kInvalidHandle;
    }
    // As Windows does, an existing file opened by a creating disposition says so.
    const bool creating =
        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    // This is still a success: OPEN_ALWAYS on an existing a.txt returns a usable handle with last
    // error ERROR_ALREADY_EXISTS. Callers must therefore judge by the handle, not by the last
    // error. An existing folder does not count as a collision.
    const bool collision = creating && opened.existed && !opened.isDir;
    positions_[opened.handle] = 0;
    SetLastError(collision ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return opened.handle;
}

// The node is looked up first, while the handle is still open. CloseOpenFile does the work that
// can fail, and its status is kept until the handle and its file pointer are gone.
bool ZavuCalls::ZavuCloseHandle(int RootIndex, std::uint32_t Handle, bool DeleteOnClose) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* node = NodeOfHandle(RootIndex, Handle);
    TFileInfo* root = Root(RootIndex);
    Status closed;
    if (node != nullptr && root->Child() != nullptr) {
        closed = root->Child()->CloseOpenFile(node, DeleteOnClose);
    }
    CloseOpenInfo(Handle);
    positions_.erase(Handle);
    SetLastError(closed.code());  // the handle is closed all the same
    return true;
}

// The position goes to the node by itself and is not stored back. With the pointer at 100, two
// reads of 50 bytes both start at 100 unless ZavuSetFilePointerEx moves it to 150 in between.
bool ZavuCalls::ZavuReadFile(int RootIndex, std::uint32_t hFile, void* Buffer,
                             std::uint32_t nNumberOfBytesToRead,
                             std::uint32_t& lpNumberOfBytesRead) {
    MutexLock lock(FileInfoListLock());
    std::int64_t position = Position(hFile);
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node == nullptr) return Told(why);
    return Told(node->Read(Buffer, nNumberOfBytesToRead, lpNumberOfBytesRead, position));
}

// As with reading, the pointer stays put: a second write without a move lands on the same bytes as
// the first.
bool ZavuCalls::ZavuWriteFile(int RootIndex, std::uint32_t hFile, const void* Buffer,
                              std::uint32_t nNumberOfBytesToWrite,
                              std::uint32_t& lpNumberOfBytesWritten, void*) {
    MutexLock lock(FileInfoListLock());
    std::int64_t position = Position(hFile);
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node == nullptr) return Told(why);
    return Told(node->Write(Buffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, position));
}

bool ZavuCalls::ZavuSetFilePointerEx(int RootIndex, std::uint32_t hFile,
                                     std::int64_t liDistanceToMove, std::int64_t* lpNewFilePointer,
                                     std::uint32_t dwMoveMethod) {
    MutexLock lock(FileInfoListLock());
    // Checked before anything is stored, so positions_ gains no entry for a handle that is not
    // open.
    const std::uint32_t nodeHandle = OpenInfoToFileInfo(hFile);
    if (nodeHandle == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::int64_t base = 0;
    switch (dwMoveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = Position(hFile);
            break;
        // The root is compared separately because the search for other nodes starts at its child
        // list. A node that is not found counts as size 0.
        case FILE_END: {
            TFileInfo* root = Root(RootIndex);
            TFileInfo* node = nullptr;
            if (root != nullptr && nodeHandle == root->Handle()) {
                node = root;
            } else if (root != nullptr && root->Child() != nullptr) {
                node = root->Child()->FindFileByHandle(nodeHandle);
            }
            base = node != nullptr ? node->Size() : 0;
            break;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
    // FILE_END with a distance of -20 on a 100-byte file gives 80. The result is not compared with
    // the file size, so a position past the end is stored as it is.
    std::int64_t position = base + liDistanceToMove;
    if (position >= 0) {
        positions_[hFile] = position;
        if (lpNewFilePointer != nullptr) *lpNewFilePointer = position;
    }
    return true;
}

// The new size is the handle's file pointer, so callers move that first: with the pointer at 10, a
// 100-byte file is cut to 10 bytes.
bool ZavuCalls::ZavuSetEndOfFile(int RootIndex, std::uint32_t hFile) {
    MutexLock lock(FileInfoListLock());
    std::int64_t position = Position(hFile);
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    return Told(node != nullptr ? node->SetSize(position) : why);
}

std::uint32_t ZavuCalls::ZavuGetFileSize(int RootIndex, std::uint32_t hFile,
                                         std::uint32_t* lpFileSizeHigh) {
    MutexLock lock(FileInfoListLock());
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node == nullptr) {
        SetLastError(why.code());
        return 0;
    }
    // The high half is optional. A caller that passes null gets only the size modulo 4 GiB.
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = High(node->Size());
    return Low(node->Size());
}

bool ZavuCalls::ZavuGetFileSizeEx(int RootIndex, std::uint32_t hFile, std::int64_t& fileSize) {
    MutexLock lock(FileInfoListLock());
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node != nullptr) fileSize = node->Size();
    SetLastError(why.code());
    return true;
}

bool ZavuCalls::ZavuGetFileInformationByHandle(int RootIndex, std::uint32_t hFile,
                                               ByHandleFileInformation& info) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* root = Root(RootIndex);
    std::uint32_t nodeHandle = OpenInfoToFileInfo(hFile);
    // The root is matched by its own handle before the general lookup. The test against 0 keeps a
    // handle that is not open from being taken for a node.
    TFileInfo* node = root != nullptr && nodeHandle != 0 && nodeHandle == root->Handle()
                          ? root
                          : NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return Told(ERROR_INVALID_HANDLE);
    info.dwFileAttributes = node->FileAttributes();
    info.ftCreationTime = node->CreationTime();
    info.ftLastAccessTime = node->LastAccessTime();
    info.ftLastWriteTime = node->LastWriteTime();
    info.dwVolumeSerialNumber = 0;
    info.nFileSizeHigh = High(node->Size());
    info.nFileSizeLow = Low(node->Size());
    info.nNumberOfLinks = 0;
    info.nFileIndexHigh = 0;
    return true;
}

// Does not look at the handle and leaves the last error alone. A modified file is sent on closing,
// not here.
bool ZavuCalls::ZavuFlushFileBuffers(int, std::uint32_t) { return true; }

bool ZavuCalls::ZavuFindFiles(int RootIndex, std::string_view aFileName, std::vector<char>& Buf) {
    MutexLock lock(FileInfoListLock());
    Status why;
    // RootList gives the reason in why when it returns null, and that reason becomes the last
    // error.
    TFileInfo* list = RootList(RootIndex, &why);
    return Told(list != nullptr ? list->FindFile(aFileName, Buf) : why);
}

bool ZavuCalls::ZavuFindFiles(int RootIndex, std::string_view aFileName,
                              std::vector<wire::FindData>& entries) {
    MutexLock lock(FileInfoListLock());
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    return Told(list != nullptr ? list->FindFile(aFileName, entries) : why);
}

std::uint32_t ZavuCalls::ZavuGetFileAttributesW(int RootIndex, std::string_view aFileName) {
    MutexLock lock(FileInfoListLock());
    if (Root(RootIndex) == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return kInvalidHandle;
    }
    // The root folder has no entry of its own in the list, so it is answered before the lookup.
    if (aFileName == "\\") return wire::FILE_ATTRIBUTE_DIRECTORY;
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    const std::uint32_t attributes =
        list != nullptr ? list->GetFileAttributesW(aFileName, &why) : kInvalidHandle;
    // kInvalidHandle also serves as the invalid attributes value. The last error is set only in
    // that case; a success leaves the earlier code standing.
    if (attributes == kInvalidHandle) SetLastError(why.code());
    return attributes;
}

bool ZavuCalls::ZavuGetFindData(int RootIndex, std::string_view aFileName, wire::FindData& data) {
    // Stat is called without the tree lock, as is MakeFolder below, whereas DeleteLocked and
    // RecordMove run with it held.
    return Told(Stat(RootIndex, aFileName, data));
}

bool ZavuCalls::ZavuCreateDirectoryW(int RootIndex, std::string_view aFileName) {
    return Told(MakeFolder(RootIndex, aFileName));
}

bool ZavuCalls::ZavuDeleteFile(int RootIndex, std::string_view FileName) {
    MutexLock lock(FileInfoListLock());
    return Told(DeleteLocked(RootIndex, FileName));
}

// True means only that the move was recorded. Whether it worked shows in the last error after
// ZavuCloseHandle.
bool ZavuCalls::ZavuMoveFile(int RootIndex, std::uint32_t hFile, std::string_view Filename,
                             std::string_view NewFileName, bool ReplaceIfExisting) {
    MutexLock lock(FileInfoListLock());
    return Told(RecordMove(RootIndex, hFile, Filename, NewFileName, ReplaceIfExisting));
}

}  // namespace zavu
