// Names of archive entries as the tree shows them: the stored bytes decoded
// to UTF-8, and the path below the archive folder that the tree builds
// from. Pure and stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/codepage.h"

namespace zavu {

// Names marked UTF-8 (general-purpose bit 11) must be valid UTF-8; other
// names are in the code page, or UTF-8 when the code page cannot read them
// (archivers that write UTF-8 without the mark). ASCII reads the same in
// every case. nullopt for a name that cannot be read.
std::optional<std::string> DecodeEntryName(std::string_view stored, bool utf8Flag,
                                           const CodePage& codePage);

// The entry's path below the archive folder with "\" between components:
// "/" becomes "\", and "." and ".." components are dropped, so no path
// leaves the folder. Empty components stay (a name beginning with "\"
// adds nothing). nullopt for a name with a drive prefix ("C:") and for one
// too long to reach through a mount.
std::optional<std::string> ArchivePath(std::string_view name);

}  // namespace zavu
