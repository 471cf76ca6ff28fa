/*
 * StatxAt fetches an entry's metadata, and MakeFindData turns such metadata plus a name into a
 * listing record without touching the disk itself.
 */
#include "server/net/find_records.h"

#include <fcntl.h>

namespace zavu {
namespace {

struct timespec ToTimespec(const struct statx_timestamp& t) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
}

}  // namespace

wire::FindData MakeFindData(const struct statx& st, std::string name) {
    wire::FindData d;
    bool folder = S_ISDIR(st.stx_mode);
    d.dwFileAttributes = folder ? wire::FILE_ATTRIBUTE_DIRECTORY : wire::FILE_ATTRIBUTE_ARCHIVE;
    if (!name.empty() && name.front() == '.') d.dwFileAttributes |= wire::FILE_ATTRIBUTE_HIDDEN;
    if ((st.stx_mode & S_IWUSR) == 0) d.dwFileAttributes |= wire::FILE_ATTRIBUTE_READONLY;
    // The kernel sets STATX_BTIME in the mask only when it filled in a birth time; unchecked, a
    // missing one would read as zero, 1970.
    const auto& created = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    d.ftCreationTime = wire::TimespecToFileTime(ToTimespec(created));
    d.ftLastAccessTime = wire::TimespecToFileTime(ToTimespec(st.stx_atime));
    d.ftLastWriteTime = wire::TimespecToFileTime(ToTimespec(st.stx_mtime));
    d.nFileSize = folder ? 0 : st.stx_size;
    // Moved last, because the hidden test above still reads the name.
    d.cFileName = std::move(name);
    return d;
}

std::optional<struct statx> StatxAt(int dirfd, const char* name, int flags) {
    struct statx st {};
    // Asking for STATX_BTIME is no guarantee: the call also succeeds without it.
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return std::nullopt;
    return st;
}

}  // namespace zavu
