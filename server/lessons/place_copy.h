// Puts a copy of a file or folder into a student's folder under a free name
// (NAME, "NAME (2)", ...), never overwriting: the copy is made under a
// hidden temporary name of this process (server/net/temp_names.h) that the
// server neither lists nor lets a student use, and that its start-up
// clean-up removes once this process is gone; then
// renamed into place only where no entry of that name exists at that
// moment. A student who sees it sees it whole; a failed copy leaves nothing.
//
// Thread-safety: stateless; the folders must stay open.
#pragma once

#include <string>

#include "server/lessons/tree_copy.h"

namespace zavu {

struct PlaceOutcome {
    std::string name;     // the name given, empty on failure
    CopyFailure failure;  // on failure: what failed and why
    bool ok() const { return !name.empty(); }
};

// Renames `from` of `dir` to `to` unless `to` exists: 0 or errno (EEXIST).
// Where the file system cannot promise that, checks first (a small window
// is left there).
int RenameNoReplace(int dir, const std::string& from, const std::string& to);

// Copies `name` of `fromDir` into `toDir` as the free form of `wanted`.
PlaceOutcome PlaceCopy(int fromDir, const std::string& name, int toDir, const std::string& wanted);

}  // namespace zavu
