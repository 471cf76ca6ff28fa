// Runs one folder pack on a worker thread so a window stays responsive.
// Progress and the end are reported through callbacks on the worker thread;
// a Qt window forwards them to its own thread.
// Thread-safety: Cancel() and Wait() may be called from any thread; Wait()
// from one thread at a time. The destructor cancels and waits.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "server/console/core/folder_packer.h"

namespace zavu {

class PackJob {
  public:
    using DoneFn = std::function<void(const PackResult&)>;

    // Starts packing `folder` at once.
    PackJob(std::filesystem::path folder, PackProgressFn progress, DoneFn done = {});
    ~PackJob();
    PackJob(const PackJob&) = delete;
    PackJob& operator=(const PackJob&) = delete;

    // Asks the pack to stop; it ends with PackResult::Status::kCancelled
    // unless it had already finished.
    void Cancel();

    // Blocks until the pack has ended and returns its result.
    PackResult Wait();

  private:
    // Set by the worker before it ends; read after joining it.
    PackResult result_;
    std::mutex joinMutex_;  // serialises joins of thread_
    std::jthread thread_;   // last: starts after the members above exist
};

}  // namespace zavu
