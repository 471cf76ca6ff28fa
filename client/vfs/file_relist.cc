// TFileInfo::Relist: bringing a child list back in line with the server
// after the server refused a change the tree expected to make.
#include <sys/stat.h>

#include <unordered_map>
#include <unordered_set>

#include "client/vfs/file_info.h"
#include "client/vfs/status.h"

namespace zavu {
namespace {

// Work of this client that only the tree holds: dropping the entry would
// lose it (an unsent edit) or pull it from under a program.
bool HoldsLocalWork(const TFileInfo& entry) REQUIRES(gTreeLock) {
    if (entry.RefCount() > 0 || entry.Modified() || entry.BusyWith() != TFileInfo::Busy::kNone ||
        entry.RenameOnClose()) {
        return true;
    }
    const TFileInfo* child = entry.Child();
    for (std::size_t i = 0; child != nullptr && i < child->Count(); ++i) {
        if (HoldsLocalWork(*child->Items(i))) return true;
    }
    return false;
}

}  // namespace

Status TFileInfo::Relist() {
    TFileInfo* folder = owner_;
    if (folder == nullptr) return ERROR_PATH_NOT_FOUND;
    NodePin pin(folder);
    folder->AwaitIdle();  // a listing of it may be under way already
    if (folder->Detached() || folder->FChild.get() != this) return ERROR_PATH_NOT_FOUND;
    std::vector<char> buffer;
    const Status listed = folder->SyncList(buffer);
    if (folder->Detached() || folder->FChild.get() != this) return ERROR_PATH_NOT_FOUND;
    auto decoded = wire::DecodeListingRecords(std::string_view(buffer.data(), buffer.size()));
    if (!listed || !decoded) return ERROR_UNEXP_NET_ERR;
    listedAt_ = std::chrono::steady_clock::now();
    std::unordered_map<std::string, const wire::FindData*> onServer;
    for (const auto& record : *decoded) onServer.emplace(record.cFileName, &record);
    std::vector<TFileInfo*> gone;
    for (const auto& item : children_.Entries()) {
        if (onServer.count(item->FFileName) == 0 && !HoldsLocalWork(*item)) {
            gone.push_back(item.get());
        }
    }
    for (TFileInfo* entry : gone) context_.Retire(Remove(entry));

    // Files nobody here works on take the server's size, time and mode; a
    // changed content is fetched again at the next read.
    for (const auto& item : children_.Entries()) {
        const auto found = onServer.find(item->FFileName);
        if (found == onServer.end()) continue;  // kept for the work it holds
        const wire::FindData& record = *found->second;
        if (item->FSize == kUnopenedArchiveSize && !record.IsDirectory()) {
            // Not opened yet: its fetch is capped by what the server lists now.
            item->archiveSize_ = static_cast<std::int64_t>(record.nFileSize);
            continue;
        }
        if (item->FIsDir || HoldsLocalWork(*item) || item->sync_.Pending().Any() ||
            record.IsDirectory()) {
            continue;
        }
        const auto size = static_cast<std::int64_t>(record.nFileSize);
        // What this client sent shows with the server's own time: that
        // becomes the file's time, and its content stays.
        const bool ownUpload = item->sync_.AwaitsBaseline() && size == item->FSize;
        item->sync_.SetAwaitsBaseline(false);
        if (size != item->FSize || record.ftLastWriteTime != item->FLastWriteTime) {
            item->FSize = size;
            item->FLastWriteTime = record.ftLastWriteTime;
            item->FLastAccessTime = record.ftLastAccessTime;
            if (!ownUpload) item->cache_.ServerChanged();
            item->FLinkText.reset();
        }
        item->FFileAttributes = record.dwFileAttributes;
        if ((record.dwReserved1 & S_IFMT) == S_IFREG)
            item->FMode = record.dwReserved1 & (S_IFMT | 0777);
        else if ((record.dwReserved1 & S_IFMT) == S_IFLNK)
            item->FMode = kLinkMode;
    }

    std::unordered_set<std::string> here;
    for (const auto& item : children_.Entries()) here.insert(item->FFileName);
    std::vector<char> added;
    for (const auto& record : *decoded) {
        if (here.count(record.cFileName) > 0) continue;
        // A command on the name is under way, a move onto it whose reply
        // has not come yet: its entry takes the name then, not a second one.
        if (context_.Clashes({FFullName + "\\" + record.cFileName}, false)) continue;
        const std::size_t at = added.size();
        added.resize(at + wire::kFindRecordSize);
        if (!wire::EncodeFindRecord(record, added.data() + at)) added.resize(at);
    }
    // The same rules as a first listing: "." and "..", and names a drive
    // path cannot hold, stay out.
    return added.empty() || LoadListing(added) ? ERROR_SUCCESS : ERROR_UNEXP_NET_ERR;
}

std::optional<bool> TFileInfo::ListedOnServer(std::string_view name) {
    TFileInfo* folder = owner_;
    if (folder == nullptr) return std::nullopt;
    NodePin pin(folder);
    std::vector<char> buffer;
    if (!folder->SyncList(buffer)) return std::nullopt;
    auto decoded = wire::DecodeListingRecords(std::string_view(buffer.data(), buffer.size()));
    if (!decoded) return std::nullopt;
    for (const auto& record : *decoded) {
        if (record.cFileName == name) return true;
    }
    return false;
}

Status TFileInfo::RelistIfStale() {
    if (owner_ == nullptr || !FollowsServer()) return ERROR_SUCCESS;
    const auto now = std::chrono::steady_clock::now();
    if (now - listedAt_ < kRelistAfter) return ERROR_SUCCESS;
    // Also when the listing fails: a server that is away costs one try per
    // folder and pause, not a time-out at every lookup.
    listedAt_ = now;
    return Relist();
}

}  // namespace zavu
