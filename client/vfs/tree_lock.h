// gTreeLock: the name Clang's thread-safety analysis knows every tree lock
// by (VfsContext::TreeLock returns it). A node calls into its parent, its
// entries and its context, all of one tree, and the analysis could not see
// that the locks reached through each of them are one. It is never defined:
// only the annotations name it.
#pragma once

#include "common/thread_annotations.h"

namespace zavu {

class CAPABILITY("mutex") TreeLockName {};
extern TreeLockName gTreeLock;

}  // namespace zavu
