/*
 * Supplies a mount step that throws std::runtime_error on every request, and a stale-mount
 * clean-up that does nothing.
 */
#include "client/console/app/session_mount.h"

#include <stdexcept>

namespace zavu {

MountStep SessionMountStep(const platform::EnvLookup& /*env*/) {
    return [](const MountRequest&) -> std::unique_ptr<MountedDisks> {
        throw std::runtime_error("The disks cannot be mounted by this build.");
    };
}

void DetachStaleMounts() {}

}  // namespace zavu
