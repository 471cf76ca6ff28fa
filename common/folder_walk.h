// Walks a folder tree below an open folder at any depth without following
// a link and without one open descriptor per level: only the deepest
// levels stay open, and a level above them is found again through ".."
// (checked to be the same folder) when the walk climbs back to it. A tree
// that changes meanwhile is walked as far as it can still be found.
//
// Thread-safety: stateless; one walk per call.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>

namespace zavu {

enum class WalkStep { kNext, kDescend };

// Called for each entry (not "." and "..") of an open folder `dirFd`, with
// its lstat. kDescend on a folder walks into it after this folder's
// entries; the visitor may remove the entry it is given.
using WalkVisitor = std::function<WalkStep(int dirFd, const char* name, const struct stat& st)>;

// Walks everything below `rootFd`; stops early when `stop` becomes true.
void WalkFolder(int rootFd, const WalkVisitor& visit, const std::atomic<bool>* stop = nullptr);

// Removes `name` of the folder `dirFd` with everything below it; never
// follows a link. Holds a descriptor per level: for trees of a bounded
// depth, such as the server's own copies.
void RemoveTree(int dirFd, const std::string& name);

}  // namespace zavu
