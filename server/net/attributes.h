// The POSIX side of the student's files on our server: SETATTR (mode and
// modification time of an entry inside the student's own folder), the
// modes that LISTX adds to a listing, and the space figures of SPACE.
// Stateless apart from the table of files in use; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/find_data.h"
#include "server/net/file_commands.h"

namespace zavu {

// "path mode mtime": mode in octal or "-", mtime a FILETIME in decimal or
// "-". The path may hold spaces; the two last words never do.
struct SetAttrRequest {
    std::string path;
    std::optional<mode_t> mode;
    std::optional<wire::FileTime> mtime;
};
// nullopt for a line that is not of that form, or a mode beyond 0777 (no
// set-user-id, set-group-id or sticky bits on the teacher's machine).
std::optional<SetAttrRequest> ParseSetAttr(std::string_view param);

// Applies the request to a regular file or folder strictly inside the own
// folder. The owner keeps read (and search, for a folder) so the server can
// still serve, list and pack it. False when refused or failed, including a
// file that an upload holds now.
bool SetAttributes(const SetAttrRequest& request, const Access& access, FilesInUse& inUse);

// A LISTX reply: the listing frame of LIST, then a 4-byte little-endian
// byte count and one 4-byte little-endian mode per record, in order.
std::string ListXReply(const std::vector<ListedEntry>& entries);

// Bytes of a file system: its size and what an ordinary user may still
// write.
struct DiskSpace {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
// The file system holding a folder (Windows-form text); nullopt when the
// folder cannot be opened.
std::optional<DiskSpace> FolderSpace(std::string_view folder);

}  // namespace zavu
