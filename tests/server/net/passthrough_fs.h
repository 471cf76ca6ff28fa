// A FUSE file system for tests that passes every call through to a backing
// folder and, like many network and FUSE file systems, has no O_TMPFILE.
// Mounted on construction, served by a thread of its own, unmounted by the
// destructor (also when a test fails).
#pragma once

#include <memory>
#include <string>
#include <thread>

struct fuse;

namespace zavu::test {

class PassthroughFs {
  public:
    // Throws std::runtime_error when the mount fails.
    PassthroughFs(const std::string& backing, const std::string& mountPoint);
    ~PassthroughFs();
    PassthroughFs(const PassthroughFs&) = delete;
    PassthroughFs& operator=(const PassthroughFs&) = delete;

  private:
    int backingFd_ = -1;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace zavu::test
