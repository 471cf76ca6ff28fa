/*
 * Passes the jthread's stop token into PackFolder and publishes the outcome through result_.
 */
#include "server/console/core/pack_job.h"

#include <utility>

namespace zavu {

PackJob::PackJob(std::filesystem::path folder, PackProgressFn progress, DoneFn done)
    : thread_([this, folder = std::move(folder), progress = std::move(progress),
               done = std::move(done)](std::stop_token stop) {
          // Stored before done runs, so the callback gets the final result. Neither callback may
          // call Wait(): the worker cannot join itself.
          result_ = PackFolder(folder, progress, stop);
          if (done) done(result_);
      }) {}

PackJob::~PackJob() {
    Cancel();
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

void PackJob::Cancel() { thread_.request_stop(); }

PackResult PackJob::Wait() {
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
    return result_;
}

}  // namespace zavu
