#include "server/net/folder_sync.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zavu {

FolderSync::FolderSync(SyncFn sync)
    : sync_(sync ? std::move(sync) : SyncFn([](int fd) { return ::fsync(fd); })) {}

FolderSync& FolderSync::Shared() {
    static FolderSync shared;
    return shared;
}

bool FolderSync::Sync(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) return false;
    std::unique_lock lock(mutex_);
    auto it = folders_.try_emplace(Key{st.st_dev, st.st_ino}).first;
    Folder& folder = it->second;  // map nodes stay put
    ++folder.users;
    const std::uint64_t mine = ++folder.requested;
    bool ok = false;
    for (;;) {
        // A failure first: a later sync may not write again what it lost.
        if (folder.failed >= mine) break;
        if (folder.durable >= mine) {
            ok = true;
            break;
        }
        if (folder.running) {
            folder.changed.wait(lock);
            continue;
        }
        // This caller syncs for every request made so far.
        folder.running = true;
        const std::uint64_t covers = folder.requested;
        lock.unlock();
        int result = sync_(folderFd);
        lock.lock();
        folder.running = false;
        (result == 0 ? folder.durable : folder.failed) = covers;
        folder.changed.notify_all();
    }
    if (--folder.users == 0) folders_.erase(it);
    return ok;
}

}  // namespace zavu
