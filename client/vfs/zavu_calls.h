// ZavuCalls: the Windows-style file calls of the drive library, with a
// file pointer per open handle, over the trees of a TFileSystem. No program
// of the client uses them (the drives go through Drive); the tree's tests
// and the tree benchmark drive the nodes through them. Failure is told the
// Windows way: a false or invalid result plus the thread's last error
// (GetLastError(), client/vfs/status.h).
//
// Thread-safety: as TFileSystem; its tree lock guards the file pointers.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/vfs/file_system.h"

namespace zavu {

// The thread's last error of the Windows-style calls.
void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();

// Move methods of ZavuSetFilePointerEx.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

struct ByHandleFileInformation {
    std::uint32_t dwFileAttributes = 0;
    wire::FileTime ftCreationTime = 0;
    wire::FileTime ftLastAccessTime = 0;
    wire::FileTime ftLastWriteTime = 0;
    std::uint32_t dwVolumeSerialNumber = 0;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    std::uint32_t nNumberOfLinks = 0;
    std::uint32_t nFileIndexHigh = 0;
    std::uint32_t nFileIndexLow = 0;
};

class ZavuCalls : public TFileSystem {
  public:
    using TFileSystem::TFileSystem;

    // Open handles (from 1001), or 0xFFFFFFFF. Access only decides whether
    // an OPEN_EXISTING may find the entry spelled otherwise (NameMatch): not
    // when it asks to write or delete. Share mode, security attributes,
    // flags and template are ignored.
    std::uint32_t ZavuCreateFileW(int RootIndex, std::string_view lpFileName,
                                  std::uint32_t dwDesiredAccess, std::uint32_t dwShareMode,
                                  void* lpSecurityAttributes, std::uint32_t dwCreationDisposition,
                                  std::uint32_t dwFlagsAndAttributes, void* hTemplateFile)
        EXCLUDES(gTreeLock);
    // Always true. Carries out a waiting move and sends a modified file;
    // leaves last error 0, or the error of a waiting move that failed.
    bool ZavuCloseHandle(int RootIndex, std::uint32_t Handle, bool DeleteOnClose)
        EXCLUDES(gTreeLock);
    // Reads at the handle's position, which does not advance. A read at or
    // past the end fails with ERROR_HANDLE_EOF.
    bool ZavuReadFile(int RootIndex, std::uint32_t hFile, void* Buffer,
                      std::uint32_t nNumberOfBytesToRead, std::uint32_t& lpNumberOfBytesRead)
        EXCLUDES(gTreeLock);
    bool ZavuWriteFile(int RootIndex, std::uint32_t hFile, const void* Buffer,
                       std::uint32_t nNumberOfBytesToWrite, std::uint32_t& lpNumberOfBytesWritten,
                       void* lpOverlapped) EXCLUDES(gTreeLock);
    bool ZavuSetFilePointerEx(int RootIndex, std::uint32_t hFile, std::int64_t liDistanceToMove,
                              std::int64_t* lpNewFilePointer, std::uint32_t dwMoveMethod)
        EXCLUDES(gTreeLock);
    // Cuts or extends the file at the handle's position.
    bool ZavuSetEndOfFile(int RootIndex, std::uint32_t hFile) EXCLUDES(gTreeLock);
    std::uint32_t ZavuGetFileSize(int RootIndex, std::uint32_t hFile, std::uint32_t* lpFileSizeHigh)
        EXCLUDES(gTreeLock);
    bool ZavuGetFileSizeEx(int RootIndex, std::uint32_t hFile, std::int64_t& fileSize)
        EXCLUDES(gTreeLock);
    bool ZavuGetFileInformationByHandle(int RootIndex, std::uint32_t hFile,
                                        ByHandleFileInformation& lpFileInformation)
        EXCLUDES(gTreeLock);
    bool ZavuFlushFileBuffers(int RootIndex, std::uint32_t hFile) EXCLUDES(gTreeLock);
    // 592-byte find records of the folder's entries matching the mask that
    // ends the path ("\docs\*"). True and nothing for a missing folder;
    // false (59) when the folder could not be listed.
    bool ZavuFindFiles(int RootIndex, std::string_view aFileName, std::vector<char>& Buf)
        EXCLUDES(gTreeLock);
    // The same, decoded.
    bool ZavuFindFiles(int RootIndex, std::string_view aFileName,
                       std::vector<wire::FindData>& entries) EXCLUDES(gTreeLock);
    std::uint32_t ZavuGetFileAttributesW(int RootIndex, std::string_view aFileName)
        EXCLUDES(gTreeLock);
    // The find record of the entry a path names ("\" included); false with
    // the last error when missing.
    bool ZavuGetFindData(int RootIndex, std::string_view aFileName, wire::FindData& data)
        EXCLUDES(gTreeLock);
    bool ZavuCreateDirectoryW(int RootIndex, std::string_view aFileName) EXCLUDES(gTreeLock);
    bool ZavuDeleteFile(int RootIndex, std::string_view FileName) EXCLUDES(gTreeLock);
    // Records a move on the handle's node; the next close carries it out.
    bool ZavuMoveFile(int RootIndex, std::uint32_t hFile, std::string_view Filename,
                      std::string_view NewFileName, bool ReplaceIfExisting) EXCLUDES(gTreeLock);

    // The handle's file pointer; 0 for a handle not made here.
    std::int64_t GetPosition(std::uint32_t hFile) const EXCLUDES(gTreeLock);

  private:
    std::int64_t Position(std::uint32_t hFile) const REQUIRES(gTreeLock);

    // The file pointer of each open handle made here.
    std::unordered_map<std::uint32_t, std::int64_t> positions_ GUARDED_BY(gTreeLock);
};

}  // namespace zavu
