// A FUSE file system for tests that passes every call through to a backing
// folder and, like many network and FUSE file systems, has no O_TMPFILE.
// Mounted on construction, served by a thread of its own, unmounted by the
// destructor (also when a test fails).
#pragma once

#include <string>

#include "common/net/socket_io.h"
#include "tests/support/fuse_mount.h"

namespace zavu::test {

class PassthroughFs {
  public:
    // Throws std::runtime_error when the mount fails.
    PassthroughFs(const std::string& backing, const std::string& mountPoint);
    // Waits a moment for folders that are still open to be released.
    ~PassthroughFs();

  private:
    net::UniqueFd backing_;  // outlives the mount
    FuseMount mount_;
};

}  // namespace zavu::test
