// TFileInfo: construction, the child-list part (its entries and name
// index are a ChildList), the path walk and the lookups.
#include "client/vfs/file_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>

#include "client/vfs/file_mask.h"
#include "client/vfs/status.h"
#include "common/text.h"
#include "platform/filetime.h"

namespace zavu {
namespace {

std::string LowerExtension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : AsciiLower(name.substr(dot));
}

// Keeps at most `units` UTF-16 units of UTF-8 text, never splitting a character.
std::string CutToUtf16Units(const std::string& text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        std::size_t cost = len == 4 ? 2 : 1;
        if (used + cost > units || i + len > text.size()) break;
        used += cost;
        i += len;
    }
    return text.substr(0, i);
}

// Names that cannot stand as one component of a drive path. A name of
// more than NAME_MAX bytes (within the record's 259 UTF-16 units) would be
// listed but could never be opened through the mount.
bool UsableName(const std::string& name) {
    return !name.empty() && name.size() <= NAME_MAX &&
           name.find_first_of("\\/") == std::string::npos && IsValidUtf8(name);
}

// Says once per name that a server name is not shown, so that the reason
// for a missing file can be found without a listing's worth of lines.
void TellNotShown(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (told.size() >= 1000 || !told.insert(name).second) return;
    std::fprintf(stderr, "zavuclient: a name on the server cannot be shown here: %.60s...\n",
                 IsValidUtf8(name) ? name.c_str() : "(not UTF-8)");
}

}  // namespace

TFileInfo::TFileInfo(VfsContext& context, const wire::FindData& info,
                     std::string_view parentPathName)
    : context_(context) {
    FFileName = info.cFileName;
    FFullName = std::string(parentPathName) + "\\" + FFileName;
    FFileAttributes = info.dwFileAttributes;
    if (!info.cAlternateFileName.empty()) RareFields().alternateFileName = info.cAlternateFileName;
    FCreationTime = info.ftCreationTime;
    FLastAccessTime = info.ftLastAccessTime;
    FLastWriteTime = info.ftLastWriteTime;
    FSize = static_cast<std::int64_t>(info.nFileSize);
    FHandle = context_.NextNodeHandle();
    FIsDir = (FFileAttributes & wire::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A mode of the other kind of entry is no mode for this one.
    const std::uint32_t type = FIsDir ? S_IFDIR : S_IFREG;
    if ((info.dwReserved1 & S_IFMT) == type) FMode = type | (info.dwReserved1 & 0777);
    if (!FIsDir && (info.dwReserved1 & S_IFMT) == S_IFLNK) FMode = kLinkMode;
    cache_.SetLocation(ContentCache::Where::kServer);
    if (!FIsDir && !IsLink() && LowerExtension(FFileName) == ".zip") {
        FIsDir = true;
        FFileAttributes = wire::FILE_ATTRIBUTE_DIRECTORY;
        archiveSize_ = FSize;
        FSize = kUnopenedArchiveSize;
        FMode = 0;  // shown as a folder, not with the file's bits
    }
    context_.Register(FHandle, this);
}

TFileInfo::TFileInfo(VfsContext& context, std::string fullName)
    : context_(context),
      FFullName(std::move(fullName)),
      listedAt_(std::chrono::steady_clock::now()) {}

TFileInfo::~TFileInfo() {
    if (FHandle != 0) context_.Unregister(FHandle, this);
    // A copy of the server's content must not fill the cache after its node
    // went; an edit stays for the journal's rescue.
    if (!FModified) cache_.Discard(context_.CacheDir());
}

// ---- Lifetime across a released lock ----

NodePin::NodePin(TFileInfo* node) {
    for (; node != nullptr; node = node->parent_ != nullptr ? node->parent_->owner_ : nullptr) {
        ++node->pins_;
        chain_.push_back(node);
    }
}

NodePin::~NodePin() {
    // The chain as it was pinned: a move meanwhile does not change whom to release.
    for (TFileInfo* node : chain_) {
        if (--node->pins_ == 0 && node->retired_) node->context_.Bury(node);
    }
}

bool TFileInfo::Detached() const {
    for (const TFileInfo* node = this; node != nullptr;
         node = node->parent_ != nullptr ? node->parent_->owner_ : nullptr) {
        if (node->retired_) return true;
    }
    return false;
}

void TFileInfo::MarkRetired() {
    if (FModified) {
        FModified = false;  // an edit of a deleted file is never saved as unsent
        context_.ModifiedChanged(*this, false);
    }
    retired_ = true;
    if (FHandle != 0) context_.Unregister(FHandle, this);
}

bool TFileInfo::HeldOpen() const {
    if (FRefCount > 0) return true;
    for (std::size_t i = 0; FChild && i < FChild->Count(); ++i) {
        if (FChild->Items(i)->HeldOpen()) return true;
    }
    return false;
}

TFileInfo::Rare& TFileInfo::RareFields() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
}

const std::string& TFileInfo::AlternateFileName() const {
    static const std::string kNone;
    return rare_ ? rare_->alternateFileName : kNone;
}

const std::optional<PendingMove>& TFileInfo::RenameOnClose() const {
    static const std::optional<PendingMove> kNone;
    return rare_ ? rare_->renameOnClose : kNone;
}

void TFileInfo::SetRenameOnClose(PendingMove move, TFileInfo* rootManager) {
    RareFields().renameOnClose = std::move(move);
    rare_->rootManager = rootManager;
}

// ---- Child list ----

void TFileInfo::Reindex(TFileInfo* entry, const std::string& oldName) {
    children_.Renamed(entry, oldName);
}

TFileInfo* TFileInfo::Add(std::unique_ptr<TFileInfo> entry) {
    entry->parent_ = this;
    return children_.Add(std::move(entry));
}

std::unique_ptr<TFileInfo> TFileInfo::Remove(TFileInfo* entry) {
    std::unique_ptr<TFileInfo> owned = children_.Remove(entry);
    if (owned) entry->parent_ = nullptr;
    return owned;
}

bool TFileInfo::LoadListing(const std::vector<char>& records) {
    auto decoded = wire::DecodeListingRecords(std::string_view(records.data(), records.size()));
    if (!decoded) return false;
    for (const auto& record : *decoded) {
        if (record.cFileName == "." || record.cFileName == "..") continue;
        if (!UsableName(record.cFileName)) {
            TellNotShown(record.cFileName);
            continue;
        }
        // A folder holds one entry of a name; a second one could never be
        // found by it.
        if (children_.Find(record.cFileName, false) != nullptr) continue;
        Add(std::make_unique<TFileInfo>(context_, record, FFullName));
    }
    return true;
}

// ---- Tree and lookups ----

TFileInfo* TFileInfo::GetChild(Status* why) {
    auto fail = [why](Status status) -> TFileInfo* {
        if (why != nullptr) *why = status;
        return nullptr;
    };
    // Nothing to wait for: every step of a path walk comes here, and needs
    // no pin while the lock is never let go.
    if (BusyWith() == Busy::kNone && FChild && !Detached()) return FChild.get();
    NodePin pin(this);
    AwaitIdle();  // a listing under way serves this call too
    if (Detached()) return fail(ERROR_PATH_NOT_FOUND);
    if (FChild) return FChild.get();
    if (!FIsDir) return fail(ERROR_DIRECTORY);
    if (FSize == kUnopenedArchiveSize) {
        // The fetch is capped by the size the server listed.
        FSize = archiveSize_;
        // Not opened: the marker stays, and the next use tries again.
        (void)ZipFileToFolder();
        if (!FChild || Detached()) return fail(ERROR_PATH_NOT_FOUND);
        return FChild.get();
    }
    std::vector<char> buffer;
    const Status listed = SyncList(buffer);
    if (Detached()) return fail(ERROR_PATH_NOT_FOUND);
    auto child = std::make_unique<TFileInfo>(context_, FFullName);
    child->owner_ = this;
    if (!listed || !child->LoadListing(buffer)) {
        // Not listed: the next use asks again rather than showing the
        // folder empty for the rest of the run.
        return fail(ERROR_UNEXP_NET_ERR);
    }
    FChild = std::move(child);
    return FChild.get();
}

TFileInfo* TFileInfo::GetDirectory(std::string_view path, std::string& lastFilename,
                                   NameMatch match, Status* why) {
    TFileInfo* list = this;
    while (true) {
        if (path.empty()) {
            lastFilename.clear();
            return list;
        }
        auto separator = path.find('\\', 1);
        std::string_view head = separator == std::string_view::npos ? std::string_view()
                                                                    : path.substr(1, separator - 1);
        if (head.empty()) {
            lastFilename.assign(path.substr(1));
            return list;
        }
        TFileInfo* entry = list->ThisFindFile(head, match);
        if (entry == nullptr) {
            if (why != nullptr) *why = ERROR_PATH_NOT_FOUND;
            return nullptr;
        }
        list = entry->GetChild(why);
        if (list == nullptr) return nullptr;
        path = path.substr(separator);
    }
}

TFileInfo* TFileInfo::ThisFindFile(std::string_view fileName, NameMatch match) const {
    return children_.Find(fileName, match == NameMatch::kExactElseFolded);
}

TFileInfo* TFileInfo::FindFile(std::string_view path, NameMatch match, Status* why) {
    std::string last;
    TFileInfo* list = GetDirectory(path, last, match, why);
    if (list == nullptr) return nullptr;
    TFileInfo* entry = list->ThisFindFile(last, match);
    if (entry == nullptr && why != nullptr) *why = ERROR_FILE_NOT_FOUND;
    return entry;
}

Status TFileInfo::FindFile(std::string_view path, std::vector<wire::FindData>& found) {
    std::string mask;
    Status why;
    TFileInfo* list = GetDirectory(path, mask, NameMatch::kExactElseFolded, &why);
    // A missing folder holds nothing that matches.
    if (list == nullptr) return why == ERROR_UNEXP_NET_ERR ? why : Status();
    for (const auto& item : list->children_.Entries()) {
        if (!MatchesMask(item->FFileName, mask)) continue;
        FileInfoToFindData(*item, found.emplace_back());
    }
    return ERROR_SUCCESS;
}

Status TFileInfo::FindFile(std::string_view path, std::vector<char>& buf) {
    std::vector<wire::FindData> found;
    if (Status listed = FindFile(path, found); !listed) return listed;
    if (found.empty()) return ERROR_SUCCESS;
    buf.assign(found.size() * wire::kFindRecordSize, 0);
    for (std::size_t i = 0; i < found.size(); ++i) {
        wire::EncodeFindRecord(found[i], buf.data() + i * wire::kFindRecordSize);
    }
    return ERROR_SUCCESS;
}

TFileInfo* TFileInfo::FindFileByHandle(std::uint32_t handle) const {
    TFileInfo* node = context_.Lookup(handle);
    if (node == nullptr) return nullptr;
    // Only a node in the loaded tree below this list counts.
    for (const TFileInfo* list = node->parent_; list != nullptr;
         list = list->owner_ != nullptr ? list->owner_->parent_ : nullptr) {
        if (list == this) return node;
    }
    return nullptr;
}

std::uint32_t TFileInfo::GetFileAttributesW(std::string_view path, Status* why) {
    TFileInfo* entry = FindFile(path, NameMatch::kExactElseFolded, why);
    return entry == nullptr ? kInvalidHandle : entry->FFileAttributes;
}

TFileInfo* TFileInfo::CreateNewFileInfo(std::string_view fileName, std::string_view parentPath,
                                        bool isDir) {
    wire::FindData data;
    NewFindData(data, fileName, isDir);
    auto entry = std::make_unique<TFileInfo>(context_, data, parentPath);
    entry->cache_.SetLocation(ContentCache::Where::kLocal);  // nothing of it is on the server yet
    entry->sync_.SetNeverSent(!isDir);
    if (!isDir && entry->FSize == kUnopenedArchiveSize) {
        // Only a listed archive opens as a folder: a ZIP file made here is
        // written and sent like any other file.
        entry->FIsDir = false;
        entry->FFileAttributes = wire::FILE_ATTRIBUTE_NORMAL;
        entry->FSize = 0;
    }
    return Add(std::move(entry));
}

Status TFileInfo::FileCanMove() { return ERROR_SUCCESS; }

bool TFileInfo::NameIsFree(std::string_view fileName) const {
    return !context_.Clashes({FFullName + "\\" + std::string(fileName)}, false);
}

Status TFileInfo::AwaitNameFree(std::string_view fileName) {
    NodePin pin(owner_);  // keeps this list alive
    while (!NameIsFree(fileName)) context_.AwaitTransferEnd();
    if (owner_ != nullptr && owner_->Detached()) return ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

std::string TFileInfo::DrivePath() const {
    std::vector<const std::string*> names;
    for (const TFileInfo* node = this; node != nullptr && node->parent_ != nullptr;
         node = node->parent_->owner_) {
        names.push_back(&node->FFileName);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "\\" + **it;
    return path.empty() ? "\\" : path;
}

bool TFileInfo::IsUploadExcluded(std::string_view fileName) {
    // ".zip" is sent: a ZIP file that can be written is one the student
    // made, never a listed archive (that is a read-only folder).
    static const char* const kExcluded[] = {".tmp", ".swf", ".exe", ".rar", ".7z"};
    const std::string ext = LowerExtension(fileName);
    return std::any_of(std::begin(kExcluded), std::end(kExcluded),
                       [&ext](const char* excluded) { return ext == excluded; });
}

// ---- Find records ----

void FileInfoToFindData(const TFileInfo& node, wire::FindData& data) {
    data = wire::FindData();
    data.dwFileAttributes = node.FileAttributes();
    data.ftCreationTime = node.CreationTime();
    data.ftLastAccessTime = node.LastAccessTime();
    data.ftLastWriteTime = node.LastWriteTime();
    data.nFileSize = static_cast<std::uint64_t>(node.Size());
    data.dwReserved1 = node.Mode();  // in memory only: the drive's st_mode
    data.cFileName = CutToUtf16Units(node.FileName(), wire::kMaxNameUnits);
    data.cAlternateFileName = CutToUtf16Units(node.AlternateFileName(), 13);
}

void NewFindData(wire::FindData& data, std::string_view name, bool isDir) {
    data = wire::FindData();
    data.dwFileAttributes = isDir ? wire::FILE_ATTRIBUTE_DIRECTORY : wire::FILE_ATTRIBUTE_NORMAL;
    wire::FileTime now = 0;
    platform::GetNowFileTime(now);
    data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = now;
    data.cFileName = CutToUtf16Units(std::string(name), wire::kMaxNameUnits);
}

}  // namespace zavu
