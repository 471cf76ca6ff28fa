/*
 * Opens paths below one base folder and lets the kernel enforce that they stay there. The
 * constructor opens the base; Open and OpenParent both go through OpenPrefix, so the resolve rules
 * and the retry sit in one place. A base that failed to open surfaces as ENOENT on each later
 * open.
 */
#include "server/net/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zavu {

Area::Area(const PathParts& folder, Links links)
    : fd_(::open(JoinAbsolute(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), links_(links) {}

net::UniqueFd Area::OpenPrefix(const PathParts& rel, std::size_t count, int flags,
                               mode_t mode) const {
    if (!fd_) {
        errno = ENOENT;
        return net::UniqueFd();
    }
    struct open_how how {};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a mode given without a creating flag.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    if (links_ == Links::kNever) how.resolve |= RESOLVE_NO_SYMLINKS;
    std::string path = JoinRelative(rel, count);
    // EAGAIN: the kernel saw a concurrent rename and asks for a retry.
    for (int attempt = 0; attempt < 16; ++attempt) {
        long fd = ::syscall(SYS_openat2, fd_.get(), path.c_str(), &how, sizeof how);
        if (fd >= 0) return net::UniqueFd(static_cast<int>(fd));
        if (errno != EINTR && errno != EAGAIN) break;
    }
    return net::UniqueFd();
}

net::UniqueFd Area::OpenParent(const PathParts& rel) const {
    if (rel.empty()) {
        errno = EINVAL;
        return net::UniqueFd();
    }
    // For "a/b" this opens "a"; a single component gives count 0, the area's own folder.
    return OpenPrefix(rel, rel.size() - 1, O_PATH | O_DIRECTORY);
}

}  // namespace zavu
