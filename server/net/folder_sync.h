// Group commit of folder syncs. An upload may report "stored" only once its
// new name is on disk, which takes an fsync of the folder; many small
// uploads into one folder at once would each pay a whole sync. Here a caller
// whose rename is done asks for a sync: when one is running, it waits for
// the next one, which a single waiter runs for every caller that came
// meanwhile. A caller returns true only after a sync that began after its
// request has finished without error, so the promise is never weakened; a
// lone upload waits for nobody.
//
// Thread-safe: one lock guards the table of folders; no sync runs under it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace zavu {

class FolderSync {
  public:
    // How a folder is synced: fsync of a descriptor of it, 0 on success.
    using SyncFn = std::function<int(int folderFd)>;

    explicit FolderSync(SyncFn sync = {});
    FolderSync(const FolderSync&) = delete;
    FolderSync& operator=(const FolderSync&) = delete;

    // The process's instance, used by every upload.
    static FolderSync& Shared();

    // Makes everything done to the folder before the call durable. `folderFd`
    // must be readable (not O_PATH). False when the sync failed.
    bool Sync(int folderFd);

  private:
    struct Folder {
        std::uint64_t requested = 0;  // requests so far
        std::uint64_t durable = 0;    // requests covered by a finished sync
        std::uint64_t failed = 0;     // requests covered by a failed sync
        bool running = false;
        int users = 0;                    // callers inside Sync for it
        std::condition_variable changed;  // a sync of it ended
    };
    using Key = std::pair<dev_t, ino_t>;

    const SyncFn sync_;
    std::mutex mutex_;
    std::map<Key, Folder> folders_;  // guarded by mutex_
};

}  // namespace zavu
