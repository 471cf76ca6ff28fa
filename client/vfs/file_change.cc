// TFileInfo: opening with a creation disposition, closing (waiting move,
// then the upload rule), making folders, deleting, renaming and moving.
#include <cerrno>
#include <optional>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/status.h"
#include "client/vfs/vfs_context.h"
#include "platform/filetime.h"

namespace zavu {
namespace {

wire::FileTime Now() {
    wire::FileTime now = 0;
    platform::GetNowFileTime(now);
    return now;
}

// True when `list` is the child list of `folder` or lies below it.
bool IsWithin(const TFileInfo* list, const TFileInfo* folder) REQUIRES(gTreeLock) {
    for (; list != nullptr; list = list->Owner() != nullptr ? list->Owner()->Parent() : nullptr) {
        if (list->Owner() == folder) return true;
    }
    return false;
}

// An entry that a delete or a replacing move may take away: no folder
// holding entries (the server keeps those, so the tree must too). An open
// entry may go, as on Linux: its handles keep the node (TSysOpenInfo).
// A folder pinned by others than the caller (`ownPins`) is about to receive
// an entry by a move under way: DELETE has no reply, so a refusal by the
// server would go unnoticed and the tree would lose that entry.
Status MayLeaveTheTree(const TFileInfo& entry, std::int32_t ownPins) REQUIRES(gTreeLock) {
    if (entry.IsDir() &&
        ((entry.Child() != nullptr && entry.Child()->Count() > 0) || entry.Pins() > ownPins)) {
        return ERROR_DIR_NOT_EMPTY;
    }
    return ERROR_SUCCESS;
}

// The list's folder left the tree.
bool ListGone(const TFileInfo& list) REQUIRES(gTreeLock) {
    return list.Owner() == nullptr || list.Owner()->Detached();
}

// After the server refused a change in `list`: the list's folder and the
// folder above it are listed again, so that the tree shows what the server
// holds, a folder removed there behind our back included. False when a
// listing failed for want of the server. The caller pins the list's folder.
bool RelistAfterRefusal(TFileInfo& list) REQUIRES(gTreeLock) {
    TFileInfo* folder = list.Owner();
    if (folder == nullptr) return true;
    TFileInfo* above = folder->Parent();
    if (above != nullptr && above->Relist() == ERROR_UNEXP_NET_ERR) return false;
    if (folder->Detached()) return true;
    return list.Relist() != ERROR_UNEXP_NET_ERR;
}

// The errors below follow what the server holds once listed again; a
// refusal it does not explain is EACCES.

std::uint32_t WhyMakeDirectoryRefused(TFileInfo& list, std::string_view name) REQUIRES(gTreeLock) {
    if (!RelistAfterRefusal(list)) return ERROR_UNEXP_NET_ERR;
    if (ListGone(list)) return ERROR_PATH_NOT_FOUND;
    if (list.ThisFindFile(name) != nullptr) return ERROR_ALREADY_EXISTS;
    return ERROR_ACCESS_DENIED;
}

std::uint32_t WhyDeleteRefused(TFileInfo& list, TFileInfo& entry) REQUIRES(gTreeLock) {
    if (!RelistAfterRefusal(list)) return ERROR_UNEXP_NET_ERR;
    if (entry.Detached()) return ERROR_FILE_NOT_FOUND;
    // A folder the tree took for empty may hold entries on the server.
    // (Only a listed folder gets here; an archive's list is empty then,
    // and its listing from the server adds nothing.)
    TFileInfo* child = entry.Child();
    if (entry.IsDir() && child != nullptr) {
        if (child->Relist() == ERROR_UNEXP_NET_ERR) return ERROR_UNEXP_NET_ERR;
        if (!entry.Detached() && child->Count() > 0) return ERROR_DIR_NOT_EMPTY;
    }
    return ERROR_ACCESS_DENIED;
}

std::uint32_t WhyMoveRefused(TFileInfo& entry, TFileInfo& target, std::string_view newName,
                             bool replace) REQUIRES(gTreeLock) {
    TFileInfo* source = entry.Parent();
    if (source != nullptr && !RelistAfterRefusal(*source)) return ERROR_UNEXP_NET_ERR;
    if (!ListGone(target) && !RelistAfterRefusal(target)) return ERROR_UNEXP_NET_ERR;
    if (entry.Detached()) return ERROR_FILE_NOT_FOUND;
    if (ListGone(target)) return ERROR_PATH_NOT_FOUND;
    TFileInfo* there = target.ThisFindFile(newName);
    if (!replace && there != nullptr && there != &entry) return ERROR_ALREADY_EXISTS;
    return ERROR_ACCESS_DENIED;
}

}  // namespace

Status TFileInfo::KnownDisposition(std::uint32_t dwCreationDisposition) {
    if (dwCreationDisposition >= CREATE_NEW && dwCreationDisposition <= TRUNCATE_EXISTING)
        return ERROR_SUCCESS;
    return ERROR_INVALID_PARAMETER;
}

TFileInfo* TFileInfo::OpenExisting(TFileInfo* entry, std::uint32_t dwCreationDisposition,
                                   Status& why) {
    if (dwCreationDisposition == CREATE_NEW) {
        why = ERROR_FILE_EXISTS;
        return nullptr;
    }
    // SetSize(0) empties the file; an archive's entry refuses.
    if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING) {
        why = entry->SetSize(0);
        if (!why) return nullptr;
    }
    // As Windows does, an existing file opened by a creating disposition
    // says so, so that the drive can report the collision.
    bool creating = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    why = creating ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return entry;
}

TFileInfo* TFileInfo::CreateOpenFileInfo(std::string_view fileName,
                                         std::uint32_t dwCreationDisposition, Status& why) {
    why = KnownDisposition(dwCreationDisposition);
    if (!why) return nullptr;
    TFileInfo* entry = ThisFindFile(fileName);
    if (entry != nullptr && entry->BusyWith() == Busy::kChange) {
        // Being made, deleted or moved: open what is there once that is done.
        NodePin pin(entry);  // keeps this list alive too
        entry->AwaitIdle();
        if (owner_ != nullptr && owner_->Detached()) {
            why = ERROR_PATH_NOT_FOUND;
            return nullptr;
        }
        return CreateOpenFileInfo(fileName, dwCreationDisposition, why);
    }
    if (entry != nullptr && entry->FIsDir) return entry;
    if (entry != nullptr) return OpenExisting(entry, dwCreationDisposition, why);
    if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
        why = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (fileName.empty()) {
        why = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (!NameIsFree(fileName)) {
        // A move onto the name is under way: open what it puts there.
        why = AwaitNameFree(fileName);
        if (!why) return nullptr;
        return CreateOpenFileInfo(fileName, dwCreationDisposition, why);
    }
    // A new file reaches the server with its first upload.
    return CreateNewFileInfo(fileName, FFullName, false);
}

std::uint32_t TFileInfo::CreateOpenFile(std::string_view fileName,
                                        std::uint32_t dwCreationDisposition, Status& why) {
    TFileInfo* node = CreateOpenFileInfo(fileName, dwCreationDisposition, why);
    if (node == nullptr) return kInvalidHandle;
    node->IncRefCount();
    node->FLastAccessTime = Now();
    return node->FHandle;
}

Status TFileInfo::CloseOpenFile(TFileInfo* node, bool deleteOnClose, Status* uploadError) {
    if (node == nullptr) return ERROR_INVALID_HANDLE;
    NodePin pin(node);  // the move and the upload release the lock
    node->DecRefCount();
    if (deleteOnClose) return ERROR_SUCCESS;

    Status moved;
    if (node->RenameOnClose()) {
        PendingMove move = std::move(*node->rare_->renameOnClose);
        node->rare_->renameOnClose.reset();
        TFileInfo* manager = node->rare_->rootManager != nullptr ? node->rare_->rootManager : this;
        moved = manager->MoveFile(move.from, move.to, move.replace);
    }
    if (node->FModified && !node->Detached()) {
        node->FLastWriteTime = Now();
        // A failed upload keeps the node modified: the next close, or the
        // final flush, tries again.
        const Status sent = node->UploadIfModified();
        if (uploadError != nullptr) *uploadError = sent;
    } else if (!node->Detached()) {
        (void)node->SendPendingAttr();  // a failure leaves them waiting
    }
    return moved;
}

Status TFileInfo::CreateDirectoryW(std::string_view fileName) {
    if (!NameIsFree(fileName)) {
        if (Status freed = AwaitNameFree(fileName); !freed) return freed;
    }
    if (ThisFindFile(fileName) != nullptr) return ERROR_ALREADY_EXISTS;
    if (fileName.empty()) return ERROR_INVALID_PARAMETER;
    TFileInfo* folder = CreateNewFileInfo(fileName, FFullName, true);
    NodePin pin(folder);
    NodePin listPin(owner_);  // the folder leaves this list below, the pin stays
    if (const Status made = folder->SyncMakeDirectory(); !made) {
        if (!folder->Detached()) context_.Retire(folder->parent_->Remove(folder));
        return made == ERROR_ACCESS_DENIED ? WhyMakeDirectoryRefused(*this, fileName)
                                           : ERROR_UNEXP_NET_ERR;
    }
    // Made just now, so empty: no LIST at its first use; listed again
    // after kRelistAfter like any folder.
    if (!folder->Detached() && !folder->FChild) {
        folder->SetChild(std::make_unique<TFileInfo>(context_, folder->FFullName));
    }
    return ERROR_SUCCESS;
}

Status TFileInfo::CreateLink(std::string_view fileName, const std::string& text) {
    if (!FollowsServer()) return ERROR_WRITE_PROTECT;
    if (!context_.Server().OffersLinks()) return ErrnoToCode(EPERM);
    if (!NameIsFree(fileName)) {
        if (Status freed = AwaitNameFree(fileName); !freed) return freed;
    }
    if (ThisFindFile(fileName) != nullptr) return ERROR_ALREADY_EXISTS;
    if (fileName.empty()) return ERROR_INVALID_PARAMETER;
    // Made on the server first: the tree shows no link the server lacks.
    TFileInfo* link = CreateNewFileInfo(fileName, FFullName, false);
    link->FMode = kLinkMode;
    link->FSize = static_cast<std::int64_t>(text.size());
    link->FLinkText = text;
    link->sync_.SetNeverSent(false);
    NodePin pin(link);
    NodePin listPin(owner_);
    const Status made = link->sync_.ChangeCommand(link->OwnPath(), [&](const auto& paths) {
        return context_.Server().MakeLink(paths[0], text);
    });
    if (!made) {
        if (!link->Detached()) context_.Retire(link->parent_->Remove(link));
        return made == ERROR_ACCESS_DENIED ? WhyMakeDirectoryRefused(*this, fileName)
                                           : ERROR_UNEXP_NET_ERR;
    }
    return ERROR_SUCCESS;
}

Status TFileInfo::LinkText(std::string& text) {
    if (!IsLink()) return ERROR_INVALID_PARAMETER;
    if (!FLinkText) {
        NodePin pin(this);
        std::optional<std::string> told;
        const std::string path = FFullName;
        const Status asked = sync_.Transfer(Busy::kFetch, [&] {
            told = context_.Server().ReadLink(path);
            return told.has_value();
        });
        if (!asked) return asked;
        if (Detached()) return ERROR_FILE_NOT_FOUND;
        FLinkText = std::move(told);
    }
    text = *FLinkText;
    return ERROR_SUCCESS;
}

Status TFileInfo::DeleteFile(std::string_view fileName) {
    for (;;) {
        TFileInfo* entry = ThisFindFile(fileName);
        if (entry == nullptr) return ERROR_FILE_NOT_FOUND;
        NodePin pin(entry);  // keeps this list alive too
        const std::uint64_t releases = VfsContext::ReleasesOfThisThread();
        entry->AwaitIdle();
        // Wait for the commands on this path here rather than in the DELETE
        // itself, so that the checks below still hold when it goes.
        while (context_.Clashes({entry->FFullName}, false)) context_.AwaitTransferEnd();
        // Its handles read on after the DELETE: what they read must be here.
        if (Status kept = entry->KeepContentForHandles(); !kept) return kept;
        if (entry->FIsDir) {
            const bool archive = entry->FSize == kUnopenedArchiveSize;
            // A folder that could not be listed may hold anything: keep it.
            Status listed;
            if (entry->GetChild(&listed) == nullptr && !archive && !entry->Detached()) {
                return listed;
            }
        }
        if (releases == VfsContext::ReleasesOfThisThread()) {
            if (Status may = MayLeaveTheTree(*entry, 1); !may) return may;
            if (const Status deleted = entry->SyncDeleteFile(); !deleted) {
                const bool refused = deleted == ERROR_ACCESS_DENIED;
                // Never sent: deleting it here is all there is to do.
                if (!(refused && entry->OnlyHere())) {
                    return refused ? WhyDeleteRefused(*this, *entry) : ERROR_UNEXP_NET_ERR;
                }
            }
            if (!entry->Detached()) context_.Retire(entry->parent_->Remove(entry));
            return ERROR_SUCCESS;
        }
        // The tree may have changed meanwhile: decide again on what is there
        // now, once this list is known to be still in the tree.
        if (owner_ != nullptr && owner_->Detached()) return ERROR_PATH_NOT_FOUND;
    }
}

Status TFileInfo::KeepContentForHandles() {
    if (FIsDir || FRefCount == 0 || cache_.Local()) return ERROR_SUCCESS;
    // An emptied file needs no fetch: its content is nothing.
    return EnsureContent(cache_.Location() == ContentCache::Where::kDropped);
}

bool TFileInfo::OnlyHere() {
    // A modified file the server does not list was made here and not yet
    // sent (or its upload failed): a MOVE or DELETE of it is refused there,
    // and its close sends it under whatever name it has by then. A listing
    // that fails proves nothing: the refusal then stands.
    if (FIsDir || !FModified || parent_ == nullptr) return false;
    // The listing releases the lock: held busy, the file cannot be sent
    // meanwhile under the name the caller is about to take from it (which
    // would leave it on the server with no entry in the tree).
    std::optional<bool> listed;
    {
        ServerSync::Hold hold(sync_, Busy::kChange);
        listed = parent_->ListedOnServer(FFileName);
    }
    return listed == std::optional<bool>(false);
}

void TFileInfo::Rename(std::string_view newFileName, std::string_view newFullName) {
    const std::string oldName = FFileName;
    FFileName.assign(newFileName);
    FFullName.assign(newFullName);
    if (parent_ != nullptr && oldName != FFileName) parent_->Reindex(this, oldName);
    RenameSubtree();
}

void TFileInfo::RenameSubtree() {
    if (!FChild) return;
    FChild->FFullName = FFullName;
    for (const auto& item : FChild->children_.Entries()) {
        item->FFullName = FFullName + "\\" + item->FFileName;
        item->RenameSubtree();
    }
}

Status TFileInfo::MoveFile(std::string_view fileName, std::string_view newFileName,
                           bool replaceIfExisting) {
    // Both walks, and listing a folder to be replaced, may release the lock;
    // they are done again until one round needed no release, so that no
    // pointer below is stale.
    TFileInfo* target = nullptr;
    TFileInfo* entry = nullptr;
    TFileInfo* existing = nullptr;
    std::string oldName, newName;
    for (int round = 0;; ++round) {
        const std::uint64_t releases = VfsContext::ReleasesOfThisThread();
        Status found;
        TFileInfo* source = GetDirectory(fileName, oldName, NameMatch::kExact, &found);
        if (source == nullptr) return found;
        target = GetDirectory(newFileName, newName, NameMatch::kExact, &found);
        if (target == nullptr) return found;
        entry = source->ThisFindFile(oldName);
        existing = target->ThisFindFile(newName);
        TFileInfo* busy = entry != nullptr && entry->BusyWith() != Busy::kNone ? entry : existing;
        if (busy != nullptr && busy->BusyWith() != Busy::kNone) {
            NodePin pin(busy);
            busy->AwaitIdle();
            continue;  // every pointer above may be stale now
        }
        // As in DeleteFile: wait before the checks, which a wait makes stale.
        if (entry != nullptr &&
            context_.Clashes({entry->FFullName, target->FFullName + "\\" + newName}, false)) {
            NodePin pin(entry);
            context_.AwaitTransferEnd();
            continue;
        }
        if (existing != nullptr && existing != entry && existing->FIsDir &&
            existing->FSize != kUnopenedArchiveSize && existing->GetChild(&found) == nullptr) {
            return found;
        }
        if (existing != nullptr && existing != entry && replaceIfExisting) {
            NodePin pin(existing);
            if (Status kept = existing->KeepContentForHandles(); !kept) return kept;
        }
        if (releases == VfsContext::ReleasesOfThisThread()) break;
        if (round == 1000) return ERROR_SHARING_VIOLATION;  // the tree keeps changing under us
    }
    if (entry == nullptr) return ERROR_FILE_NOT_FOUND;
    if (newName.empty()) return ERROR_INVALID_PARAMETER;
    if (entry->FIsDir && IsWithin(target, entry)) return ERROR_INVALID_PARAMETER;  // into itself
    // Both names are exact: a target spelled otherwise is another entry or
    // none, and a change of letter case alone replaces nothing.
    TFileInfo* replaced = existing != entry ? existing : nullptr;
    if (existing != nullptr && !replaceIfExisting) return ERROR_ALREADY_EXISTS;
    if (existing == entry) return ERROR_SUCCESS;  // onto itself
    if (replaced != nullptr) {
        if (Status may = MayLeaveTheTree(*replaced, 0); !may) return may;
    }
    // An archive's child list takes no entries either.
    for (TFileInfo* node : {entry, target, replaced}) {
        if (node == nullptr) continue;
        if (Status may = node->FileCanMove(); !may) return may;
    }

    NodePin entryPin(entry);
    NodePin targetPin(target->owner_);  // the root list needs none
    NodePin replacedPin(replaced);
    std::optional<ServerSync::Hold> holdReplaced;  // opens of it wait
    if (replaced != nullptr) holdReplaced.emplace(replaced->sync_, Busy::kChange);
    const std::string newPath = target->FFullName + "\\" + newName;
    Status moved = entry->SyncMoveFile(newPath);
    // A file that never reached the server (made here, or under a name
    // that is not uploaded) cannot move there: its close sends it under
    // the new name instead. Learning that lists the folder with the lock
    // released; the new name stays taken meanwhile, as during the MOVE, so
    // that no create or mkdir makes a second entry of that name.
    if (moved == ERROR_ACCESS_DENIED) {
        {
            VfsContext::Command holdName(context_, {newPath}, false);
            if (entry->OnlyHere()) moved = ERROR_SUCCESS;
        }
        context_.TransferEnded();
    }
    holdReplaced.reset();
    if (!moved) {
        return moved == ERROR_ACCESS_DENIED
                   ? WhyMoveRefused(*entry, *target, newName, replaceIfExisting)
                   : ERROR_UNEXP_NET_ERR;
    }
    if (replaced != nullptr && !replaced->Detached()) {
        context_.Retire(replaced->parent_->Remove(replaced));
    }
    if (entry->Detached()) return ERROR_SUCCESS;
    if (target->owner_ != nullptr && target->owner_->Detached()) {
        // The target folder went meanwhile: so did the entry, with it.
        context_.Retire(entry->parent_->Remove(entry));
        return ERROR_SUCCESS;
    }
    if (entry->parent_ != target) target->Add(entry->parent_->Remove(entry));
    entry->Rename(newName, target->FFullName + "\\" + newName);
    return ERROR_SUCCESS;
}

}  // namespace zavu
