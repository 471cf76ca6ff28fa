// The window's mount step over the mount session that `zavuclient mount`
// uses too, and the start's clean-up of mounts a killed run left behind.
//
// Thread-safety: see MountedDisks; DetachStaleMounts from any one thread.
#pragma once

#include "client/console/core/mounted_disks.h"
#include "platform/environment.h"

namespace zavu {

MountStep SessionMountStep(const platform::EnvLookup& env);

// Detaches every dead mount of ours (ENOTCONN) in this user's mount table.
void DetachStaleMounts();

}  // namespace zavu
