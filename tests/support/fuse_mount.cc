// Creates and mounts a libfuse handle before a second thread starts serving it; the destructor
// ends the loop, unmounts, joins the thread and destroys the handle.
#define FUSE_USE_VERSION 31
#include "tests/support/fuse_mount.h"

#include <fuse3/fuse.h>

#include <stdexcept>

namespace zavu::test {

FuseMount::FuseMount(const char* name, const fuse_operations& ops, void* privateData,
                     const std::string& mountPoint) {
    std::string program = name;
    char* argv[] = {program.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse_ = fuse_new(&args, &ops, sizeof ops, privateData);
    fuse_opt_free_args(&args);  // parsing made them a copy of ours
    if (!fuse_ || fuse_mount(fuse_, mountPoint.c_str()) != 0) {
        if (fuse_) fuse_destroy(fuse_);
        throw std::runtime_error("cannot mount on " + mountPoint);
    }
    loop_ = std::thread([this] { fuse_loop_mt(fuse_, 0); });
}

FuseMount::~FuseMount() {
    // Unmounting ends the loop.
    fuse_exit(fuse_);
    fuse_unmount(fuse_);
    loop_.join();
    // The loop uses the handle until it has returned, so this comes after the join.
    fuse_destroy(fuse_);
}

}  // namespace zavu::test
