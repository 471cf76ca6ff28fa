// TFileInfo: reading and writing the content (kept by its ContentCache),
// and the server commands.
#include <sys/stat.h>

#include <algorithm>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/last_error.h"

namespace zavu {

bool TFileInfo::CreateCacheStream() {
    if (const int error = cache_.Create(context_.CacheDir(), FHandle)) {
        SetLastError(ErrnoToLastError(error));
        return false;
    }
    return true;
}

bool TFileInfo::EnsureContent(bool forWrite) {
    // A fetch under way serves this call too; a change waits for an upload.
    NodePin pin(this);
    AwaitIdle(!forWrite && cache_.Local());
    // A node deleted while open keeps its content for its handles; there is
    // nothing left on the server to fetch.
    const bool deleted = Detached();
    if (deleted && FRefCount == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const ContentCache::Where where = cache_.Location();
    if (where == ContentCache::Where::kServer ||
        (where == ContentCache::Where::kDropped && !forWrite && !deleted)) {
        if (!CreateCacheStream()) return false;
        if (!SyncGetFile()) {
            SetLastError(Detached() ? ERROR_FILE_NOT_FOUND : ERROR_UNEXP_NET_ERR);
            return false;
        }
        return true;
    }
    // Local content (or emptied content about to be written): the cache
    // file holds it, at the node's size.
    const ContentCache::Result held = cache_.HoldLocal(context_.CacheDir(), FHandle, FSize);
    FSize = held.value;
    if (!held) {
        SetLastError(ErrnoToLastError(held.error));
        return false;
    }
    return true;
}

bool TFileInfo::Read(void* buffer, std::uint32_t bufferLength, std::uint32_t& readLength,
                     std::int64_t offset) {
    if (offset < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!EnsureContent(false)) return false;
    if (offset >= FSize) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    // Positioned: an upload may be reading the same cache file without the lock.
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(bufferLength, FSize - offset));
    const ContentCache::Result got = cache_.ReadAt(buffer, want, offset);
    if (!got) {
        SetLastError(ErrnoToLastError(got.error));
        return false;
    }
    readLength = static_cast<std::uint32_t>(got.value);
    if (got.value == 0) SetLastError(ERROR_HANDLE_EOF);
    return got.value > 0;
}

bool TFileInfo::Write(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength,
                      std::int64_t offset) {
    if (offset < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!EnsureContent(true)) return false;
    if (bufferLength == 0) {
        writeLength = 0;
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    if (const ContentCache::Result put = cache_.WriteAt(buffer, bufferLength, offset); !put) {
        SetLastError(ErrnoToLastError(put.error));
        cache_.Resize(FSize);  // take back a partial extension
        return false;
    }
    writeLength = bufferLength;
    SetModified(true);
    const std::int64_t end = offset + bufferLength;
    if (end > FSize) FSize = end;
    return true;
}

bool TFileInfo::Append(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength) {
    // Once the content is here and no transfer runs, Write releases the
    // lock no more, so the end it is given stays the end.
    if (!EnsureContent(true)) return false;
    if (FSize > kMaxFrameData - static_cast<std::int64_t>(bufferLength)) {
        SetLastError(ERROR_FILE_TOO_LARGE);  // it could never be sent
        return false;
    }
    return Write(buffer, bufferLength, writeLength, FSize);
}

bool TFileInfo::SetSize(std::int64_t value) {
    if (value < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (value == 0) return ClearFileData();
    // Cutting or growing a file keeps the server's bytes below the new end.
    if (!cache_.Local() || cache_.Stream() != nullptr) {
        if (!EnsureContent(true)) return false;
        if (const int error = cache_.Resize(value)) {
            SetLastError(ErrnoToLastError(error));
            return false;
        }
    }
    FSize = value;
    return true;
}

bool TFileInfo::ClearFileData() {
    NodePin pin(this);
    AwaitIdle();  // neither a fetch nor an upload may see the cut
    if (Detached() && FRefCount == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (const int error = cache_.Clear()) {
        SetLastError(ErrnoToLastError(error));
        return false;
    }
    FSize = 0;
    return true;
}

bool TFileInfo::UploadIfModified() {
    NodePin pin(this);
    AwaitIdle();  // an upload under way ends first; then maybe nothing is left to send
    if (Detached()) return true;  // deleted meanwhile: nothing to send
    if (!FModified || IsUploadExcluded(FFileName)) {
        SendPendingAttr();
        return true;
    }
    if (!EnsureContent(true)) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    SetLastError(ERROR_UNEXP_NET_ERR);  // no earlier call's quota error for this upload
    if (!SyncPutFile()) {
        if (Detached()) return true;  // deleted while it waited: nothing to send
        // Over the quota stays as it is: the program is told why.
        if (GetLastError() != ERROR_DISK_QUOTA_EXCEEDED) SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    // Writes waited for the upload, so what went out is the content; but a
    // folder above moved meanwhile sent it to the old place: send again.
    if (FFullName != sync_.UploadedAs()) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    SetModified(false);
    sync_.SetNeverSent(false);
    SendPendingAttr();  // a failure leaves them waiting; the content is sent
    return true;
}

bool TFileInfo::SetAttr(std::optional<std::uint32_t> mode, std::optional<wire::FileTime> mtime) {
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
    if (FRefCount > 0 || (FModified && !IsUploadExcluded(FFileName))) return true;
    return SendPendingAttr();
}

bool TFileInfo::SendPendingAttr() {
    if (!sync_.Pending().Any()) return true;
    if (Detached() || (FModified && !IsUploadExcluded(FFileName))) return true;
    const ServerSync::Attrs attrs = sync_.TakePending();
    // The upload's own time is not the one asked for.
    if (attrs.time) FLastWriteTime = *attrs.time;
    if (SyncSetAttr(attrs.mode, attrs.time)) return true;
    if (GetLastError() == ERROR_UNEXP_NET_ERR && !Detached()) sync_.KeepPending(attrs);
    return false;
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

bool TFileInfo::SyncList(std::vector<char>& buffer) {
    NodePin pin(this);
    const std::string folder = FFullName;
    return sync_.Transfer(Busy::kList, [&] { return context_.Server().List(folder, buffer); });
}

bool TFileInfo::SyncGetFile() {
    if (cache_.Local() || cache_.Stream() == nullptr) return false;
    NodePin pin(this);
    ByteStream& cache = *cache_.Stream();
    // A server that sends far more than it listed fails the read instead
    // of filling the disk; without a listed size only the frame bounds it.
    const std::int64_t limit =
        GetLimitFor(cache_.Location() == ContentCache::Where::kServer ? FSize : -1);
    if (!sync_.ServerCommand(Busy::kFetch, OwnPath(), [&](const auto& paths) {
            return context_.Server().Get(paths[0], cache, limit);
        })) {
        // Keep nothing of a broken transfer: the content stays on the
        // server and the next read asks again.
        cache_.Resize(0);
        return false;
    }
    cache_.SetLocation(ContentCache::Where::kLocal);
    FSize = cache.Size();
    return true;
}

bool TFileInfo::SyncPutFile() {
    if (cache_.Stream() == nullptr) return false;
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
    const bool sent = sync_.ServerCommand(Busy::kUpload, OwnPath(), [&](const auto& paths) {
        sentAs = paths[0];
        if (mode || time) outcome = context_.Server().PutWithAttr(paths[0], cache, mode, time);
        attrSent = outcome.has_value();
        if (!outcome) outcome = context_.Server().Put(paths[0], cache);
        return *outcome == PutOutcome::kDone;
    });
    if (sentAs) sync_.SetUploadedAs(std::move(*sentAs));
    if (sent) {
        // Ones set again meanwhile are still to go, and all of them when
        // a folder above moved meanwhile: the content goes out again.
        if (attrSent && FFullName == sync_.UploadedAs() && sync_.SettlePending(attrs)) {
            FLastWriteTime = *time;  // not the time of the close
        }
        return true;
    }
    if (outcome == PutOutcome::kOverQuota) SetLastError(ERROR_DISK_QUOTA_EXCEEDED);
    return false;
}

bool TFileInfo::SyncDeleteFile() {
    return sync_.ChangeCommand(
        OwnPath(), [&](const auto& paths) { return context_.Server().Delete(paths[0]); });
}

bool TFileInfo::SyncMoveFile(std::string_view newFileName) {
    const std::string target(newFileName);
    return sync_.ChangeCommand(
        [&]() REQUIRES(gTreeLock) {
            return std::vector<std::string>{FFullName, target};
        },
        [&](const auto& paths) { return context_.Server().Move(paths[0], paths[1]); });
}

bool TFileInfo::SyncSetAttr(std::optional<std::uint32_t> mode,
                            std::optional<wire::FileTime> mtime) {
    return sync_.ChangeCommand(OwnPath(), [&](const auto& paths) {
        return context_.Server().SetAttr(paths[0], mode, mtime);
    });
}

bool TFileInfo::SyncMakeDirectory() {
    return sync_.ChangeCommand(
        OwnPath(), [&](const auto& paths) { return context_.Server().MkDir(paths[0]); });
}

}  // namespace zavu
