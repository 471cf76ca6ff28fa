// Where an edit that could not reach the server is kept: a copy at
// <unsent>/<drive path>, private to the user (folders 0700, files 0600),
// never over an earlier copy ("a (1).txt" then). Used by the end of a run
// and by the rescue of a cache that a crashed run left behind.
//
// Thread-safety: stateless; two callers saving one path get two copies.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/byte_stream.h"

namespace zavu {

// Copies the whole content; the copy's path, or empty when it failed.
std::filesystem::path SaveUnsentCopy(const std::filesystem::path& unsentDir,
                                     std::string_view drivePath, ByteStream& content);

// Creates a folder and the missing ones above it with mode 0700 and makes
// an existing `dir` 0700; false when that cannot be done.
bool MakePrivateFolder(const std::filesystem::path& dir);

}  // namespace zavu
