#include "client/vfs/file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "client/vfs/last_error.h"
#include "client/vfs/unsent_copy.h"
#include "client/vfs/zip_file_info.h"
#include "platform/filetime.h"

namespace zavu {
namespace {

std::uint32_t High(std::int64_t size) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
}
std::uint32_t Low(std::int64_t size) { return static_cast<std::uint32_t>(size); }

bool ValidIndex(int rootIndex) { return rootIndex == 0 || rootIndex == 1; }

// The error a failed tree call left; never success.
std::uint32_t Failure() {
    std::uint32_t code = GetLastError();
    return code == ERROR_SUCCESS ? ERROR_UNEXP_NET_ERR : code;
}

// What a program's close is told of a failed upload: the quota by name,
// anything else as the network.
std::uint32_t UploadFailure(std::uint32_t code) {
    if (code == ERROR_SUCCESS || code == ERROR_DISK_QUOTA_EXCEEDED) return code;
    return ERROR_UNEXP_NET_ERR;
}

// A read may take an entry spelled otherwise; an open that may change the
// file names its exact entry.
NameMatch OpenMatch(std::uint32_t disposition, bool writes) {
    return disposition == OPEN_EXISTING && !writes ? NameMatch::kExactElseFolded
                                                   : NameMatch::kExact;
}

// Access rights that let a handle change or delete the file: GENERIC_WRITE,
// GENERIC_ALL, MAXIMUM_ALLOWED, DELETE, FILE_WRITE_DATA, FILE_APPEND_DATA.
constexpr std::uint32_t kChangeAccess =
    0x40000000 | 0x10000000 | 0x02000000 | 0x00010000 | 0x0002 | 0x0004;

}  // namespace

TFileSystem::TFileSystem(const std::string& root0, const std::string& root1,
                         FileSystemOptions options)
    : unsentDir_(std::move(options.unsentDir)),
      context_(std::make_unique<VfsContext>(
          std::move(options.cacheDir),
          options.settings ? options.settings : std::make_shared<ConnectionSettings>(),
          std::move(options.server))),
      FileInfoListLock(context_->TreeLock()) {
    context_->SetModifiedObserver(std::move(options.onModified));
    std::unique_lock lock(FileInfoListLock);
    const std::string* paths[2] = {&root0, &root1};
    for (int i = 0; i < 2; ++i) {
        if (paths[i]->empty()) continue;
        wire::FindData record;
        NewFindData(record, "", true);
        FRoot[i] = std::make_unique<TFileInfo>(*context_, record, *paths[i]);
        FRoot[i]->GetChild();
    }
}

TFileSystem::~TFileSystem() = default;

TFileInfo* TFileSystem::Root(int RootIndex) const {
    return ValidIndex(RootIndex) ? FRoot[RootIndex].get() : nullptr;
}

TFileInfo* TFileSystem::RootList(int RootIndex) {
    TFileInfo* root = Root(RootIndex);
    if (root == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    return root->GetChild();
}

// ---- Open-handle table ----

std::uint32_t TFileSystem::CreateOpenInfo(std::uint32_t aFileInfo) {
    std::uint32_t handle = ++openHandleCounter_;
    FOpenDic[handle] = TSysOpenInfo{aFileInfo, handle, 0};
    return handle;
}

void TFileSystem::CloseOpenInfo(std::uint32_t aOpenInfo) { FOpenDic.erase(aOpenInfo); }

std::uint32_t TFileSystem::OpenInfoToFileInfo(std::uint32_t aOpenInfo) const {
    auto it = FOpenDic.find(aOpenInfo);
    return it == FOpenDic.end() ? 0 : it->second.hFileInfo;
}

void TFileSystem::SetPosition(std::uint32_t aOpenInfo, std::int64_t aPosition) {
    auto it = FOpenDic.find(aOpenInfo);
    if (it != FOpenDic.end()) it->second.Position = aPosition;
}

std::int64_t TFileSystem::GetPosition(std::uint32_t aOpenInfo) const {
    auto it = FOpenDic.find(aOpenInfo);
    return it == FOpenDic.end() ? 0 : it->second.Position;
}

TFileInfo* TFileSystem::NodeOfHandle(int RootIndex, std::uint32_t hFile) {
    TFileInfo* root = Root(RootIndex);
    std::uint32_t nodeHandle = OpenInfoToFileInfo(hFile);
    TFileInfo* node = nullptr;
    if (root != nullptr && nodeHandle != 0 && root->Child() != nullptr) {
        node = root->Child()->FindFileByHandle(nodeHandle);
    }
    if (node == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return node;
}

TFileInfo* TFileSystem::FileOfHandle(int RootIndex, std::uint32_t hFile) {
    TFileInfo* node = NodeOfHandle(RootIndex, hFile);
    if (node != nullptr && node->IsDir()) {
        SetLastError(ERROR_DIRECTORY_NOT_SUPPORTED);
        return nullptr;
    }
    return node;
}

// ---- File operations ----

std::uint32_t TFileSystem::ZavuCreateFileW(int RootIndex, std::string_view lpFileName,
                                           std::uint32_t dwDesiredAccess, std::uint32_t, void*,
                                           std::uint32_t dwCreationDisposition, std::uint32_t,
                                           void*) {
    std::unique_lock lock(FileInfoListLock);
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
    const bool collision = creating && opened.existed && !opened.isDir;
    SetLastError(collision ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return opened.handle;
}

TFileSystem::OpenOutcome TFileSystem::OpenLocked(int RootIndex, std::string_view path,
                                                 std::uint32_t disposition, bool forWriting,
                                                 NameMatch match) {
    OpenOutcome out;
    TFileInfo* root = Root(RootIndex);
    if (root == nullptr) {
        out.error = ERROR_PATH_NOT_FOUND;
        return out;
    }
    if (path == "\\") {
        out = {CreateOpenInfo(root->Handle()), true, true, false, ERROR_SUCCESS};
        return out;
    }
    TFileInfo* list = RootList(RootIndex);
    std::string last;
    TFileInfo* folder = list != nullptr ? list->GetDirectory(path, last, match) : nullptr;
    if (folder == nullptr) {
        out.error = Failure();
        return out;
    }
    if (const TFileInfo* found = folder->ThisFindFile(last, match)) last = found->FileName();
    SetLastError(ERROR_SUCCESS);
    std::uint32_t nodeHandle = folder->CreateOpenFile(last, disposition);
    if (nodeHandle == kInvalidHandle) {
        out.error = Failure();
        return out;
    }
    TFileInfo* node = context_->Lookup(nodeHandle);
    out.isDir = node->IsDir();
    out.existed = out.isDir || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING ||
                  GetLastError() == ERROR_ALREADY_EXISTS;
    out.modified = node->Modified();
    out.handle = CreateOpenInfo(nodeHandle);
    if (forWriting && !out.isDir && dynamic_cast<TZipFileInfo*>(node) != nullptr) {
        CloseLocked(RootIndex, out.handle);
        return {kInvalidHandle, false, false, false, ERROR_WRITE_PROTECT};
    }
    return out;
}

bool TFileSystem::ZavuCloseHandle(int RootIndex, std::uint32_t Handle, bool DeleteOnClose) {
    std::unique_lock lock(FileInfoListLock);
    std::uint32_t nodeHandle = OpenInfoToFileInfo(Handle);
    TFileInfo* root = Root(RootIndex);
    SetLastError(ERROR_SUCCESS);
    if (root != nullptr && nodeHandle != 0 && nodeHandle != root->Handle() &&
        root->Child() != nullptr) {
        root->Child()->CloseOpenFile(nodeHandle, DeleteOnClose);
    }
    CloseOpenInfo(Handle);
    return true;
}

bool TFileSystem::ZavuReadFile(int RootIndex, std::uint32_t hFile, void* Buffer,
                               std::uint32_t nNumberOfBytesToRead,
                               std::uint32_t& lpNumberOfBytesRead) {
    std::unique_lock lock(FileInfoListLock);
    std::int64_t position = GetPosition(hFile);
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    return node != nullptr &&
           node->Read(Buffer, nNumberOfBytesToRead, lpNumberOfBytesRead, position);
}

bool TFileSystem::ZavuWriteFile(int RootIndex, std::uint32_t hFile, const void* Buffer,
                                std::uint32_t nNumberOfBytesToWrite,
                                std::uint32_t& lpNumberOfBytesWritten, void*) {
    std::unique_lock lock(FileInfoListLock);
    std::int64_t position = GetPosition(hFile);
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    return node != nullptr &&
           node->Write(Buffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, position);
}

bool TFileSystem::ZavuSetFilePointerEx(int RootIndex, std::uint32_t hFile,
                                       std::int64_t liDistanceToMove,
                                       std::int64_t* lpNewFilePointer, std::uint32_t dwMoveMethod) {
    std::unique_lock lock(FileInfoListLock);
    auto it = FOpenDic.find(hFile);
    if (it == FOpenDic.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::int64_t base = 0;
    switch (dwMoveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = it->second.Position;
            break;
        case FILE_END: {
            TFileInfo* root = Root(RootIndex);
            TFileInfo* node = nullptr;
            if (root != nullptr && it->second.hFileInfo == root->Handle()) {
                node = root;
            } else if (root != nullptr && root->Child() != nullptr) {
                node = root->Child()->FindFileByHandle(it->second.hFileInfo);
            }
            base = node != nullptr ? node->Size() : 0;
            break;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
    std::int64_t position = base + liDistanceToMove;
    if (position >= 0) {
        it->second.Position = position;
        if (lpNewFilePointer != nullptr) *lpNewFilePointer = position;
    }
    return true;
}

bool TFileSystem::ZavuSetEndOfFile(int RootIndex, std::uint32_t hFile) {
    std::unique_lock lock(FileInfoListLock);
    std::int64_t position = GetPosition(hFile);
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    return node != nullptr && node->SetSize(position);
}

std::uint32_t TFileSystem::ZavuGetFileSize(int RootIndex, std::uint32_t hFile,
                                           std::uint32_t* lpFileSizeHigh) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    if (node == nullptr) return 0;
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = High(node->Size());
    return Low(node->Size());
}

bool TFileSystem::ZavuGetFileSizeEx(int RootIndex, std::uint32_t hFile, std::int64_t& fileSize) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    if (node != nullptr) fileSize = node->Size();
    return true;
}

bool TFileSystem::ZavuGetFileInformationByHandle(int RootIndex, std::uint32_t hFile,
                                                 ByHandleFileInformation& info) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* root = Root(RootIndex);
    std::uint32_t nodeHandle = OpenInfoToFileInfo(hFile);
    TFileInfo* node = root != nullptr && nodeHandle != 0 && nodeHandle == root->Handle()
                          ? root
                          : NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return false;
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

bool TFileSystem::ZavuFlushFileBuffers(int, std::uint32_t) { return true; }

bool TFileSystem::ZavuFindFiles(int RootIndex, std::string_view aFileName, std::vector<char>& Buf) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* list = RootList(RootIndex);
    return list != nullptr && list->FindFile(aFileName, Buf);
}

bool TFileSystem::ZavuFindFiles(int RootIndex, std::string_view aFileName,
                                std::vector<wire::FindData>& entries) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* list = RootList(RootIndex);
    return list != nullptr && list->FindFile(aFileName, entries);
}

std::uint32_t TFileSystem::ZavuGetFileAttributesW(int RootIndex, std::string_view aFileName) {
    std::unique_lock lock(FileInfoListLock);
    if (Root(RootIndex) == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return kInvalidHandle;
    }
    if (aFileName == "\\") return wire::FILE_ATTRIBUTE_DIRECTORY;
    TFileInfo* list = RootList(RootIndex);
    return list != nullptr ? list->GetFileAttributesW(aFileName) : kInvalidHandle;
}

bool TFileSystem::ZavuGetFindData(int RootIndex, std::string_view aFileName, wire::FindData& data) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* root = Root(RootIndex);
    if (root == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    TFileInfo* node = root;
    if (aFileName != "\\") {
        TFileInfo* list = RootList(RootIndex);
        node = list != nullptr ? list->FindFile(aFileName, NameMatch::kExactElseFolded) : nullptr;
        if (node == nullptr) return false;
    }
    FileInfoToFindData(*node, data);
    return true;
}

bool TFileSystem::ZavuCreateDirectoryW(int RootIndex, std::string_view aFileName) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* list = RootList(RootIndex);
    std::string last;
    TFileInfo* folder = list != nullptr ? list->GetDirectory(aFileName, last) : nullptr;
    return folder != nullptr && folder->CreateDirectoryW(last);
}

bool TFileSystem::ZavuDeleteFile(int RootIndex, std::string_view FileName) {
    std::unique_lock lock(FileInfoListLock);
    return DeleteLocked(RootIndex, FileName);
}

bool TFileSystem::DeleteLocked(int RootIndex, std::string_view path) {
    TFileInfo* list = RootList(RootIndex);
    std::string last;
    TFileInfo* folder = list != nullptr ? list->GetDirectory(path, last) : nullptr;
    return folder != nullptr && folder->DeleteFile(last);
}

bool TFileSystem::ZavuMoveFile(int RootIndex, std::uint32_t hFile, std::string_view Filename,
                               std::string_view NewFileName, bool ReplaceIfExisting) {
    std::unique_lock lock(FileInfoListLock);
    return RecordMove(RootIndex, hFile, Filename, NewFileName, ReplaceIfExisting);
}

bool TFileSystem::RecordMove(int RootIndex, std::uint32_t hFile, std::string_view from,
                             std::string_view to, bool replace) {
    TFileInfo* node = NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return false;
    node->SetRenameOnClose(PendingMove{std::string(from), std::string(to), replace},
                           Root(RootIndex)->Child());
    return true;
}

// ---- Whole operations with value results ----

TFileSystem::OpenOutcome TFileSystem::OpenPath(int RootIndex, std::string_view path,
                                               std::uint32_t disposition, bool forWriting) {
    std::unique_lock lock(FileInfoListLock);
    return OpenLocked(RootIndex, path, disposition, forWriting, OpenMatch(disposition, forWriting));
}

std::uint32_t TFileSystem::ReadAt(int RootIndex, std::uint32_t hFile, void* buffer,
                                  std::uint32_t size, std::int64_t offset, std::uint32_t& done) {
    std::unique_lock lock(FileInfoListLock);
    done = 0;
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    if (node == nullptr) return Failure();
    if (size == 0 || node->Read(buffer, size, done, offset)) return ERROR_SUCCESS;
    std::uint32_t error = Failure();
    return error == ERROR_HANDLE_EOF ? ERROR_SUCCESS : error;
}

std::uint32_t TFileSystem::WriteAt(int RootIndex, std::uint32_t hFile, const void* buffer,
                                   std::uint32_t size, std::int64_t offset, bool append,
                                   std::uint32_t& done) {
    std::unique_lock lock(FileInfoListLock);
    done = 0;
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    if (node == nullptr) return Failure();
    if (size == 0) return ERROR_SUCCESS;
    const bool written =
        append ? node->Append(buffer, size, done) : node->Write(buffer, size, done, offset);
    return written ? ERROR_SUCCESS : Failure();
}

std::uint32_t TFileSystem::Resize(int RootIndex, std::uint32_t hFile, std::int64_t size) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* node = FileOfHandle(RootIndex, hFile);
    if (node == nullptr) return Failure();
    if (!node->SetSize(size)) return Failure();
    node->SetModified(true);  // a length change made through the mount is sent
    return ERROR_SUCCESS;
}

std::uint32_t TFileSystem::Flush(int RootIndex, std::uint32_t hFile) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* node = NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) {
        TFileInfo* root = Root(RootIndex);
        bool isRoot = root != nullptr && OpenInfoToFileInfo(hFile) == root->Handle();
        return isRoot ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    if (node->IsDir()) return ERROR_SUCCESS;
    return node->UploadIfModified() ? ERROR_SUCCESS : UploadFailure(GetLastError());
}

std::uint32_t TFileSystem::Close(int RootIndex, std::uint32_t hFile) {
    std::unique_lock lock(FileInfoListLock);
    return CloseLocked(RootIndex, hFile);
}

std::uint32_t TFileSystem::CloseLocked(int RootIndex, std::uint32_t hFile) {
    std::uint32_t nodeHandle = OpenInfoToFileInfo(hFile);
    TFileInfo* root = Root(RootIndex);
    if (nodeHandle == 0 || root == nullptr) return ERROR_INVALID_HANDLE;
    std::uint32_t error = ERROR_SUCCESS;
    if (nodeHandle != root->Handle() && root->Child() != nullptr) {
        std::uint32_t uploadError = ERROR_SUCCESS;
        if (!root->Child()->CloseOpenFile(nodeHandle, false, &uploadError)) error = Failure();
        if (error == ERROR_SUCCESS) error = UploadFailure(uploadError);
    }
    CloseOpenInfo(hFile);
    return error;
}

std::uint32_t TFileSystem::Stat(int RootIndex, std::string_view path, wire::FindData& data) {
    SetLastError(ERROR_SUCCESS);
    return ZavuGetFindData(RootIndex, path, data) ? ERROR_SUCCESS : Failure();
}

void TFileSystem::Refresh(int RootIndex, std::string_view folder) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* list = Root(RootIndex) != nullptr ? Root(RootIndex)->Child() : nullptr;
    if (list != nullptr && folder != "\\") {
        TFileInfo* node = list->FindFile(folder, NameMatch::kExactElseFolded);
        list = node != nullptr && node->IsDir() ? node->Child() : nullptr;
    }
    // A failed listing keeps what the tree shows; the next use tries again.
    if (list != nullptr) list->RelistIfStale();
}

std::uint32_t TFileSystem::SetAttr(int RootIndex, std::string_view path,
                                   std::optional<std::uint32_t> mode,
                                   std::optional<wire::FileTime> mtime) {
    std::unique_lock lock(FileInfoListLock);
    SetLastError(ERROR_SUCCESS);
    if (RootIndex != 0) return ERROR_WRITE_PROTECT;
    if (path == "\\") return ERROR_SUCCESS;  // the disk's root is the server's to keep
    TFileInfo* list = RootList(RootIndex);
    TFileInfo* node = list != nullptr ? list->FindFile(path) : nullptr;
    if (node == nullptr) return Failure();
    return node->SetAttr(mode, mtime) ? ERROR_SUCCESS : Failure();
}

std::uint32_t TFileSystem::ListFolder(int RootIndex, std::string_view path,
                                      std::vector<wire::FindData>& entries) {
    std::unique_lock lock(FileInfoListLock);
    TFileInfo* list = RootList(RootIndex);
    if (list != nullptr && path != "\\") {
        TFileInfo* folder = list->FindFile(path, NameMatch::kExactElseFolded);
        list = folder != nullptr ? folder->GetChild() : nullptr;
    }
    if (list == nullptr) return Failure();
    entries.clear();
    entries.reserve(list->Count());
    for (std::size_t i = 0; i < list->Count(); ++i) {
        FileInfoToFindData(*list->Items(i), entries.emplace_back());
    }
    return ERROR_SUCCESS;
}

std::uint32_t TFileSystem::Remove(int RootIndex, std::string_view path, bool folder) {
    std::unique_lock lock(FileInfoListLock);
    if (path == "\\") return ERROR_ACCESS_DENIED;
    TFileInfo* list = RootList(RootIndex);
    TFileInfo* entry = list != nullptr ? list->FindFile(path) : nullptr;
    if (entry == nullptr) return Failure();
    if (entry->IsDir() != folder) {
        return folder ? ERROR_DIRECTORY : ERROR_DIRECTORY_NOT_SUPPORTED;
    }
    SetLastError(ERROR_SUCCESS);
    return DeleteLocked(RootIndex, path) ? ERROR_SUCCESS : Failure();
}

std::uint32_t TFileSystem::MakeFolder(int RootIndex, std::string_view path) {
    SetLastError(ERROR_SUCCESS);
    return ZavuCreateDirectoryW(RootIndex, path) ? ERROR_SUCCESS : Failure();
}

std::uint32_t TFileSystem::Rename(int RootIndex, std::string_view from, std::string_view to,
                                  bool replace) {
    std::unique_lock lock(FileInfoListLock);
    if (from == "\\" || to == "\\") return ERROR_ACCESS_DENIED;
    OpenOutcome opened = OpenLocked(RootIndex, from, OPEN_EXISTING, false, NameMatch::kExact);
    if (opened.error != ERROR_SUCCESS) return opened.error;
    // As rename(2): a folder and a file do not replace each other.
    TFileInfo* list = RootList(RootIndex);
    TFileInfo* target = list != nullptr ? list->FindFile(to) : nullptr;
    if (target != nullptr && target->IsDir() != opened.isDir) {
        CloseLocked(RootIndex, opened.handle);
        return opened.isDir ? ERROR_DIRECTORY : ERROR_DIRECTORY_NOT_SUPPORTED;
    }
    std::uint32_t error = ERROR_SUCCESS;
    if (!RecordMove(RootIndex, opened.handle, from, to, replace)) error = Failure();
    std::uint32_t closed = CloseLocked(RootIndex, opened.handle);
    return error != ERROR_SUCCESS ? error : closed;
}

// ---- Shutdown ----

std::vector<std::filesystem::path> TFileSystem::FlushAll() {
    std::unique_lock lock(FileInfoListLock);
    std::vector<TFileInfo*> pending;
    for (const auto& [handle, node] : context_->Nodes()) {
        if (node->Modified() && !TFileInfo::IsUploadExcluded(node->FileName())) {
            pending.push_back(node);
        }
    }
    std::sort(pending.begin(), pending.end(),
              [](TFileInfo* a, TFileInfo* b) { return a->Handle() < b->Handle(); });
    // Each upload releases the lock: the pins keep the rest alive.
    std::vector<std::unique_ptr<NodePin>> pins;
    for (TFileInfo* node : pending) pins.push_back(std::make_unique<NodePin>(node));
    std::vector<std::filesystem::path> saved;
    for (TFileInfo* node : pending) {
        if (node->Detached() || node->UploadIfModified()) continue;
        std::filesystem::path copy = SaveUnsent(*node);
        if (!copy.empty()) {
            node->SetModified(false);
            saved.push_back(std::move(copy));
        }
    }
    return saved;
}

std::optional<SpaceFigures> TFileSystem::Space(int RootIndex) {
    return context_->Server().Space(RootIndex);
}

int TFileSystem::PendingEdits() const {
    std::unique_lock lock(FileInfoListLock, std::try_to_lock);
    if (!lock.owns_lock()) return -1;
    int count = 0;
    for (const auto& [handle, node] : context_->Nodes()) {
        if (node->Modified() && !TFileInfo::IsUploadExcluded(node->FileName())) ++count;
    }
    return count;
}

std::filesystem::path TFileSystem::SaveUnsent(TFileInfo& node) {
    ByteStream* cache = node.Cache();
    if (cache == nullptr) return {};
    return SaveUnsentCopy(unsentDir_, node.DrivePath(), *cache);
}

}  // namespace zavu
