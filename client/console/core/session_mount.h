// The mount step over the mount session, for the window and `zavuclient
// mount` alike.
//
// Thread-safety: see MountedDisks.
#pragma once

#include "client/console/core/mounted_disks.h"
#include "platform/environment.h"

namespace zavu {

MountStep SessionMountStep(const platform::EnvLookup& env);

}  // namespace zavu
