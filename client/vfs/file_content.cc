// TFileInfo: the cache file, reading and writing the content, and the
// server commands.
#include <fcntl.h>

#include <cerrno>

#include "client/vfs/file_info.h"
#include "client/vfs/last_error.h"

namespace zavu {

bool TFileInfo::CreateCacheStream() {
    if (FCache) return true;
    auto path = context_.CacheDir() / (std::to_string(FHandle) + ".cache");
    auto stream = FileStream::Open(path.string(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!stream) {
        SetLastError(ErrnoToLastError(errno));
        return false;
    }
    FCache = std::move(stream);
    return true;
}

bool TFileInfo::EnsureContent(bool forWrite) {
    if (FContent == Content::kServer || (FContent == Content::kDropped && !forWrite)) {
        if (!CreateCacheStream()) return false;
        if (!SyncGetFile()) {
            SetLastError(ERROR_UNEXP_NET_ERR);
            return false;
        }
        return true;
    }
    // Local content (or emptied content about to be written): the cache
    // file holds it, at the node's size.
    bool fresh = !FCache;
    if (!CreateCacheStream()) return false;
    if (FContent == Content::kDropped) {
        FContent = Content::kLocal;
        FSize = 0;
        fresh = true;
    }
    if (fresh && !FCache->SetSize(FSize)) {
        SetLastError(ErrnoToLastError(errno));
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
    if (!FCache->Seek(offset)) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    ssize_t count = FCache->Read(buffer, bufferLength);
    if (count < 0) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    readLength = static_cast<std::uint32_t>(count);
    if (count == 0) SetLastError(ERROR_HANDLE_EOF);
    return count > 0;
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
    if (!FCache->Seek(offset) || !FCache->Write(buffer, bufferLength)) {
        SetLastError(ErrnoToLastError(errno));
        FCache->SetSize(FSize);  // take back a partial extension
        return false;
    }
    writeLength = bufferLength;
    FModified = true;
    const std::int64_t end = offset + bufferLength;
    if (end > FSize) FSize = end;
    return true;
}

bool TFileInfo::SetSize(std::int64_t value) {
    if (value < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (value == 0) return ClearFileData();
    // Cutting or growing a file keeps the server's bytes below the new end.
    if (FContent != Content::kLocal || FCache) {
        if (!EnsureContent(true)) return false;
        if (!FCache->SetSize(value)) {
            SetLastError(ErrnoToLastError(errno));
            return false;
        }
    }
    FSize = value;
    return true;
}

bool TFileInfo::ClearFileData() {
    if (FCache && !FCache->SetSize(0)) {
        SetLastError(ErrnoToLastError(errno));
        return false;
    }
    FSize = 0;
    if (FContent == Content::kServer) FContent = Content::kDropped;
    return true;
}

bool TFileInfo::UploadIfModified() {
    if (!FModified || IsUploadExcluded(FFileName)) return true;
    if (!EnsureContent(true) || !SyncPutFile()) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return false;
    }
    FModified = false;
    return true;
}

// ---- Server commands ----

bool TFileInfo::SyncList(std::vector<char>& buffer) {
    return context_.Settings().MakeClient().DoCommand("LIST " + FFullName + "\\*", buffer);
}

bool TFileInfo::SyncGetFile() {
    if (FContent == Content::kLocal || !FCache) return false;
    TZavuClient client = context_.Settings().MakeClient();
    if (!client.GetFile(*FCache, FFullName)) {
        // Keep nothing of a broken transfer: the content stays on the
        // server and the next read asks again.
        FCache->SetSize(0);
        return false;
    }
    FContent = Content::kLocal;
    FSize = FCache->Size();
    return true;
}

bool TFileInfo::SyncPutFile() {
    if (!FCache) return false;
    return context_.Settings().MakeClient().PutFile(*FCache, FFullName);
}

bool TFileInfo::SyncDeleteFile() {
    return context_.Settings().MakeClient().DoCommand("DELETE " + FFullName);
}

bool TFileInfo::SyncMoveFile(std::string_view newFileName) {
    return context_.Settings().MakeClient().DoCommand("MOVE " + FFullName + "|" +
                                                      std::string(newFileName));
}

bool TFileInfo::SyncMakeDirectory() {
    return context_.Settings().MakeClient().DoCommand("MKDIR " + FFullName);
}

}  // namespace zavu
