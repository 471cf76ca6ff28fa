// Find records of the server's own files: statx data turned into the
// WIN32_FIND_DATAW fields that listings carry. Creation time is the birth
// time (write time where the file system has none); attributes are 0x10
// for a folder, 0x20 otherwise, +0x02 for a name that begins with "." and
// +0x01 when the owner cannot write. No short names. Stateless.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/wire/find_data.h"

namespace zavu {

wire::FindData MakeFindData(const struct statx& st, std::string name);

// statx of `name` in the folder `dirfd` (flags as for statx, e.g.
// AT_SYMLINK_NOFOLLOW or AT_EMPTY_PATH); nullopt on failure.
std::optional<struct statx> StatxAt(int dirfd, const char* name, int flags);

}  // namespace zavu
