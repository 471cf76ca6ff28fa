// What every node of the trees of one file system shares: the cache folder,
// the server, the tree lock, the node-handle counter, the index from node
// handle to node and the nodes taken out of the tree but still pinned.
//
// Thread-safety: ConnectionSettings is safe from any thread. VfsContext's
// handle counter is atomic; what its tree lock guards, in the context and
// in the nodes, says GUARDED_BY(gTreeLock), and the calls made with it held
// say REQUIRES(gTreeLock).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/vfs/cache_budget.h"
#include "client/vfs/tree_lock.h"
#include "common/codepage.h"
#include "common/mutex.h"

namespace zavu {

class FileServer;
class TFileInfo;

// Server address, port, time-out and code page of the class the student
// chose; the login window may change them while the drives run.
class ConnectionSettings {
  public:
    struct Values {
        std::string host = "127.0.0.1";
        int port = 18783;  // the server's port
        int timeOutMs = 12000;
        int codePage = CodePage::kDefault;
    };

    ConnectionSettings() = default;
    explicit ConnectionSettings(Values values) : values_(std::move(values)) {}

    Values Get() const EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return values_;
    }
    void Set(Values values) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        values_ = std::move(values);
    }

  private:
    mutable Mutex mutex_;
    Values values_ GUARDED_BY(mutex_);
};

// What the tree's lock guards, with the one condition variable on which
// operations wait for another thread's transfer of a node to end.
class VfsContext {
  public:
    // The server is the maker's: the tree reaches it only through the
    // interface. Throws std::invalid_argument without one. `cacheLimit`:
    // the bytes the cache files of both disks may hold; 0: no limit.
    VfsContext(std::filesystem::path cacheDir, std::shared_ptr<ConnectionSettings> settings,
               std::shared_ptr<FileServer> server, std::int64_t cacheLimit = 0);
    ~VfsContext();
    VfsContext(const VfsContext&) = delete;
    VfsContext& operator=(const VfsContext&) = delete;

    const std::filesystem::path& CacheDir() const { return cacheDir_; }
    // What the cache files of both disks hold and may hold.
    CacheBudget& Budget() REQUIRES(gTreeLock) { return budget_; }

    // Told when a node starts or stops holding changes the server has not
    // received (its cache file is then <handle>.cache), under the tree
    // lock: the session keeps a journal of them so that a later run can
    // rescue the edits of one that crashed. Set before the first node.
    using ModifiedObserver =
        std::function<void(std::uint32_t handle, const std::string& drivePath, bool modified)>;
    void SetModifiedObserver(ModifiedObserver observer) { modifiedObserver_ = std::move(observer); }
    void ModifiedChanged(const TFileInfo& node, bool modified) REQUIRES(gTreeLock);
    const ConnectionSettings& Settings() const { return *settings_; }
    FileServer& Server() const { return *server_; }

    // The tree lock (TFileSystem's FileInfoListLock). Not re-entrant.
    Mutex& TreeLock() RETURN_CAPABILITY(gTreeLock) { return treeLock_; }
    // Runs a server call with the tree lock released; the caller holds it
    // and has pinned the nodes it uses after the call. Relocks after.
    bool Unlocked(const std::function<bool()>& call) REQUIRES(gTreeLock);
    // How often this thread released the lock so far: a walk that saw the
    // number change may hold stale pointers and walks again.
    static std::uint64_t ReleasesOfThisThread();
    // Waits, the lock released meanwhile, until a node's transfer ends.
    void AwaitTransferEnd() REQUIRES(gTreeLock);
    void TransferEnded() { transferEnded_.NotifyAll(); }

    // Server commands under way, by the drive paths they touch. Two
    // commands on one path, or on a folder and a path below it, must not
    // run at once (two reads excepted): each travels on its own
    // connection, and MKDIR, MOVE and DELETE end without an answer, so the
    // server could take them in another order than the tree did, or
    // refuse an upload because another one holds the file.
    class Command;
    bool Clashes(const std::vector<std::string>& paths, bool reads) const REQUIRES(gTreeLock);

    // Node handles: 1001, 1002, ... never reused while this context lives
    // (one context per run, so cache file names stay unique in the run).
    std::uint32_t NextNodeHandle() { return ++nodeHandleCounter_; }

    // The live entry nodes by handle; nodes register and unregister themselves.
    void Register(std::uint32_t handle, TFileInfo* node) REQUIRES(gTreeLock) {
        handles_[handle] = node;
    }
    void Unregister(std::uint32_t handle, const TFileInfo* node) REQUIRES(gTreeLock) {
        auto it = handles_.find(handle);
        if (it != handles_.end() && it->second == node) handles_.erase(it);
    }
    TFileInfo* Lookup(std::uint32_t handle) const REQUIRES(gTreeLock) {
        auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : it->second;
    }
    const std::unordered_map<std::uint32_t, TFileInfo*>& Nodes() const REQUIRES(gTreeLock) {
        return handles_;
    }

    // A node taken out of the tree: freed now, or when its last pin goes
    // and its last handle closes.
    void Retire(std::unique_ptr<TFileInfo> node) REQUIRES(gTreeLock);
    // Frees a retired node that is neither pinned nor open any more.
    void Bury(TFileInfo* node) REQUIRES(gTreeLock);

  private:
    struct Running {
        // Folded to lower case: commands on names that differ only in letter
        // case wait for each other, which costs little and stays right
        // against a server whose file system folds names.
        std::vector<std::string> paths;
        bool reads = false;
    };

    // Constant after construction.
    const std::filesystem::path cacheDir_;
    const std::shared_ptr<ConnectionSettings> settings_;
    const std::shared_ptr<FileServer> server_;
    ModifiedObserver modifiedObserver_;  // set before the first node
    // Before the nodes it charges (retired_ below): they forget their
    // charge when they go.
    CacheBudget budget_ GUARDED_BY(gTreeLock);

    // Lock order: treeLock_, then ConnectionSettings' own lock (a leaf).
    // No server call runs while treeLock_ is held.
    Mutex treeLock_;
    CondVar transferEnded_;  // waited on with treeLock_

    std::atomic<std::uint32_t> nodeHandleCounter_{1000};
    std::unordered_map<std::uint32_t, TFileInfo*> handles_ GUARDED_BY(gTreeLock);
    // Out of the tree, still pinned.
    std::vector<std::unique_ptr<TFileInfo>> retired_ GUARDED_BY(gTreeLock);
    std::list<Running> running_ GUARDED_BY(gTreeLock);
};

// A server command counted as under way for as long as it lives; made and
// destroyed with the tree lock held.
class VfsContext::Command {
  public:
    Command(VfsContext& context, const std::vector<std::string>& paths, bool reads)
        REQUIRES(gTreeLock);
    ~Command() REQUIRES(gTreeLock);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

  private:
    VfsContext& context_;
    std::list<Running>::iterator entry_;
};

}  // namespace zavu
