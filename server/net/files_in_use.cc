/*
 * Counts uses per file in one map, where an entry exists only while a Hold does; the Hold's
 * destructor calls Release.
 */
#include "server/net/files_in_use.h"

#include <sys/stat.h>

namespace zavu {

FilesInUse::Hold FilesInUse::TryAcquire(Key key, Mode mode) {
    std::lock_guard lock(mutex_);
    auto [it, added] = uses_.try_emplace(key, 0);
    if (mode == Mode::kWrite) {
        // An entry already there, read or write, refuses the writer.
        if (!added) return Hold();
        it->second = -1;
    } else {
        if (it->second < 0) return Hold();
        ++it->second;
    }
    return Hold(this, std::move(key));
}

FilesInUse::Hold FilesInUse::TryAcquireAt(int dirfd, const std::string& name, Mode mode) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return Hold();
    return TryAcquire(Key{st.st_dev, st.st_ino, name}, mode);
}

bool FilesInUse::InUse(const Key& key) const {
    std::lock_guard lock(mutex_);
    return uses_.count(key) != 0;
}

void FilesInUse::Release(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = uses_.find(key);
    if (it == uses_.end()) return;
    // A count of 1 (last reader) or -1 (writer) drops the entry, so a writer can add it again.
    if (it->second > 1)
        --it->second;
    else
        uses_.erase(it);
}

}  // namespace zavu
