// FuseMount: a test's own libfuse file system, mounted on construction and
// served by a thread of its own; the destructor unmounts it, also when a
// test fails. The operations find `privateData` in
// fuse_get_context()->private_data.
#pragma once

#include <string>
#include <thread>

struct fuse;
struct fuse_operations;

namespace zavu::test {

class FuseMount {
  public:
    // `name` is the file system's name in the mount table. Throws
    // std::runtime_error when the mount fails.
    FuseMount(const char* name, const fuse_operations& ops, void* privateData,
              const std::string& mountPoint);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

  private:
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace zavu::test
