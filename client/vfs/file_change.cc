// TFileInfo: opening with a creation disposition, closing (waiting move,
// then the upload rule), making folders, deleting, renaming and moving.
#include "client/vfs/file_info.h"
#include "client/vfs/last_error.h"
#include "platform/filetime.h"

namespace zavu {
namespace {

wire::FileTime Now() {
    wire::FileTime now = 0;
    platform::GetNowFileTime(now);
    return now;
}

// True when `list` is the child list of `folder` or lies below it.
bool IsWithin(const TFileInfo* list, const TFileInfo* folder) {
    for (; list != nullptr; list = list->Owner() != nullptr ? list->Owner()->Parent() : nullptr) {
        if (list->Owner() == folder) return true;
    }
    return false;
}

}  // namespace

TFileInfo* TFileInfo::CreateOpenFileInfo(std::string_view fileName,
                                         std::uint32_t dwCreationDisposition) {
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TFileInfo* entry = ThisFindFile(fileName);
    if (entry != nullptr && entry->FIsDir) {
        SetLastError(ERROR_SUCCESS);
        return entry;
    }
    if (entry != nullptr) {
        switch (dwCreationDisposition) {
            case CREATE_NEW:
                SetLastError(ERROR_FILE_EXISTS);
                return nullptr;
            case CREATE_ALWAYS:
            case TRUNCATE_EXISTING:
                if (!entry->ClearFileData()) return nullptr;
                break;
            default:
                break;
        }
        // As Windows does, an existing file opened by a creating disposition
        // says so, so that the drive can report the collision.
        bool creating =
            dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
        SetLastError(creating ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return entry;
    }
    if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (fileName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A new file reaches the server with its first upload.
    TFileInfo* created = CreateNewFileInfo(fileName, FFullName, false);
    SetLastError(ERROR_SUCCESS);
    return created;
}

std::uint32_t TFileInfo::CreateOpenFile(std::string_view fileName,
                                        std::uint32_t dwCreationDisposition) {
    TFileInfo* node = CreateOpenFileInfo(fileName, dwCreationDisposition);
    if (node == nullptr) return kInvalidHandle;
    node->IncRefCount();
    node->FLastAccessTime = Now();
    return node->FHandle;
}

bool TFileInfo::CloseOpenFile(std::uint32_t handle, bool deleteOnClose, bool* uploadFailed) {
    TFileInfo* node = FindFileByHandle(handle);
    if (node == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    node->DecRefCount();
    SetLastError(ERROR_SUCCESS);
    if (deleteOnClose) return true;

    bool result = true;
    std::uint32_t moveError = ERROR_SUCCESS;
    if (node->FRenameOnClose) {
        PendingMove move = std::move(*node->FRenameOnClose);
        node->FRenameOnClose.reset();
        TFileInfo* manager = node->FRootManager != nullptr ? node->FRootManager : this;
        result = manager->MoveFile(move.from, move.to, move.replace);
        if (!result) moveError = GetLastError();
    }
    if (node->FModified) {
        node->FLastWriteTime = Now();
        // A failed upload keeps the node modified: the next close, or the
        // final flush, tries again.
        bool sent = node->UploadIfModified();
        if (uploadFailed != nullptr) *uploadFailed = !sent;
    }
    SetLastError(moveError);
    return result;
}

bool TFileInfo::CreateDirectoryW(std::string_view fileName) {
    if (ThisFindFile(fileName) != nullptr) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (fileName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    TFileInfo* folder = CreateNewFileInfo(fileName, FFullName, true);
    if (!folder->SyncMakeDirectory()) {
        Remove(folder);
        SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    return true;
}

bool TFileInfo::DeleteFile(std::string_view fileName) {
    TFileInfo* entry = ThisFindFile(fileName);
    if (entry == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (entry->FRefCount > 0) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    if (entry->FIsDir) {
        const bool archive = entry->FSize == kUnopenedArchiveSize;
        TFileInfo* child = entry->GetChild();
        // A folder that could not be listed may hold anything: keep it.
        if (child == nullptr && !archive) return false;
        if (child != nullptr && child->Count() > 0) {
            SetLastError(ERROR_DIR_NOT_EMPTY);
            return false;
        }
    }
    if (!entry->SyncDeleteFile()) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    Remove(entry);  // frees the entry and its (empty) child list
    return true;
}

bool TFileInfo::Rename(std::string_view newFileName, std::string_view newFullName) {
    const std::string oldName = FFileName;
    FFileName.assign(newFileName);
    FFullName.assign(newFullName);
    if (parent_ != nullptr && oldName != FFileName) parent_->Reindex(this, oldName);
    RenameSubtree();
    return true;
}

void TFileInfo::RenameSubtree() {
    if (!FChild) return;
    FChild->FFullName = FFullName;
    for (const auto& item : FChild->items_) {
        item->FFullName = FFullName + "\\" + item->FFileName;
        item->RenameSubtree();
    }
}

bool TFileInfo::MoveFile(std::string_view fileName, std::string_view newFileName,
                         bool replaceIfExisting) {
    std::string oldName, newName;
    TFileInfo* source = GetDirectory(fileName, oldName);
    if (source == nullptr) return false;
    TFileInfo* target = GetDirectory(newFileName, newName);
    if (target == nullptr) return false;
    TFileInfo* entry = source->ThisFindFile(oldName);
    if (entry == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (newName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (entry->FIsDir && IsWithin(target, entry)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // into its own subtree
        return false;
    }
    TFileInfo* existing = target->ThisFindFile(newName);
    const std::string newFullName = target->FFullName + "\\" + newName;

    if (existing == entry) {
        // The target names the entry itself (letter case only): rename in
        // place. The server renames the same entry without deleting it.
        if (!replaceIfExisting) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        if (entry->FFileName == newName) return true;
        if (!entry->FileCanMove()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (!entry->SyncMoveFile(newFullName)) {
            SetLastError(ERROR_UNEXP_NET_ERR);
            return false;
        }
        entry->Rename(newName, newFullName);
        return true;
    }

    if (existing == nullptr) {
        if (!entry->FileCanMove()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (!entry->SyncMoveFile(newFullName)) {
            SetLastError(ERROR_UNEXP_NET_ERR);
            return false;
        }
        if (source != target) target->Add(source->Remove(entry));
        entry->Rename(newName, newFullName);
        return true;
    }

    if (!replaceIfExisting) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (existing->FRefCount > 0) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    if (!entry->FileCanMove() || !existing->FileCanMove()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (existing->FIsDir && existing->FSize != kUnopenedArchiveSize) {
        // The server does not replace a folder that holds entries; neither
        // may the tree, or the folder would vanish here only.
        TFileInfo* child = existing->GetChild();
        if (child == nullptr) return false;
        if (child->Count() > 0) {
            SetLastError(ERROR_DIR_NOT_EMPTY);
            return false;
        }
    }
    if (!entry->SyncMoveFile(newFullName)) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    std::unique_ptr<TFileInfo> moved = source->Remove(entry);
    std::unique_ptr<TFileInfo> replaced = target->Remove(existing);
    target->Add(std::move(moved));
    entry->Rename(newName, newFullName);
    return true;  // `replaced` is freed here
}

}  // namespace zavu
