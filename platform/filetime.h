// The current time as a Windows FILETIME (100 ns units since 1601-01-01
// UTC), with which the file tree stamps opened and changed nodes.
// Thread-safety: may be called from any thread.
#pragma once

#include "common/wire/find_data.h"

namespace zavu::platform {

// False when the clock could not be read; `fileTime` is then unchanged.
bool GetNowFileTime(wire::FileTime& fileTime);

}  // namespace zavu::platform
