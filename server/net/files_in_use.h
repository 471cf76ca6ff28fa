// The server's table of files that a GET or PUT holds open. Linux has no
// share modes, so the table stands in for them: readers (GET) share a file,
// a writer (PUT) excludes every other GET and PUT of it. A file is keyed by
// its folder (device and inode) and its entry name, so it is known before
// it exists (a first PUT).
//
// Thread-safe: every operation takes the table's own lock.
#pragma once

#include <sys/types.h>

#include <compare>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zavu {

class FilesInUse {
  public:
    enum class Mode { kRead, kWrite };

    struct Key {
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;
        auto operator<=>(const Key&) const = default;
    };

    // Holds one use of a file for its lifetime.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& o) noexcept
            : table_(std::exchange(o.table_, nullptr)), key_(std::move(o.key_)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (table_) table_->Release(key_);
        }
        explicit operator bool() const { return table_ != nullptr; }

      private:
        friend class FilesInUse;
        Hold(FilesInUse* table, Key key) : table_(table), key_(std::move(key)) {}
        FilesInUse* table_ = nullptr;
        Key key_;
    };

    // An empty Hold when the file is in use in a conflicting way.
    Hold TryAcquire(Key key, Mode mode);
    // The entry `name` of the folder `dirfd`; an empty Hold also when the
    // folder cannot be examined.
    Hold TryAcquireAt(int dirfd, const std::string& name, Mode mode);
    bool InUse(const Key& key) const;

  private:
    void Release(const Key& key);

    mutable std::mutex mutex_;
    std::map<Key, int> uses_;  // guarded by mutex_; reader count, -1 for a writer
};

}  // namespace zavu
