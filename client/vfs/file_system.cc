/*
 * Turns the paths and handles of a drive with up to two disks into work on TFileInfo nodes. An
 * operation on the tree takes the tree lock, finds its node through the root's child list or
 * through FOpenDic, and passes the node's status back as an error code; the Locked helpers expect
 * the lock to be held. Opening adds an entry to FOpenDic and closing removes it, and the close is
 * also where uploads and recorded moves report how they ended. Server calls inside a node let the
 * lock go for a while, so code that goes on afterwards pins its nodes and checks them again.
 */
#include "client/vfs/file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "client/vfs/status.h"
#include "client/vfs/unsent_copy.h"
#include "client/vfs/zip_file_info.h"
#include "platform/filetime.h"

namespace zavu {
namespace {

bool ValidIndex(int rootIndex) { return rootIndex == 0 || rootIndex == 1; }

// Listing an archive inside an archive says that it is not unpacked, so
// that a copy of the outer one does not end in an empty folder without a
// word.
std::uint32_t InnerArchiveRefusal() { return ErrnoToCode(EOPNOTSUPP); }

void ListInto(TFileInfo& list, std::vector<wire::FindData>& entries) REQUIRES(gTreeLock) {
    // Appends to what is there, so the callers clear `entries` first when they want this folder
    // alone.
    entries.reserve(entries.size() + list.Count());
    for (std::size_t i = 0; i < list.Count(); ++i) {
        FileInfoToFindData(*list.Items(i), entries.emplace_back());
    }
}

// The failure a lookup that found nothing told; never success.
std::uint32_t Failed(Status why) { return why.ok() ? ERROR_UNEXP_NET_ERR : why.code(); }

// A link's own bits cannot change (Linux refuses lchmod); the server keeps
// a link's time as the time it was made, and the drive shows that.
std::uint32_t SetNodeAttr(TFileInfo& node, std::optional<std::uint32_t> mode,
                          std::optional<wire::FileTime> mtime) REQUIRES(gTreeLock) {
    // A mode given together with a time refuses the whole call; a time alone is accepted and
    // changes nothing.
    if (node.IsLink()) return mode ? ErrnoToCode(EOPNOTSUPP) : ERROR_SUCCESS;
    return node.SetAttr(mode, mtime).code();
}

// What a program's close is told of a failed upload: the quota by name,
// anything else as the network.
std::uint32_t UploadFailure(Status status) {
    // Access denied keeps its code as well, the same one that changes get once the login has
    // ended.
    if (status.ok() || status == ERROR_DISK_QUOTA_EXCEEDED || status == ERROR_ACCESS_DENIED) {
        return status.code();
    }
    return ERROR_UNEXP_NET_ERR;
}

}  // namespace

NameMatch TFileSystem::OpenMatch(std::uint32_t disposition, bool writes) {
    // A read may take an entry spelled otherwise; an open that may change
    // the file names its exact entry.
    return disposition == OPEN_EXISTING && !writes ? NameMatch::kExactElseFolded
                                                   : NameMatch::kExact;
}

TFileSystem::TFileSystem(const std::string& root0, const std::string& root1,
                         FileSystemOptions options)
    : unsentDir_(std::move(options.unsentDir)),
      context_(std::make_unique<VfsContext>(
          std::move(options.cacheDir),
          options.settings ? options.settings : std::make_shared<ConnectionSettings>(),
          std::move(options.server), options.cacheLimit)) {
    context_->SetModifiedObserver(std::move(options.onModified));
    MutexLock lock(FileInfoListLock());
    const std::string* paths[2] = {&root0, &root1};
    for (int i = 0; i < 2; ++i) {
        // A disk without a path keeps a null root, and path operations on it then answer
        // ERROR_PATH_NOT_FOUND.
        if (paths[i]->empty()) continue;
        wire::FindData record;
        NewFindData(record, "", true);
        FRoot[i] = std::make_unique<TFileInfo>(*context_, record, *paths[i]);
        FRoot[i]->GetChild();  // a failed listing is tried again at the first use
    }
}

TFileSystem::~TFileSystem() = default;

// Null both for an index other than 0 and 1 and for a disk that was given no path, so callers test
// the result before using it.
TFileInfo* TFileSystem::Root(int RootIndex) const {
    return ValidIndex(RootIndex) ? FRoot[RootIndex].get() : nullptr;
}

TFileInfo* TFileSystem::RootList(int RootIndex, Status* why) {
    TFileInfo* root = Root(RootIndex);
    if (root == nullptr) {
        if (why != nullptr) *why = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    return root->GetChild(why);
}

// ---- Open-handle table ----

std::uint32_t TFileSystem::CreateOpenInfo(TFileInfo* node, int RootIndex) {
    // These handles are counted apart from the node handles: two opens of one file share hFileInfo
    // but have an entry each, and so a listing each.
    std::uint32_t handle = ++openHandleCounter_;
    FOpenDic[handle] = TSysOpenInfo{node->Handle(), node, RootIndex, nullptr};
    return handle;
}

// Drops the table entry only. The open held on the node is given back by CloseOpenFile, which
// CloseLocked calls before this.
void TFileSystem::CloseOpenInfo(std::uint32_t aOpenInfo) { FOpenDic.erase(aOpenInfo); }

std::uint32_t TFileSystem::OpenInfoToFileInfo(std::uint32_t aOpenInfo) const {
    auto it = FOpenDic.find(aOpenInfo);
    return it == FOpenDic.end() ? 0 : it->second.hFileInfo;
}

// The shared pointer keeps the listing alive for the caller after the lock is released, even when
// another thread closes the handle or keeps a newer listing meanwhile. Null means an unknown
// handle or one with no listing yet.
std::shared_ptr<const std::vector<DirEntry>> TFileSystem::Listing(std::uint32_t hFile) const {
    MutexLock lock(FileInfoListLock());
    auto it = FOpenDic.find(hFile);
    return it == FOpenDic.end() ? nullptr : it->second.listing;
}

bool TFileSystem::KeepListing(std::uint32_t hFile,
                              std::shared_ptr<const std::vector<DirEntry>> listing) {
    MutexLock lock(FileInfoListLock());
    auto it = FOpenDic.find(hFile);
    // The handle may have been closed while the caller built the listing; false tells that nothing
    // was kept.
    if (it == FOpenDic.end()) return false;
    it->second.listing = std::move(listing);
    return true;
}

TFileInfo* TFileSystem::AnyNodeOfHandle(int RootIndex, std::uint32_t hFile) {
    auto it = FOpenDic.find(hFile);
    // A handle opened on one disk counts as unknown on the other, so a mixed-up index cannot reach
    // a node of the wrong tree.
    if (it == FOpenDic.end() || it->second.rootIndex != RootIndex) return nullptr;
    return it->second.node;
}

TFileInfo* TFileSystem::NodeOfHandle(int RootIndex, std::uint32_t hFile) {
    TFileInfo* node = AnyNodeOfHandle(RootIndex, hFile);
    // The root is left out, which keeps reads, writes and moves away from it. Callers that accept
    // the root use AnyNodeOfHandle, or test for it themselves as Flush does.
    return node != nullptr && node == Root(RootIndex) ? nullptr : node;
}

TFileInfo* TFileSystem::FileOfHandle(int RootIndex, std::uint32_t hFile, Status& why) {
    TFileInfo* node = NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) {
        why = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (node->IsDir()) {
        why = ERROR_DIRECTORY_NOT_SUPPORTED;
        return nullptr;
    }
    return node;
}

// ---- File operations ----

TFileSystem::OpenOutcome TFileSystem::OpenLocked(int RootIndex, std::string_view path,
                                                 std::uint32_t disposition, bool forWriting,
                                                 NameMatch match, bool markMade) {
    OpenOutcome out;
    TFileInfo* root = Root(RootIndex);
    if (root == nullptr) {
        out.error = ERROR_PATH_NOT_FOUND;
        return out;
    }
    // The root has no parent folder to open it in, so it gets a table entry without
    // CreateOpenFile. CloseLocked matches this by skipping CloseOpenFile for the root.
    if (path == "\\") {
        out = {CreateOpenInfo(root, RootIndex), true, true, false, ERROR_SUCCESS};
        return out;
    }
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    std::string last;
    TFileInfo* folder = list != nullptr ? list->GetDirectory(path, last, match, &why) : nullptr;
    if (folder == nullptr) {
        out.error = Failed(why);
        return out;
    }
    // A folded match may have found "notes.txt" for "Notes.TXT". CreateOpenFile is not told the
    // match rule, so it gets the entry's own spelling; otherwise the name as asked for stays, for
    // a file to be made.
    if (const TFileInfo* found = folder->ThisFindFile(last, match)) last = found->FileName();
    std::uint32_t nodeHandle = folder->CreateOpenFile(last, disposition, why);
    if (nodeHandle == kInvalidHandle) {
        out.error = Failed(why);
        return out;
    }
    TFileInfo* node = context_->Lookup(nodeHandle);
    out.isDir = node->IsDir();
    // OPEN_EXISTING and TRUNCATE_EXISTING succeed only on a file that is there. For the other
    // dispositions a successful open leaves ERROR_ALREADY_EXISTS in `why` when it met one, as
    // CreateFile does on Windows.
    out.existed = out.isDir || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING ||
                  why == ERROR_ALREADY_EXISTS;
    out.modified = node->Modified();
    out.handle = CreateOpenInfo(node, RootIndex);
    // The kind of node is known only once it is open, so a refused open for writing has to be
    // closed again; otherwise the table entry and the node's open would stay behind.
    if (forWriting && !out.isDir && dynamic_cast<TZipFileInfo*>(node) != nullptr) {
        CloseLocked(RootIndex, out.handle);
        return {kInvalidHandle, false, false, false, ERROR_WRITE_PROTECT};
    }
    // Marked before the lock is let go: a move or delete by another thread
    // must not meet a new file as one with nothing to send (the server
    // refuses those, as it does not hold the file yet).
    const bool emptied = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // With `markMade`, OPEN_ALWAYS on a file that was there leaves it unmarked, while
    // CREATE_ALWAYS on the same file marks it, because its old content is gone.
    if (markMade && !out.isDir && (!out.existed || emptied)) {
        node->SetModified(true);
        out.modified = true;
    }
    return out;
}

Status TFileSystem::DeleteLocked(int RootIndex, std::string_view path) {
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    std::string last;
    TFileInfo* folder =
        list != nullptr ? list->GetDirectory(path, last, NameMatch::kExact, &why) : nullptr;
    // GetDirectory leaves the last part of the path in `last` and returns the folder holding it;
    // when it finds none, `why` has the reason.
    return folder != nullptr ? folder->DeleteFile(last) : why;
}

Status TFileSystem::RecordMove(int RootIndex, std::uint32_t hFile, std::string_view from,
                               std::string_view to, bool replace) {
    TFileInfo* node = NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return ERROR_INVALID_HANDLE;
    // Nothing moves yet: the node only carries the wish until it is closed. The root's child list
    // goes along because `from` and `to` are paths from the root.
    node->SetRenameOnClose(PendingMove{std::string(from), std::string(to), replace},
                           Root(RootIndex)->Child());
    return ERROR_SUCCESS;
}

// ---- Whole operations with value results ----

TFileSystem::OpenOutcome TFileSystem::OpenPath(int RootIndex, std::string_view path,
                                               std::uint32_t disposition, bool forWriting,
                                               bool markMade) {
    MutexLock lock(FileInfoListLock());
    // Only an open that writes, makes or empties is a change.
    if ((forWriting || disposition != OPEN_EXISTING) && ChangesRefused()) {
        return {kInvalidHandle, false, false, false, ERROR_ACCESS_DENIED};
    }
    return OpenLocked(RootIndex, path, disposition, forWriting, OpenMatch(disposition, forWriting),
                      markMade);
}

std::uint32_t TFileSystem::ReadAt(int RootIndex, std::uint32_t hFile, void* buffer,
                                  std::uint32_t size, std::int64_t offset, std::uint32_t& done) {
    MutexLock lock(FileInfoListLock());
    done = 0;
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node == nullptr) return Failed(why);
    // Checked after the handle, so an empty read on a bad handle still fails.
    if (size == 0) return ERROR_SUCCESS;
    const Status read = node->Read(buffer, size, done, offset);
    // Reading at or past the end is a success for the caller, who sees from `done` how much came,
    // as with read(2).
    return read == ERROR_HANDLE_EOF ? ERROR_SUCCESS : read.code();
}

std::uint32_t TFileSystem::WriteAt(int RootIndex, std::uint32_t hFile, const void* buffer,
                                   std::uint32_t size, std::int64_t offset, bool append,
                                   std::uint32_t& done) {
    MutexLock lock(FileInfoListLock());
    done = 0;
    if (ChangesRefused()) return ERROR_ACCESS_DENIED;
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node == nullptr) return Failed(why);
    if (size == 0) return ERROR_SUCCESS;
    // An append does not use `offset`; the node itself picks the place to write.
    const Status written =
        append ? node->Append(buffer, size, done) : node->Write(buffer, size, done, offset);
    return written.code();
}

std::uint32_t TFileSystem::Resize(int RootIndex, std::uint32_t hFile, std::int64_t size) {
    MutexLock lock(FileInfoListLock());
    if (ChangesRefused()) return ERROR_ACCESS_DENIED;
    Status why;
    TFileInfo* node = FileOfHandle(RootIndex, hFile, why);
    if (node == nullptr) return Failed(why);
    // A refused length change returns before the mark, so it does not cause an upload.
    if (Status resized = node->SetSize(size); !resized) return resized.code();
    node->SetModified(true);  // a length change made through the mount is sent
    return ERROR_SUCCESS;
}

std::uint32_t TFileSystem::Flush(int RootIndex, std::uint32_t hFile) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* node = NodeOfHandle(RootIndex, hFile);
    if (node == nullptr) {
        TFileInfo* root = Root(RootIndex);
        // NodeOfHandle gives null for the root as for an unknown handle. Comparing node handles
        // tells them apart: flushing the root succeeds with nothing to do.
        bool isRoot = root != nullptr && OpenInfoToFileInfo(hFile) == root->Handle();
        return isRoot ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    // Folders have no content to send, and a file that is sent at its last close would otherwise
    // go out twice.
    if (node->IsDir() || node->SendsAtLastClose()) return ERROR_SUCCESS;
    return UploadFailure(node->UploadIfModified());
}

std::uint32_t TFileSystem::Close(int RootIndex, std::uint32_t hFile) {
    MutexLock lock(FileInfoListLock());
    return CloseLocked(RootIndex, hFile);
}

std::uint32_t TFileSystem::CloseLocked(int RootIndex, std::uint32_t hFile) {
    TFileInfo* node = AnyNodeOfHandle(RootIndex, hFile);
    TFileInfo* root = Root(RootIndex);
    if (node == nullptr || root == nullptr) return ERROR_INVALID_HANDLE;
    std::uint32_t error = ERROR_SUCCESS;
    if (node != root && root->Child() != nullptr) {
        Status uploaded;
        error = root->Child()->CloseOpenFile(node, false, &uploaded).code();
        // An error of the close itself comes first; the upload's result is told only when the
        // close went well.
        if (error == ERROR_SUCCESS) error = UploadFailure(uploaded);
    }
    // The entry goes even when the close or the upload failed, so the caller must not close again:
    // a second try gets ERROR_INVALID_HANDLE.
    CloseOpenInfo(hFile);
    return error;
}

std::uint32_t TFileSystem::Stat(int RootIndex, std::string_view path, wire::FindData& data) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* node = Root(RootIndex);
    if (node == nullptr) return ERROR_PATH_NOT_FOUND;
    // The root is answered from its own node, without a listing, so it can be shown even while the
    // server is away.
    if (path != "\\") {
        Status why;
        TFileInfo* list = RootList(RootIndex, &why);
        node = list != nullptr ? list->FindFile(path, NameMatch::kExactElseFolded, &why) : nullptr;
        if (node == nullptr) return Failed(why);
    }
    FileInfoToFindData(*node, data);
    return ERROR_SUCCESS;
}

void TFileSystem::Refresh(int RootIndex, std::string_view folder) {
    MutexLock lock(FileInfoListLock());
    // Child() and not GetChild(): only a list that is already there needs to be brought in line,
    // and a folder not listed yet gets its listing at its first use.
    TFileInfo* list = Root(RootIndex) != nullptr ? Root(RootIndex)->Child() : nullptr;
    if (list != nullptr && folder != "\\") {
        TFileInfo* node = list->FindFile(folder, NameMatch::kExactElseFolded);
        list = node != nullptr && node->IsDir() ? node->Child() : nullptr;
    }
    // A failed listing keeps what the tree shows; the next use tries again.
    if (list != nullptr) (void)list->RelistIfStale();
}

std::uint32_t TFileSystem::SetAttr(int RootIndex, std::string_view path,
                                   std::optional<std::uint32_t> mode,
                                   std::optional<wire::FileTime> mtime) {
    MutexLock lock(FileInfoListLock());
    // Attributes change on disk 0 only. This comes before the login check, so the other disk
    // answers write-protected in either case.
    if (RootIndex != 0) return ERROR_WRITE_PROTECT;
    if (ChangesRefused()) return ERROR_ACCESS_DENIED;
    if (path == "\\") return ERROR_SUCCESS;  // the disk's root is the server's to keep
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    TFileInfo* node = list != nullptr ? list->FindFile(path, NameMatch::kExact, &why) : nullptr;
    if (node == nullptr) return Failed(why);
    return SetNodeAttr(*node, mode, mtime);
}

std::uint32_t TFileSystem::MakeLink(int RootIndex, std::string_view path, const std::string& text) {
    MutexLock lock(FileInfoListLock());
    if (RootIndex != 0) return ERROR_WRITE_PROTECT;
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    std::string last;
    TFileInfo* folder =
        list != nullptr ? list->GetDirectory(path, last, NameMatch::kExact, &why) : nullptr;
    if (folder == nullptr) return Failed(why);
    // A folder inside an inner archive is not unpacked, so it refuses a new link with the same
    // code as a listing.
    if (folder->InnerArchive()) return InnerArchiveRefusal();
    return folder->CreateLink(last, text).code();
}

std::uint32_t TFileSystem::ReadLink(int RootIndex, std::string_view path, std::string& text) {
    MutexLock lock(FileInfoListLock());
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    TFileInfo* node = list != nullptr ? list->FindFile(path, NameMatch::kExact, &why) : nullptr;
    if (node == nullptr) return Failed(why);
    return node->LinkText(text).code();
}

std::uint32_t TFileSystem::StatHandle(int RootIndex, std::uint32_t hFile, wire::FindData& data) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* node = AnyNodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return ERROR_INVALID_HANDLE;
    // Answers from the node the handle was opened on, with no path lookup and so no listing on the
    // way.
    FileInfoToFindData(*node, data);
    return ERROR_SUCCESS;
}

std::uint32_t TFileSystem::SetAttrHandle(int RootIndex, std::uint32_t hFile,
                                         std::optional<std::uint32_t> mode,
                                         std::optional<wire::FileTime> mtime) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* node = AnyNodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return ERROR_INVALID_HANDLE;
    if (RootIndex != 0) return ERROR_WRITE_PROTECT;
    if (ChangesRefused()) return ERROR_ACCESS_DENIED;
    // Reports success without a change, as SetAttr does for the path "\\".
    if (node == Root(RootIndex)) return ERROR_SUCCESS;
    return SetNodeAttr(*node, mode, mtime);
}

bool TFileSystem::IsRootHandle(int RootIndex, std::uint32_t hFile) {
    MutexLock lock(FileInfoListLock());
    TFileInfo* node = AnyNodeOfHandle(RootIndex, hFile);
    return node != nullptr && node == Root(RootIndex);
}

std::uint32_t TFileSystem::ListHandle(int RootIndex, std::uint32_t hFile,
                                      std::vector<wire::FindData>& entries) {
    MutexLock lock(FileInfoListLock());
    // Cleared before the checks, so a failure or a deleted folder leaves the caller with an empty
    // list and not with old entries.
    entries.clear();
    TFileInfo* node = AnyNodeOfHandle(RootIndex, hFile);
    if (node == nullptr) return ERROR_INVALID_HANDLE;
    if (!node->IsDir()) return ERROR_DIRECTORY;
    if (node->Detached()) return ERROR_SUCCESS;  // deleted while open: empty, as on Linux
    if (node->InnerArchive()) return InnerArchiveRefusal();
    // Listing asks the server with the lock released, and another thread may delete the folder
    // meanwhile. The pin keeps the node alive, and Detached() is asked again after the steps that
    // may wait.
    NodePin pin(node);
    // A failed listing keeps what the tree shows.
    if (node->Child() != nullptr) (void)node->Child()->RelistIfStale();
    Status why;
    TFileInfo* list = node->Detached() ? nullptr : node->GetChild(&why);
    // A folder deleted while its listing was under way gives an empty list, the same answer as one
    // deleted before the call.
    if (list == nullptr) return node->Detached() ? ERROR_SUCCESS : Failed(why);
    ListInto(*list, entries);
    return ERROR_SUCCESS;
}

std::uint32_t TFileSystem::ListFolder(int RootIndex, std::string_view path,
                                      std::vector<wire::FindData>& entries) {
    MutexLock lock(FileInfoListLock());
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    if (list != nullptr && path != "\\") {
        TFileInfo* folder = list->FindFile(path, NameMatch::kExactElseFolded, &why);
        // Asked before GetChild, so that the caller gets the refusal and not a failed or empty
        // listing.
        if (folder != nullptr && folder->InnerArchive()) return InnerArchiveRefusal();
        list = folder != nullptr ? folder->GetChild(&why) : nullptr;
    }
    if (list == nullptr) return Failed(why);
    // Cleared only now: unlike in ListHandle, a failure leaves the caller's entries untouched.
    entries.clear();
    ListInto(*list, entries);
    return ERROR_SUCCESS;
}

std::uint32_t TFileSystem::Remove(int RootIndex, std::string_view path, bool folder) {
    MutexLock lock(FileInfoListLock());
    if (path == "\\" || ChangesRefused()) return ERROR_ACCESS_DENIED;
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    TFileInfo* entry = list != nullptr ? list->FindFile(path, NameMatch::kExact, &why) : nullptr;
    if (entry == nullptr) return Failed(why);
    // `folder` says what the caller expects to remove. Removing a file as a folder gives
    // ERROR_DIRECTORY, removing a folder as a file ERROR_DIRECTORY_NOT_SUPPORTED, the same split
    // as between rmdir(2) and unlink(2).
    if (entry->IsDir() != folder) {
        return folder ? ERROR_DIRECTORY : ERROR_DIRECTORY_NOT_SUPPORTED;
    }
    return DeleteLocked(RootIndex, path).code();
}

std::uint32_t TFileSystem::MakeFolder(int RootIndex, std::string_view path) {
    MutexLock lock(FileInfoListLock());
    if (ChangesRefused()) return ERROR_ACCESS_DENIED;
    Status why;
    TFileInfo* list = RootList(RootIndex, &why);
    std::string last;
    TFileInfo* folder =
        list != nullptr ? list->GetDirectory(path, last, NameMatch::kExact, &why) : nullptr;
    // The parent must exist: GetDirectory finds it and leaves the new folder's name in `last`.
    // Folders missing on the way are not made here.
    return folder != nullptr ? folder->CreateDirectoryW(last).code() : Failed(why);
}

std::uint32_t TFileSystem::Rename(int RootIndex, std::string_view from, std::string_view to,
                                  bool replace) {
    MutexLock lock(FileInfoListLock());
    if (from == "\\" || to == "\\" || ChangesRefused()) return ERROR_ACCESS_DENIED;
    // A move is recorded on an open handle, so the source is opened first, by its exact name. From
    // here on, each way out has to close that handle.
    OpenOutcome opened = OpenLocked(RootIndex, from, OPEN_EXISTING, false, NameMatch::kExact);
    if (opened.error != ERROR_SUCCESS) return opened.error;
    // As rename(2): a folder and a file do not replace each other.
    TFileInfo* list = RootList(RootIndex);
    TFileInfo* target = list != nullptr ? list->FindFile(to) : nullptr;
    // The code follows the source: a folder onto a file gives ERROR_DIRECTORY, a file onto a
    // folder ERROR_DIRECTORY_NOT_SUPPORTED. No move is recorded yet, so this close leaves both
    // names alone.
    if (target != nullptr && target->IsDir() != opened.isDir) {
        CloseLocked(RootIndex, opened.handle);
        return opened.isDir ? ERROR_DIRECTORY : ERROR_DIRECTORY_NOT_SUPPORTED;
    }
    const Status recorded = RecordMove(RootIndex, opened.handle, from, to, replace);
    // Closing sets the recorded move going, so its code is the result of the rename. It also runs
    // when recording failed, to give the handle back, and then the recording's error is the one
    // returned.
    std::uint32_t closed = CloseLocked(RootIndex, opened.handle);
    return !recorded ? recorded.code() : closed;
}

// ---- Shutdown ----

std::vector<TFileInfo*> TFileSystem::PendingNodes() const {
    std::vector<TFileInfo*> pending;
    for (const auto& [handle, node] : context_->Nodes()) {
        // Files with excluded names are never sent, so they do not count as pending even when
        // modified. PendingEdits uses the same test, and the two must stay alike for the count to
        // fit the list.
        if (node->Modified() && !TFileInfo::IsUploadExcluded(node->FileName())) {
            pending.push_back(node);
        }
    }
    // Sorting by node handle gives uploads and reports a fixed order, whatever order the node
    // table has.
    std::sort(pending.begin(), pending.end(),
              [](TFileInfo* a, TFileInfo* b) { return a->Handle() < b->Handle(); });
    return pending;
}

std::vector<std::filesystem::path> TFileSystem::FlushAll() {
    MutexLock lock(FileInfoListLock());
    const std::vector<TFileInfo*> pending = PendingNodes();
    // Each upload releases the lock: the pins keep the rest alive.
    std::vector<std::unique_ptr<NodePin>> pins;
    // All pins are taken before the first upload, because from then on another thread can remove a
    // node further down the list.
    for (TFileInfo* node : pending) pins.push_back(std::make_unique<NodePin>(node));
    std::vector<std::filesystem::path> saved;
    for (TFileInfo* node : pending) {
        if (node->Detached() || node->UploadIfModified()) continue;  // else kept as unsent
        std::filesystem::path copy = SaveUnsent(*node);
        if (!copy.empty()) {
            // The mark is cleared only once a copy exists. When saving fails, the file stays
            // modified and is missing from the returned paths, so the edit is still known as
            // unsent.
            node->SetModified(false);
            saved.push_back(std::move(copy));
        }
    }
    return saved;
}

bool TFileSystem::ChangesRefused() const {
    // LoginEnded asks nothing of the server, which is why this check may run while the tree lock
    // is held.
    return context_->Server().LoginEnded() != PutOutcome::kDone;
}

std::vector<UnsentFile> TFileSystem::RetryUnsent() {
    MutexLock lock(FileInfoListLock());
    const std::vector<TFileInfo*> pending = PendingNodes();
    std::vector<std::unique_ptr<NodePin>> pins;
    for (TFileInfo* node : pending) pins.push_back(std::make_unique<NodePin>(node));
    // Read once, before any upload, so that the whole list is judged by the same state of the
    // login.
    const PutOutcome ended = context_->Server().LoginEnded();
    std::vector<UnsentFile> unsent;
    for (TFileInfo* node : pending) {
        // An open file is sent by its close: a program may be half-way
        // through writing it.
        if (ended == PutOutcome::kDone && !node->Detached() && node->UploadFailure() &&
            node->RefCount() == 0 && !node->RenameOnClose()) {
            (void)node->UploadIfModified();
        }
        // An upload lets the lock go, so the file may have been sent or deleted by now; only what
        // is still modified is reported.
        if (node->Detached() || !node->Modified()) continue;
        std::optional<PutOutcome> why = node->UploadFailure();
        // An ended login replaces the reason of an earlier failure and also gives one to files not
        // tried yet, so all edits that are left get listed.
        if (ended != PutOutcome::kDone) why = ended;
        // No reason means that no upload has failed, for example for a file still being written;
        // it waits for its close and is not reported.
        if (why) unsent.push_back({node->DrivePath(), *why});
    }
    return unsent;
}

std::optional<SpaceFigures> TFileSystem::Space(int RootIndex) {
    // Goes without the tree lock, since this asks the server and the lock must not be held during
    // such a call.
    return context_->Server().Space(RootIndex);
}

int TFileSystem::PendingEdits() const {
    // Does not wait for a busy tree: -1 says that the count is unknown now, which callers must
    // keep apart from 0, nothing pending.
    if (!FileInfoListLock().TryLock()) return -1;
    // Takes over the lock that TryLock has just got, without locking again, and releases it on
    // return.
    MutexLock lock(FileInfoListLock(), std::adopt_lock);
    int count = 0;
    for (const auto& [handle, node] : context_->Nodes()) {
        if (node->Modified() && !TFileInfo::IsUploadExcluded(node->FileName())) ++count;
    }
    return count;
}

std::filesystem::path TFileSystem::SaveUnsent(TFileInfo& node) {
    ByteStream* cache = node.Cache();
    // Without a cache there is no content to copy. The empty path tells FlushAll that nothing was
    // saved, so the file keeps its modified mark.
    if (cache == nullptr) return {};
    return SaveUnsentCopy(unsentDir_, node.DrivePath(), *cache);
}

}  // namespace zavu
