// Opening an archive whose directory libzip refuses (the file was cut off,
// the directory is damaged): the local headers are walked from the start of
// the file, and the entries whose data lies wholly in the file are shown to
// libzip behind a central directory made from those headers. The file
// itself is not changed.
#pragma once

#include <zip.h>

#include <string>

namespace zavu {

// A read-only archive of the entries found before the first damage;
// nullptr when the file starts with no complete entry. The archive owns
// its source; free it with zip_discard.
zip_t* OpenByLocalHeaders(const std::string& file);

}  // namespace zavu
