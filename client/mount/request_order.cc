/*
 * Numbers requests as they arrive and holds back removals and renames until the closes received
 * before them are done. Each release number stays in a set from Received to Finished, which wakes
 * the waiters.
 */
#include "client/mount/request_order.h"

#include <linux/fuse.h>

namespace zavu {

RequestOrder::Kind RequestOrder::KindOf(std::uint32_t opcode) {
    switch (opcode) {
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
            return Kind::kRelease;
        case FUSE_UNLINK:
        case FUSE_RMDIR:
        case FUSE_RENAME:
        case FUSE_RENAME2:
            return Kind::kChange;
        default:
            return Kind::kOther;
    }
}

std::uint64_t RequestOrder::Received(Kind kind) {
    std::lock_guard lock(mutex_);
    const std::uint64_t number = ++next_;
    if (kind == Kind::kRelease) releasing_.insert(number);
    return number;
}

void RequestOrder::AwaitEarlierReleases(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    // The set is sorted, so its first number is the oldest pending release. With 3 and 7 pending,
    // change 5 waits for 3 but not for 7.
    released_.wait(lock, [&] { return releasing_.empty() || *releasing_.begin() > number; });
}

void RequestOrder::Finished(std::uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        releasing_.erase(number);
    }
    released_.notify_all();
}

}  // namespace zavu
