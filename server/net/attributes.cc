/*
 * Parses and applies attribute requests on a student's own files, and builds the extended listing
 * reply and the disk space figures. A request line first passes ParseSetAttr, which checks text
 * only; SetAttributes then checks the path, takes a hold against uploads, opens the entry and
 * changes it. The order matters: the type check and both changes go through one descriptor, so a
 * rename in between cannot redirect them to another inode. The listing and space functions are
 * independent of that path.
 */
#include "server/net/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <charconv>
#include <cstring>

#include "common/wire/frames.h"
#include "server/net/beneath.h"
#include "server/net/upload.h"

namespace zavu {
namespace {

// The word after the last space; `rest` keeps what came before it.
std::optional<std::string_view> LastWord(std::string_view& rest) {
    // Without a space `rest` stays untouched, so the caller can tell a missing word from an empty
    // one.
    auto space = rest.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view word = rest.substr(space + 1);
    rest = rest.substr(0, space);
    return word;
}

template <typename T>
bool ParseNumber(std::string_view word, int base, std::size_t maxDigits, T& value) {
    if (word.empty() || word.size() > maxDigits) return false;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12; comparing
    // `end` refuses it. A value too large for T comes back in `ec`.
    return ec == std::errc() && end == word.data() + word.size();
}

// A magic link to an O_PATH descriptor: chmod and utimensat reach the
// very inode that was opened beneath the folder.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::optional<SetAttrRequest> ParseSetAttr(std::string_view param) {
    std::string_view rest = param;
    // Words are taken from the right because the path may hold spaces: "my file.txt 644 -" gives
    // "-", then "644", and leaves "my file.txt".
    auto mtimeWord = LastWord(rest);
    auto modeWord = mtimeWord ? LastWord(rest) : std::nullopt;
    if (!modeWord || rest.empty()) return std::nullopt;
    SetAttrRequest request;
    request.path = std::string(rest);
    if (*modeWord != "-") {
        unsigned mode = 0;
        // Digits only: from_chars would take a sign.
        if (modeWord->find_first_not_of("01234567") != std::string_view::npos ||
            !ParseNumber(*modeWord, 8, 4, mode) || mode > 0777)
            return std::nullopt;
        // At most four octal digits get here: "0644" passes, while "1000" is 512, above 0777
        // (511), and was refused.
        request.mode = static_cast<mode_t>(mode);
    }
    if (*mtimeWord != "-") {
        wire::FileTime mtime = 0;
        if (mtimeWord->find_first_not_of("0123456789") != std::string_view::npos ||
            !ParseNumber(*mtimeWord, 10, 20, mtime))
            return std::nullopt;
        request.mtime = mtime;
    }
    return request;
}

bool SetAttributes(const SetAttrRequest& request, const Access& access, FilesInUse& inUse) {
    auto rel = PathInside(request.path, access.ownRoot);
    // An empty `rel` is the own folder itself, whose attributes are not the student's to change.
    if (!rel || rel->empty()) return false;
    for (const auto& part : *rel)
        if (HasServerTempPrefix(part)) return false;
    Area area(*SplitWindowsPath(access.ownRoot), Links::kNever);
    auto parent = area.OpenParent(*rel);
    if (!parent) return false;
    // An upload in progress would put its own file in place of this one.
    auto hold = inUse.TryAcquireAt(parent.get(), rel->back(), FilesInUse::Mode::kRead);
    if (!hold) return false;
    // O_PATH needs no read permission on the entry and does not stall on a FIFO; fstat then
    // rejects whatever is neither file nor folder.
    auto entry = area.Open(*rel, O_PATH);
    struct stat st {};
    if (!entry || ::fstat(entry.get(), &st) != 0) return false;
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) return false;
    const std::string path = FdPath(entry.get());
    if (request.mode) {
        // A requested mode of 0 thus becomes 0500 on a folder and 0400 on a file.
        mode_t kept = folder ? S_IRUSR | S_IXUSR : S_IRUSR;
        if (::chmod(path.c_str(), *request.mode | kept) != 0) return false;
    }
    if (request.mtime) {
        // UTIME_OMIT leaves the access time as it is. A failure here does not undo a mode set
        // above.
        struct timespec times[2] = {{0, UTIME_OMIT}, wire::FileTimeToTimespec(*request.mtime)};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
    }
    return true;
}

std::string ListXReply(const std::vector<ListedEntry>& entries) {
    std::vector<wire::FindData> records;
    records.reserve(entries.size());
    for (const auto& entry : entries) records.push_back(entry.data);
    std::string reply = wire::EncodeListing(records);
    // Counts bytes, not records: three entries give 12, followed by three modes of 4 bytes.
    auto count = wire::EncodeListingCount(static_cast<std::uint32_t>(4 * entries.size()));
    reply.append(count.begin(), count.end());
    for (const auto& entry : entries) {
        auto mode = wire::EncodeListingCount(entry.mode);  // little-endian, as the count
        reply.append(mode.begin(), mode.end());
    }
    return reply;
}

std::optional<DiskSpace> FolderSpace(std::string_view folder) {
    auto parts = SplitWindowsPath(folder);
    if (folder.empty() || !parts) return std::nullopt;
    Area area(*parts);
    struct statvfs vfs {};
    if (!area.ok() || ::fstatvfs(area.fd(), &vfs) != 0) return std::nullopt;
    // Both block counts are in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes. f_bavail
    // leaves out the blocks reserved for root.
    return DiskSpace{static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                     static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

}  // namespace zavu
