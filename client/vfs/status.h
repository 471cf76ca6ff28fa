// The file tree's errors: Windows error codes, as the Windows-style calls
// (ZavuCalls) report them, carried as values. A tree call returns a Status
// (or, for a node it finds, takes a Status* to learn why it found none);
// Drive turns one into the errno FUSE answers (ToErrno). A failure of the
// cache's own file system keeps its errno on the way (ErrnoStatus), so
// that a program hears EROFS, EFBIG, EMFILE or ENOSPC as the system said
// it, not a stand-in.
#pragma once

#include <cstdint>

namespace zavu {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;  // an archive refuses changes
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_READ_FAULT = 30;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr std::uint32_t ERROR_UNEXP_NET_ERR = 59;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr std::uint32_t ERROR_DIRECTORY = 267;  // a path step is a file
inline constexpr std::uint32_t ERROR_DIRECTORY_NOT_SUPPORTED =
    336;                                                          // a folder where a file is needed
inline constexpr std::uint32_t ERROR_DISK_QUOTA_EXCEEDED = 1295;  // the server refused an upload

// Codes with this bit carry an errno in their low 16 bits. Windows leaves
// the bit to applications, so no system code has it.
inline constexpr std::uint32_t kErrnoCodeBit = 0x20000000;

// errno of a failed local file operation (the cache) as a code that
// CodeToErrno turns back into the same errno; 0 (none told) is EIO.
std::uint32_t ErrnoToCode(int err);

// The negative errno that FUSE answers for a code. ERROR_SUCCESS and
// ERROR_HANDLE_EOF give 0: a read at the end is answered with 0 bytes.
int CodeToErrno(std::uint32_t code);

// ERROR_SUCCESS or the code of a failure. Tested as a bool it says whether
// the call succeeded; it is made from a code, never from a bool, so that a
// `return false` left from a bool result does not compile as success.
class [[nodiscard]] Status {
  public:
    constexpr Status() = default;
    constexpr Status(std::uint32_t code) : code_(code) {}  // NOLINT: codes are statuses
    Status(bool) = delete;

    constexpr bool ok() const { return code_ == ERROR_SUCCESS; }
    constexpr explicit operator bool() const { return ok(); }
    constexpr std::uint32_t code() const { return code_; }
    friend constexpr bool operator==(Status a, Status b) { return a.code_ == b.code_; }

  private:
    std::uint32_t code_ = ERROR_SUCCESS;
};

// A failure of the cache's file system with its errno.
inline Status ErrnoStatus(int err) { return ErrnoToCode(err); }
// The negative errno of a status (0 for success).
inline int ToErrno(Status status) { return CodeToErrno(status.code()); }

}  // namespace zavu
