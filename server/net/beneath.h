// Opening paths inside an allowed folder without leaving it: the folder is
// opened once, then every path below it is resolved by openat2 with
// RESOLVE_BENEATH, so a symbolic link (or a ".." inside one) that leads out
// of the folder fails with EXDEV, race-free against concurrent renames.
// Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include "common/net/socket_io.h"
#include "server/net/win_path.h"

namespace zavu {

// How paths below an area treat symbolic links on the way: the class
// resources are the teacher's and may hold links that stay inside; in a
// student's own folder a link is the student's text, never followed
// (ELOOP for any path through one or ending in one).
enum class Links { kFollowInside, kNever };

// An allowed folder opened for resolving (O_PATH). The folder itself may be
// reached through links: it is the teacher's setting.
class Area {
  public:
    // An empty UniqueFd inside when the folder cannot be opened.
    explicit Area(const PathParts& folder, Links links = Links::kFollowInside);

    bool ok() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    Links links() const { return links_; }

    // Opens the first `count` components of `rel` below the folder; -1
    // with errno set on failure (EXDEV for a path leading outside).
    net::UniqueFd OpenPrefix(const PathParts& rel, std::size_t count, int flags,
                             mode_t mode = 0) const;
    net::UniqueFd Open(const PathParts& rel, int flags, mode_t mode = 0) const {
        return OpenPrefix(rel, rel.size(), flags, mode);
    }
    // The parent folder of `rel` (which must not be empty), as O_PATH.
    net::UniqueFd OpenParent(const PathParts& rel) const;

  private:
    net::UniqueFd fd_;
    Links links_;
};

}  // namespace zavu
