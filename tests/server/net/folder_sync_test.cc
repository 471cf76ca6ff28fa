// Group commit of folder syncs with a fake sync that records what each sync
// made durable: no caller returns true before a sync that began after its
// request finished, and concurrent callers share syncs.
#include "server/net/folder_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/net/socket_io.h"
#include "support/temp_dir.h"

namespace zavu {
namespace {

// What the fake file system holds: changes made, and those a sync covered.
struct FakeDisk {
    std::mutex mutex;
    std::set<int> made, durable;
    int syncs = 0;
    int failAt = -1;  // this sync (0-based) fails
};

FolderSync::SyncFn SlowSync(FakeDisk& disk) {
    return [&disk](int) {
        std::set<int> covered;
        int number;
        {
            std::lock_guard lock(disk.mutex);
            covered = disk.made;
            number = disk.syncs++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (number == disk.failAt) return -1;
        std::lock_guard lock(disk.mutex);
        disk.durable.insert(covered.begin(), covered.end());
        return 0;
    };
}

TEST(FolderSyncTest, ConcurrentCallersShareSyncsAndReturnOnlyWhenDurable) {
    testing::TempDir dir;
    FakeDisk disk;
    FolderSync sync(SlowSync(disk));
    constexpr int kThreads = 16, kRounds = 20;
    std::atomic<int> early{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            net::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int r = 0; r < kRounds; ++r) {
                int change = t * kRounds + r;
                {
                    std::lock_guard lock(disk.mutex);
                    disk.made.insert(change);
                }
                if (!sync.Sync(fd.get())) ++failed;
                std::lock_guard lock(disk.mutex);
                if (!disk.durable.count(change)) ++early;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(early, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(disk.syncs, kThreads * kRounds / 2);  // shared, not one each
    EXPECT_GE(disk.syncs, kRounds);                 // each caller waits for its own
}

TEST(FolderSyncTest, AFailedSyncFailsEveryCallerItCovered) {
    testing::TempDir dir;
    FakeDisk disk;
    disk.failAt = 0;
    FolderSync sync(SlowSync(disk));
    net::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(sync.Sync(fd.get()));
    EXPECT_TRUE(sync.Sync(fd.get()));  // the next one is synced anew
    EXPECT_EQ(disk.syncs, 2);
    EXPECT_FALSE(sync.Sync(-1));  // not a folder it can name
}

}  // namespace
}  // namespace zavu
