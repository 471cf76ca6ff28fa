/*
 * Decides whether FUSE mounts can be made by asking two replaceable yes-or-no checks, and can try
 * to load the kernel module when the device is missing.
 */
#include "platform/fuse_driver.h"

#include <sys/stat.h>

namespace zavu::platform {

FuseChecks SystemFuseChecks() {
    return {
        .deviceExists =
            [] {
                struct stat st {};
                return stat("/dev/fuse", &st) == 0 && S_ISCHR(st.st_mode);
            },
        .helperOnPath = [] { return FindOnPath("fusermount3", ProcessEnvironment()).has_value(); },
    };
}

bool FuseAvailable(const FuseChecks& checks) {
    return checks.deviceExists() && checks.helperOnPath();
}

bool InstallInfDriver(const std::string& /*infPath*/, const void* /*owner*/,
                      const FuseChecks& checks) {
    return FuseAvailable(checks);
}

bool TryLoadFuseModule(const FuseChecks& checks, const CommandRunner& run) {
    if (checks.deviceExists()) return true;
    if (run) run({"modprobe", "fuse"});
    // The device is checked again because the command's result is not read; what counts is the
    // device node.
    return checks.deviceExists();
}

}  // namespace zavu::platform
