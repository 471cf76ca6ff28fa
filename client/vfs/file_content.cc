// TFileInfo: reading and writing the content (kept by its ContentCache),
// and the server commands.
#include <sys/stat.h>

#include <algorithm>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/status.h"

namespace zavu {

Status TFileInfo::CreateCacheStream() {
    if (const int error = cache_.Create(context_.CacheDir(), FHandle, &context_.Budget())) {
        return ErrnoStatus(error);
    }
    return ERROR_SUCCESS;
}

bool TFileInfo::EvictContent() {
    // Only content the server holds as it is here, that no handle, pin or
    // transfer uses: it is fetched again when read.
    if (FIsDir || FModified || FRefCount > 0 || pins_ > 0 || !cache_.Local() ||
        cache_.Stream() == nullptr || sync_.BusyWith() != Busy::kNone || sync_.NeverSent() ||
        Detached()) {
        return false;
    }
    cache_.Evict(context_.CacheDir());
    return true;
}

Status TFileInfo::FetchContent() {
    const ContentCache::Where was = cache_.Location();
    if (Status made = CreateCacheStream(); !made) return made;
    const std::int64_t listed = std::max<std::int64_t>(FSize, 0);
    if (const int error = cache_.Reserve(listed)) {
        context_.Budget().TellNoRoom(DrivePath(), listed);
        return ErrnoStatus(error);
    }
    if (!SyncGetFile()) return Detached() ? ERROR_FILE_NOT_FOUND : ERROR_UNEXP_NET_ERR;
    if (const int error = cache_.Settle()) {
        // More arrived than was listed and there is no room for it: keep none.
        context_.Budget().TellNoRoom(DrivePath(), FSize);
        cache_.Resize(0);
        cache_.SetLocation(was);
        return ErrnoStatus(error);
    }
    return ERROR_SUCCESS;
}

Status TFileInfo::EnsureContent(bool forWrite) {
    // A fetch under way serves this call too; a change waits for an upload.
    NodePin pin(this);
    AwaitIdle(!forWrite && cache_.Local());
    // A node deleted while open keeps its content for its handles; there is
    // nothing left on the server to fetch.
    const bool deleted = Detached();
    if (deleted && FRefCount == 0) return ERROR_FILE_NOT_FOUND;
    const ContentCache::Where where = cache_.Location();
    if (where == ContentCache::Where::kServer ||
        (where == ContentCache::Where::kDropped && !forWrite && !deleted)) {
        return FetchContent();
    }
    // Local content (or emptied content about to be written): the cache
    // file holds it, at the node's size.
    const ContentCache::Result held =
        cache_.HoldLocal(context_.CacheDir(), FHandle, FSize, &context_.Budget());
    FSize = held.value;
    if (!held) return ErrnoStatus(held.error);
    return ERROR_SUCCESS;
}

Status TFileInfo::Read(void* buffer, std::uint32_t bufferLength, std::uint32_t& readLength,
                       std::int64_t offset) {
    if (offset < 0) return ERROR_INVALID_PARAMETER;
    if (Status here = EnsureContent(false); !here) return here;
    if (offset >= FSize) return ERROR_HANDLE_EOF;
    // Positioned: an upload may be reading the same cache file without the lock.
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(bufferLength, FSize - offset));
    const ContentCache::Result got = cache_.ReadAt(buffer, want, offset);
    if (!got) return ErrnoStatus(got.error);
    readLength = static_cast<std::uint32_t>(got.value);
    return got.value > 0 ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
}

Status TFileInfo::Write(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength,
                        std::int64_t offset) {
    if (offset < 0) return ERROR_INVALID_PARAMETER;
    if (Status here = EnsureContent(true); !here) return here;
    writeLength = 0;
    if (bufferLength == 0) return ERROR_SUCCESS;
    if (const ContentCache::Result put = cache_.WriteAt(buffer, bufferLength, offset); !put) {
        cache_.Resize(FSize);  // take back a partial extension
        return ErrnoStatus(put.error);
    }
    writeLength = bufferLength;
    SetModified(true);
    const std::int64_t end = offset + bufferLength;
    if (end > FSize) FSize = end;
    return ERROR_SUCCESS;
}

Status TFileInfo::Append(const void* buffer, std::uint32_t bufferLength,
                         std::uint32_t& writeLength) {
    // Once the content is here and no transfer runs, Write releases the
    // lock no more, so the end it is given stays the end.
    if (Status here = EnsureContent(true); !here) return here;
    if (FSize > kMaxFrameData - static_cast<std::int64_t>(bufferLength)) {
        return ERROR_FILE_TOO_LARGE;  // it could never be sent
    }
    return Write(buffer, bufferLength, writeLength, FSize);
}

Status TFileInfo::SetSize(std::int64_t value) {
    if (value < 0) return ERROR_INVALID_PARAMETER;
    if (value == 0) return ClearFileData();
    // Cutting or growing a file keeps the server's bytes below the new end.
    if (!cache_.Local() || cache_.Stream() != nullptr) {
        if (Status here = EnsureContent(true); !here) return here;
        if (const int error = cache_.Resize(value)) return ErrnoStatus(error);
    }
    FSize = value;
    return ERROR_SUCCESS;
}

Status TFileInfo::ClearFileData() {
    NodePin pin(this);
    AwaitIdle();  // neither a fetch nor an upload may see the cut
    if (Detached() && FRefCount == 0) return ERROR_FILE_NOT_FOUND;
    if (const int error = cache_.Clear()) return ErrnoStatus(error);
    FSize = 0;
    return ERROR_SUCCESS;
}

Status TFileInfo::UploadIfModified() {
    NodePin pin(this);
    AwaitIdle();  // an upload under way ends first; then maybe nothing is left to send
    if (Detached()) return ERROR_SUCCESS;  // deleted meanwhile: nothing to send
    if (!FModified || IsUploadExcluded(FFileName)) {
        (void)SendPendingAttr();  // a failure leaves them waiting
        return ERROR_SUCCESS;
    }
    if (!EnsureContent(true)) return ERROR_UNEXP_NET_ERR;
    if (Status sent = SyncPutFile(); !sent) {
        if (Detached()) return ERROR_SUCCESS;  // deleted while it waited: nothing to send
        // Over the quota, or an ended login, stays as it is: the program is told why.
        return sent == ERROR_DISK_QUOTA_EXCEEDED || sent == ERROR_ACCESS_DENIED
                   ? sent
                   : ERROR_UNEXP_NET_ERR;
    }
    // Writes waited for the upload, so what went out is the content; but a
    // folder above moved meanwhile sent it to the old place: send again.
    if (FFullName != sync_.UploadedAs()) return ERROR_UNEXP_NET_ERR;
    SetModified(false);
    sync_.SetNeverSent(false);
    sync_.SetAwaitsBaseline(true);
    (void)SendPendingAttr();  // a failure leaves them waiting; the content is sent
    return ERROR_SUCCESS;
}

Status TFileInfo::SetAttr(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime) {
    ServerSync::Attrs asked;
    if (mode) {
        FMode = (FIsDir ? S_IFDIR : S_IFREG) | (*mode & 0777);
        asked.mode = *mode & 0777;
    }
    if (mtime) {
        FLastWriteTime = *mtime;
        asked.time = *mtime;
    }
    sync_.Defer(asked);
    if (FRefCount > 0 || (FModified && !IsUploadExcluded(FFileName))) return ERROR_SUCCESS;
    return SendPendingAttr();
}

Status TFileInfo::SendPendingAttr() {
    if (!sync_.Pending().Any()) return ERROR_SUCCESS;
    if (Detached() || (FModified && !IsUploadExcluded(FFileName))) return ERROR_SUCCESS;
    const ServerSync::Attrs attrs = sync_.TakePending();
    // The upload's own time is not the one asked for.
    if (attrs.time) FLastWriteTime = *attrs.time;
    const Status sent = SyncSetAttr(attrs.mode, attrs.time);
    if (sent == ERROR_UNEXP_NET_ERR && !Detached()) sync_.KeepPending(attrs);
    return sent;
}

void TFileInfo::SetModified(bool value) {
    if (FModified == value) return;
    FModified = value;
    // A deleted file's edits are not journalled: they are never sent.
    if (!Detached()) context_.ModifiedChanged(*this, value);
}

// ---- Server commands: each runs with the tree lock released ----

ServerSync::PathsOf TFileInfo::OwnPath() {
    return [this]() REQUIRES(gTreeLock) { return std::vector<std::string>{FFullName}; };
}

Status TFileInfo::SyncList(std::vector<char>& buffer) {
    NodePin pin(this);
    const std::string folder = FFullName;
    return sync_.Transfer(Busy::kList, [&] { return context_.Server().List(folder, buffer); });
}

Status TFileInfo::SyncGetFile() {
    if (cache_.Local() || cache_.Stream() == nullptr) return ERROR_INVALID_PARAMETER;
    NodePin pin(this);
    ByteStream& cache = *cache_.Stream();
    // A server that sends far more than it listed fails the read instead
    // of filling the disk; without a listed size only the frame bounds it.
    const std::int64_t limit =
        GetLimitFor(cache_.Location() == ContentCache::Where::kServer ? FSize : -1);
    const Status fetched = sync_.ServerCommand(Busy::kFetch, OwnPath(), [&](const auto& paths) {
        return context_.Server().Get(paths[0], cache, limit);
    });
    if (!fetched) {
        // Keep nothing of a broken transfer: the content stays on the
        // server and the next read asks again.
        cache_.Resize(0);
        return fetched;
    }
    cache_.SetLocation(ContentCache::Where::kLocal);
    FSize = cache.Size();
    return ERROR_SUCCESS;
}

Status TFileInfo::SyncPutFile() {
    if (cache_.Stream() == nullptr) return ERROR_INVALID_PARAMETER;
    NodePin pin(this);
    // Read by the upload without the lock (ContentCache says why that is sound).
    ByteStream& cache = *cache_.Stream();
    std::optional<PutOutcome> outcome;
    // Waiting attributes travel with the content when the server takes
    // them so: one connection, and no listing shows the new content with
    // the old time.
    const ServerSync::Attrs attrs = sync_.Pending();
    const auto mode = attrs.mode;
    const auto time = attrs.time;
    bool attrSent = false;
    // Noted by the exchange, which runs without the lock, and kept after it.
    std::optional<std::string> sentAs;
    const Status sent = sync_.ServerCommand(Busy::kUpload, OwnPath(), [&](const auto& paths) {
        sentAs = paths[0];
        if (mode || time) outcome = context_.Server().PutWithAttr(paths[0], cache, mode, time);
        attrSent = outcome.has_value();
        if (!outcome) outcome = context_.Server().Put(paths[0], cache);
        return *outcome == PutOutcome::kDone;
    });
    if (sentAs) sync_.SetUploadedAs(std::move(*sentAs));
    sync_.SetUploadFailure(sent ? std::nullopt
                                : std::optional(outcome.value_or(PutOutcome::kFailed)));
    if (sent) {
        // Ones set again meanwhile are still to go, and all of them when
        // a folder above moved meanwhile: the content goes out again.
        if (attrSent && FFullName == sync_.UploadedAs() && sync_.SettlePending(attrs)) {
            FLastWriteTime = *time;  // not the time of the close
        }
        return ERROR_SUCCESS;
    }
    switch (outcome.value_or(PutOutcome::kFailed)) {
        case PutOutcome::kOverQuota:
            return ERROR_DISK_QUOTA_EXCEEDED;
        case PutOutcome::kLoggedOut:
        case PutOutcome::kLessonOver:
            return ERROR_ACCESS_DENIED;  // the login is over: no change is taken
        default:
            return sent;
    }
}

Status TFileInfo::SyncDeleteFile() {
    return sync_.ChangeCommand(
        OwnPath(), [&](const auto& paths) { return context_.Server().Delete(paths[0]); });
}

Status TFileInfo::SyncMoveFile(std::string_view newFileName) {
    const std::string target(newFileName);
    return sync_.ChangeCommand(
        [&]() REQUIRES(gTreeLock) {
            return std::vector<std::string>{FFullName, target};
        },
        [&](const auto& paths) { return context_.Server().Move(paths[0], paths[1]); });
}

Status TFileInfo::SyncSetAttr(std::optional<std::uint32_t> mode,
                              std::optional<wire::FileTime> mtime) {
    return sync_.ChangeCommand(OwnPath(), [&](const auto& paths) {
        return context_.Server().SetAttr(paths[0], mode, mtime);
    });
}

Status TFileInfo::SyncMakeDirectory() {
    return sync_.ChangeCommand(
        OwnPath(), [&](const auto& paths) { return context_.Server().MkDir(paths[0]); });
}

}  // namespace zavu
