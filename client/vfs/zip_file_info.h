// TZipFileInfo: the nodes of an archive shown as a folder. The archive's
// child lists and all entries inside it are of this class, so that every
// changing operation inside an archive is refused (status
// ERROR_WRITE_PROTECT, which the mount reports as a read-only file system)
// and nothing inside is ever sent to or asked of the server. Reading an
// entry extracts it once into its own cache file.
//
// Thread-safety: as TFileInfo (under the tree lock); the archive reader
// shared by the nodes serialises its own use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "client/vfs/file_info.h"
#include "client/vfs/zip_archive.h"
#include "common/codepage.h"

namespace zavu {

class TZipFileInfo : public TFileInfo {
  public:
    // An entry node from a find record.
    TZipFileInfo(VfsContext& context, const wire::FindData& info, std::string_view parentPathName);
    // A child list of an archive folder.
    TZipFileInfo(VfsContext& context, std::string fullName, std::shared_ptr<ZipArchive> zipFile);

    const std::shared_ptr<ZipArchive>& ZipFile() const REQUIRES(gTreeLock) { return FZipFile; }
    std::int32_t ZipIndex() const REQUIRES(gTreeLock) { return FZipIndex; }

    // Appends a new entry of this class; a file named "*.zip" is an
    // archive inside the archive, shown as a folder without entries.
    TZipFileInfo* CreateNewZipFileInfo(std::string_view aFileName, std::string_view parentPath,
                                       bool aIsDir) REQUIRES(gTreeLock);
    // Adds the archive entry `aZipIndex`, named by its path below this child
    // list with "\" between components, making the folders on its way.
    void ExecuteZipFileOne(std::int32_t aZipIndex, std::string_view aName,
                           const std::shared_ptr<ZipArchive>& aZipFile) REQUIRES(gTreeLock);

    // A folder inside an archive is never listed: one without entries has
    // an empty child list.
    TFileInfo* GetChild(Status* why = nullptr) REQUIRES(gTreeLock) override;
    TFileInfo* CreateNewFileInfo(std::string_view fileName, std::string_view parentPath, bool isDir)
        REQUIRES(gTreeLock) override;
    // Opens existing entries only; creating or emptying one is refused.
    TFileInfo* CreateOpenFileInfo(std::string_view fileName, std::uint32_t dwCreationDisposition,
                                  Status& why) REQUIRES(gTreeLock) override;
    Status FileCanMove() REQUIRES(gTreeLock) override;
    bool FollowsServer() const REQUIRES(gTreeLock) override { return false; }
    bool InnerArchive() const REQUIRES(gTreeLock) override { return innerArchive_; }
    Status Write(const void* buffer, std::uint32_t bufferLength, std::uint32_t& writeLength,
                 std::int64_t offset) REQUIRES(gTreeLock) override;
    Status SetSize(std::int64_t value) REQUIRES(gTreeLock) override;
    Status CreateDirectoryW(std::string_view fileName) REQUIRES(gTreeLock) override;
    Status DeleteFile(std::string_view fileName) REQUIRES(gTreeLock) override;

    // Extracts the entry into its cache; a damaged entry fails every time.
    Status SyncGetFile() REQUIRES(gTreeLock) override;
    Status SyncList(std::vector<char>& buffer) REQUIRES(gTreeLock) override;
    Status SyncPutFile() REQUIRES(gTreeLock) override;
    Status SyncDeleteFile() REQUIRES(gTreeLock) override;
    Status SyncMoveFile(std::string_view newFileName) REQUIRES(gTreeLock) override;
    Status SyncMakeDirectory() REQUIRES(gTreeLock) override;

  private:
    std::shared_ptr<ZipArchive> FZipFile GUARDED_BY(gTreeLock);  // shared by the archive's nodes
    std::int32_t FZipIndex GUARDED_BY(gTreeLock) = -1;
    bool innerArchive_ GUARDED_BY(gTreeLock) = false;  // a file entry the ".zip" rule made a folder
    bool damaged_ GUARDED_BY(gTreeLock) = false;       // extraction failed its checks
};

// The top child list of the archive in `file` (the archive node's cache
// file), with the whole subtree built in one pass over the archive's
// directory. Entry names without the UTF-8 mark are read in `codePage`.
// A file that is no archive gives an empty list; a damaged one the
// entries before the damage.
std::unique_ptr<TZipFileInfo> OpenArchiveFolder(VfsContext& context, std::string fullName,
                                                const std::filesystem::path& file,
                                                const CodePage& codePage) REQUIRES(gTreeLock);

}  // namespace zavu
