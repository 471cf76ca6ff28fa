/*
 * Runs pack jobs on real temporary folders and checks three ways a job can end: left to finish,
 * cancelled midway, and destroyed without a wait. A job starts working as soon as it is
 * constructed, reports through its callbacks, and hands its result to Wait. The callbacks capture
 * test locals by reference, so those locals are declared before the job and outlive it.
 */
#include "server/console/core/pack_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(PackJobTest, PacksOnWorkerThreadAndReportsEnd) {
    TempDir dir;
    WriteFile(dir.path() / "F" / "a.txt", "a");
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> progressOnWorker{true};
    std::atomic<int> doneCalls{0};
    PackJob job(
        dir.path() / "F",
        [&](const PackProgress&) {
            if (std::this_thread::get_id() == caller) progressOnWorker = false;
        },
        [&](const PackResult& r) {
            EXPECT_TRUE(r.ok());
            ++doneCalls;
        });
    PackResult result = job.Wait();
    EXPECT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.archive, dir.path() / "F.zip");
    EXPECT_TRUE(fs::exists(dir.path() / "F.zip"));
    EXPECT_TRUE(progressOnWorker);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(job.Wait().ok());  // a second wait returns the same result
}

TEST(PackJobTest, CancelStopsRunningPackAndLeavesNothing) {
    TempDir dir;
    for (int i = 0; i < 20; ++i) {
        // Twenty files of 1 MiB (1 << 20 bytes) leave plenty to pack after the first progress
        // report.
        WriteFile(dir.path() / "F" / ("f" + std::to_string(i)), std::string(1 << 20, 'x'));
    }
    // The first report holds the worker until the cancel has been issued.
    std::promise<void> started, cancelIssued;
    std::shared_future<void> issued = cancelIssued.get_future().share();
    // A promise throws when set twice, so only the first progress report may take part in the
    // handshake.
    std::once_flag once;
    PackJob job(dir.path() / "F", [&](const PackProgress&) {
        std::call_once(once, [&] {
            started.set_value();
            issued.wait();
        });
    });
    started.get_future().wait();
    job.Cancel();
    cancelIssued.set_value();
    EXPECT_EQ(job.Wait().status, PackResult::Status::kCancelled);
    // Neither F.zip nor a partial archive under another name may remain beside the source folder.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename(), "F");
    }
}

TEST(PackJobTest, DestroyingRunningJobCancelsAndWaits) {
    TempDir dir;
    for (int i = 0; i < 20; ++i) {
        WriteFile(dir.path() / "F" / ("f" + std::to_string(i)), std::string(1 << 20, 'x'));
    }
    std::atomic<int> doneCalls{0};
    {
        // No progress callback is given, and the closing brace destroys the job straight away.
        PackJob job(dir.path() / "F", {}, [&](const PackResult&) { ++doneCalls; });
    }
    EXPECT_EQ(doneCalls, 1);  // the worker had ended before the destructor returned
}

}  // namespace
}  // namespace zavu
