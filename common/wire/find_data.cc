/*
 * Converts directory entries to and from fixed-size records, writing each number byte by byte so
 * the result does not depend on the host's byte order or struct padding. Names are UTF-8 in memory
 * and NUL-terminated UTF-16LE in the record. Encoding a listing skips an entry that does not fit,
 * while decoding gives up the whole listing at the first malformed record.
 */
#include "common/wire/find_data.h"

#include <cstring>

#include "common/text.h"
#include "common/wire/frames.h"

namespace zavu::wire {
namespace {

constexpr std::int64_t kEpochDifference = 11644473600;  // seconds 1601 -> 1970
// The numeric fields fill bytes 0 to 43, the name runs from 44 to 563, and the alternate name's 28
// bytes end at 592, which is kFindRecordSize.
constexpr std::size_t kNameOffset = 44;
constexpr std::size_t kNameBytes = 520;
constexpr std::size_t kAltNameOffset = 564;
constexpr std::size_t kAltNameBytes = 28;

void Put32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void Put64(char* p, std::uint64_t v) {
    Put32(p, static_cast<std::uint32_t>(v));
    Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t Get32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}
std::uint64_t Get64(const char* p) {
    return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

bool PutName(char* p, std::size_t bytes, std::string_view name) {
    auto units = Utf8ToUtf16(name);
    // The + 1 keeps room for the NUL: 259 units need 520 bytes and fit the name field, 260 need
    // 522 and do not. The alternate name's 28 bytes hold 13 units.
    if (!units || (units->size() + 1) * 2 > bytes) return false;
    std::memset(p, 0, bytes);
    for (std::size_t i = 0; i < units->size(); ++i) {
        p[2 * i] = static_cast<char>((*units)[i] & 0xFF);
        p[2 * i + 1] = static_cast<char>((*units)[i] >> 8);
    }
    return true;
}

std::optional<std::string> GetName(const char* p, std::size_t bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        auto unit = static_cast<char16_t>(static_cast<unsigned char>(p[i]) |
                                          static_cast<unsigned char>(p[i + 1]) << 8);
        // The name ends at the first NUL; whatever follows it in the field is ignored.
        if (unit == 0) return Utf16ToUtf8(units);
        units.push_back(unit);
    }
    return std::nullopt;  // no NUL inside the field
}

}  // namespace

FileTime UnixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    std::int64_t s = seconds + kEpochDifference;
    // Times before 1601 have no unsigned form and become 0. Unix time 0 becomes
    // 116444736000000000.
    if (s < 0) return 0;
    return static_cast<FileTime>(s) * 10000000u + nanoseconds / 100;
}

FileTime TimespecToFileTime(const struct timespec& ts) {
    return UnixToFileTime(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

struct timespec FileTimeToTimespec(FileTime ft) {
    struct timespec ts {};
    // Dividing before the epoch shift keeps the remainder non-negative, so tv_nsec stays within
    // 0..999999900 even for times before 1970.
    ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ft / 10000000u) - kEpochDifference);
    ts.tv_nsec = static_cast<long>(ft % 10000000u) * 100;
    return ts;
}

bool EncodeFindRecord(const FindData& d, char* out) {
    std::memset(out, 0, kFindRecordSize);
    Put32(out + 0, d.dwFileAttributes);
    Put64(out + 4, d.ftCreationTime);
    Put64(out + 12, d.ftLastAccessTime);
    Put64(out + 20, d.ftLastWriteTime);
    // The size goes high half first, unlike the times, so Put64 would swap the halves: 0x100000002
    // is stored as 1 at offset 28 and 2 at offset 32.
    Put32(out + 28, static_cast<std::uint32_t>(d.nFileSize >> 32));
    Put32(out + 32, static_cast<std::uint32_t>(d.nFileSize));
    Put32(out + 36, d.dwReserved0);
    Put32(out + 40, d.dwReserved1);
    return PutName(out + kNameOffset, kNameBytes, d.cFileName) &&
           PutName(out + kAltNameOffset, kAltNameBytes, d.cAlternateFileName);
}

// Reads kFindRecordSize bytes with no length check, so the caller must have that many.
std::optional<FindData> DecodeFindRecord(const char* in) {
    FindData d;
    d.dwFileAttributes = Get32(in + 0);
    d.ftCreationTime = Get64(in + 4);
    d.ftLastAccessTime = Get64(in + 12);
    d.ftLastWriteTime = Get64(in + 20);
    d.nFileSize = static_cast<std::uint64_t>(Get32(in + 28)) << 32 | Get32(in + 32);
    d.dwReserved0 = Get32(in + 36);
    d.dwReserved1 = Get32(in + 40);
    auto name = GetName(in + kNameOffset, kNameBytes);
    auto alt = GetName(in + kAltNameOffset, kAltNameBytes);
    if (!name || !alt) return std::nullopt;
    d.cFileName = std::move(*name);
    d.cAlternateFileName = std::move(*alt);
    return d;
}

std::string EncodeListing(const std::vector<FindData>& entries) {
    std::string frame(4 + entries.size() * kFindRecordSize, '\0');
    std::size_t used = 4;
    // used advances only on success, so the next entry overwrites a failed one's slot and the
    // resize below cuts off what is left over.
    for (const auto& e : entries)
        if (EncodeFindRecord(e, frame.data() + used)) used += kFindRecordSize;
    frame.resize(used);
    // Counts bytes, not entries: two records give 1184.
    auto count = EncodeListingCount(static_cast<std::uint32_t>(used - 4));
    std::memcpy(frame.data(), count.data(), 4);
    return frame;
}

std::optional<std::vector<FindData>> DecodeListingRecords(std::string_view records) {
    std::vector<FindData> entries;
    // 1200 bytes hold two records; the last 16 are not looked at.
    std::size_t n = records.size() / kFindRecordSize;
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto d = DecodeFindRecord(records.data() + i * kFindRecordSize);
        if (!d) return std::nullopt;
        entries.push_back(std::move(*d));
    }
    return entries;
}

}  // namespace zavu::wire
