// The 592-byte find record (the WIN32_FIND_DATAW layout) that listings
// carry, FILETIME conversion, and the listing frame's record list.
// Pure: no sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::wire {

inline constexpr std::size_t kFindRecordSize = 592;
inline constexpr std::size_t kMaxNameUnits = 259;  // UTF-16 units before the NUL

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// 100 ns intervals since 1601-01-01 UTC.
using FileTime = std::uint64_t;

FileTime UnixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds);
FileTime TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(FileTime ft);

// One directory entry. Names are kept in UTF-8.
struct FindData {
    std::uint32_t dwFileAttributes = 0;
    FileTime ftCreationTime = 0;
    FileTime ftLastAccessTime = 0;
    FileTime ftLastWriteTime = 0;
    std::uint64_t nFileSize = 0;
    std::uint32_t dwReserved0 = 0;
    std::uint32_t dwReserved1 = 0;
    std::string cFileName;
    std::string cAlternateFileName;

    bool IsDirectory() const { return (dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool operator==(const FindData&) const = default;
};

// Writes the record into `out` (kFindRecordSize bytes). False when a name is
// not valid UTF-8 or too long for the record.
bool EncodeFindRecord(const FindData& data, char* out);
// nullopt when a name lacks its NUL or is not valid UTF-16.
std::optional<FindData> DecodeFindRecord(const char* record);

// A whole LIST reply: little-endian byte count, then the records.
// Entries that cannot be encoded are left out.
std::string EncodeListing(const std::vector<FindData>& entries);
// The records of a listing frame (the C bytes after the count): the first
// floor(C / 592) records, any remainder ignored. nullopt when a record is
// malformed.
std::optional<std::vector<FindData>> DecodeListingRecords(std::string_view records);

}  // namespace zavu::wire
