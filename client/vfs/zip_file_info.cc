#include "client/vfs/zip_file_info.h"

#include <cerrno>
#include <limits>

#include "client/vfs/status.h"
#include "client/vfs/zip_entry_name.h"

namespace zavu {

TZipFileInfo::TZipFileInfo(VfsContext& context, const wire::FindData& info,
                           std::string_view parentPathName)
    : TFileInfo(context, info, parentPathName) {}

TZipFileInfo::TZipFileInfo(VfsContext& context, std::string fullName,
                           std::shared_ptr<ZipArchive> zipFile)
    : TFileInfo(context, std::move(fullName)), FZipFile(std::move(zipFile)) {}

TZipFileInfo* TZipFileInfo::CreateNewZipFileInfo(std::string_view aFileName,
                                                 std::string_view parentPath, bool aIsDir) {
    wire::FindData data;
    NewFindData(data, aFileName, aIsDir);
    // The find-record constructor turns "*.zip" into an unopened archive;
    // the size that ExecuteZipFileOne sets removes the marker again.
    return static_cast<TZipFileInfo*>(
        Add(std::make_unique<TZipFileInfo>(context_, data, parentPath)));
}

void TZipFileInfo::ExecuteZipFileOne(std::int32_t aZipIndex, std::string_view aName,
                                     const std::shared_ptr<ZipArchive>& aZipFile) {
    // A loop, not recursion: a hostile name may be thousands of levels deep.
    TZipFileInfo* list = this;
    while (true) {
        const auto separator = aName.find('\\');
        const std::string_view head = aName.substr(0, separator);
        if (head.empty()) return;
        if (separator == std::string_view::npos) {
            auto size = aZipFile->Size(static_cast<std::uint64_t>(aZipIndex));
            if (!size ||
                *size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return;  // no size a file can have
            }
            if (list->ThisFindFile(head) != nullptr) return;  // the first of a name stands
            TZipFileInfo* entry = list->CreateNewZipFileInfo(head, list->FFullName, false);
            entry->FZipIndex = aZipIndex;
            entry->FZipFile = aZipFile;
            entry->FSize = static_cast<std::int64_t>(*size);
            entry->innerArchive_ = entry->IsDir();
            return;
        }
        auto* folder = static_cast<TZipFileInfo*>(list->ThisFindFile(head));
        if (folder == nullptr) {
            folder = list->CreateNewZipFileInfo(head, list->FFullName, true);
            folder->FZipIndex = aZipIndex;
            folder->FZipFile = aZipFile;
            folder->SetChild(std::make_unique<TZipFileInfo>(context_, folder->FFullName, aZipFile));
        }
        // A file entry of that name (it has no child list) takes nothing below it.
        auto* child = static_cast<TZipFileInfo*>(folder->Child());
        aName = aName.substr(separator + 1);
        if (child == nullptr || aName.empty()) return;
        list = child;
    }
}

TFileInfo* TZipFileInfo::GetChild(Status* why) {
    if (FChild || !FIsDir) return TFileInfo::GetChild(why);
    return SetChild(std::make_unique<TZipFileInfo>(context_, FFullName, FZipFile));
}

TFileInfo* TZipFileInfo::CreateNewFileInfo(std::string_view fileName, std::string_view parentPath,
                                           bool isDir) {
    return CreateNewZipFileInfo(fileName, parentPath, isDir);
}

TFileInfo* TZipFileInfo::CreateOpenFileInfo(std::string_view fileName,
                                            std::uint32_t dwCreationDisposition, Status& why) {
    why = KnownDisposition(dwCreationDisposition);
    if (!why) return nullptr;
    TFileInfo* entry = ThisFindFile(fileName);
    if (entry != nullptr && entry->IsDir()) return entry;
    if (entry == nullptr) {
        // Opening a missing entry finds nothing; making one is a change.
        bool creates =
            dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING;
        why = creates ? ERROR_WRITE_PROTECT : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return OpenExisting(entry, dwCreationDisposition, why);
}

Status TZipFileInfo::FileCanMove() { return ERROR_WRITE_PROTECT; }

Status TZipFileInfo::Write(const void*, std::uint32_t, std::uint32_t&, std::int64_t) {
    return ERROR_WRITE_PROTECT;
}

// Emptying an entry too would show it empty while the archive keeps it.
Status TZipFileInfo::SetSize(std::int64_t) { return ERROR_WRITE_PROTECT; }

Status TZipFileInfo::CreateDirectoryW(std::string_view fileName) {
    return ThisFindFile(fileName) != nullptr ? ERROR_ALREADY_EXISTS : ERROR_WRITE_PROTECT;
}

Status TZipFileInfo::DeleteFile(std::string_view fileName) {
    return ThisFindFile(fileName) != nullptr ? ERROR_WRITE_PROTECT : ERROR_FILE_NOT_FOUND;
}

Status TZipFileInfo::SyncGetFile() {
    if (damaged_ || cache_.Stream() == nullptr || !FZipFile || FZipIndex < 0 || FSize < 0) {
        return ERROR_READ_FAULT;
    }
    // Extracting a large entry takes a while: like a fetch, it runs with the
    // tree lock released and makes only readers of this entry wait.
    NodePin pin(this);
    const std::shared_ptr<ZipArchive> archive = FZipFile;
    const auto index = static_cast<std::uint64_t>(FZipIndex);
    const auto size = static_cast<std::uint64_t>(FSize);
    ByteStream& cache = *cache_.Stream();
    auto result = ZipArchive::Extracted::kOk;
    int err = 0;
    // The extraction's own result tells what failed.
    (void)sync_.Transfer(Busy::kFetch, [&] {
        result = archive->Extract(index, size, cache);
        err = errno;
        return result == ZipArchive::Extracted::kOk;
    });
    if (result == ZipArchive::Extracted::kOk) {
        cache_.SetLocation(ContentCache::Where::kLocal);
        FSize = cache.Size();
        return ERROR_SUCCESS;
    }
    cache_.Resize(0);  // keep no part of it
    if (result == ZipArchive::Extracted::kDamaged) {
        damaged_ = true;
        return ERROR_READ_FAULT;
    }
    return ErrnoStatus(err);  // the cache; a later read tries again
}

// An archive's nodes have nothing on the server.
Status TZipFileInfo::SyncList(std::vector<char>&) { return ERROR_WRITE_PROTECT; }
Status TZipFileInfo::SyncPutFile() { return ERROR_WRITE_PROTECT; }
Status TZipFileInfo::SyncDeleteFile() { return ERROR_WRITE_PROTECT; }
Status TZipFileInfo::SyncMoveFile(std::string_view) { return ERROR_WRITE_PROTECT; }
Status TZipFileInfo::SyncMakeDirectory() { return ERROR_WRITE_PROTECT; }

std::unique_ptr<TZipFileInfo> OpenArchiveFolder(VfsContext& context, std::string fullName,
                                                const std::filesystem::path& file,
                                                const CodePage& codePage) {
    std::shared_ptr<ZipArchive> archive = ZipArchive::Open(file.string());
    auto top = std::make_unique<TZipFileInfo>(context, std::move(fullName), archive);
    if (!archive) return top;
    const std::uint64_t count = archive->Count();
    const auto last = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    for (std::uint64_t i = 0; i < count && i <= last; ++i) {
        auto stored = archive->Name(i);
        if (!stored) continue;
        auto name = DecodeEntryName(stored->bytes, stored->utf8, codePage);
        auto path = name ? ArchivePath(*name) : std::nullopt;
        if (path) top->ExecuteZipFileOne(static_cast<std::int32_t>(i), *path, archive);
    }
    return top;
}

}  // namespace zavu
