// The file-system driver on Linux is the kernel's FUSE module used through
// fusermount3; "installing the driver" means checking that both are there.
// The checks are replaceable so callers' first-start paths can be tested.
// Thread-safety: stateless.
#pragma once

#include <functional>
#include <string>

#include "platform/process.h"

namespace zavu::platform {

struct FuseChecks {
    std::function<bool()> deviceExists;  // /dev/fuse is a character device
    std::function<bool()> helperOnPath;  // fusermount3 can be found on PATH
};

// The checks against the real system.
FuseChecks SystemFuseChecks();

// True when FUSE mounts can be made: the device and the helper are present.
bool FuseAvailable(const FuseChecks& checks = SystemFuseChecks());

// The driver installation's Linux form: nothing is installed; returns whether
// FUSE is available. `infPath` and `owner` are accepted for the callers'
// sake and not used.
bool InstallInfDriver(const std::string& infPath, const void* owner,
                      const FuseChecks& checks = SystemFuseChecks());

// Loads the module with "modprobe fuse" when /dev/fuse is missing; every
// failure is ignored. Returns whether the device exists afterwards.
bool TryLoadFuseModule(const FuseChecks& checks = SystemFuseChecks(),
                       const CommandRunner& run = QuietCommandRunner());

}  // namespace zavu::platform
