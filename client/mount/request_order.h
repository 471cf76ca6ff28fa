// Keeps a close ahead of the changes a program makes after it. The kernel
// queues a file's RELEASE when its last descriptor closes, before the
// program's next call, often an unlink or rename of that file (lock files:
// close, then unlink). Two workers may still run the two in either order,
// and the tree refuses to take away an entry that is open (EBUSY). A
// change therefore waits for the releases that were received before it.
//
// Thread-safety: every member may be called from any worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace zavu {

class RequestOrder {
  public:
    enum class Kind { kRelease, kChange, kOther };

    // The kind of a request by its FUSE opcode.
    static Kind KindOf(std::uint32_t opcode);

    // Numbers a request just received. Called in the order of receipt:
    // the caller receives and calls this under one lock.
    std::uint64_t Received(Kind kind);
    // A change waits until every release numbered before it has finished.
    void AwaitEarlierReleases(std::uint64_t number);
    // A release has finished.
    void Finished(std::uint64_t number);

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t next_ = 0;             // guarded by mutex_
    std::set<std::uint64_t> releasing_;  // guarded by mutex_: received, not finished
};

}  // namespace zavu
