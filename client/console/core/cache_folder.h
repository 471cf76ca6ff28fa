// The cache folder of one run: private to the user (0700), held with a lock
// so that one run at a time uses it, emptied when the run ends, and a
// journal of the cache files that hold edits the server has not received.
//
// A crashed run leaves no tree behind, so the journal is how the next one
// knows which cache files are edits, and under which drive path: each
// change of a node's "modified" mark appends one line ("M handle path" or
// "D handle", the path hex-encoded, since a name may hold any byte). The
// lines are written with O_APPEND at the moment the mark changes, so they
// survive a crash of the process (the kernel keeps what was written); a
// torn last line is ignored. Taking the folder rescues every edit the
// journal names into the unsent folder and empties the cache only when all
// of them were saved.
//
// Thread-safety: Note may be called from any thread (the tree calls it
// under its lock); the rest from the owner's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zavu {

class CacheFolder {
  public:
    // Creates or takes the folder, rescues and empties what an earlier run
    // left. Null with `error` set when the folder cannot be made or another
    // run holds it. `rescued`: the copies saved into the unsent folder.
    static std::unique_ptr<CacheFolder> Take(const std::filesystem::path& cacheDir,
                                             const std::filesystem::path& unsentDir,
                                             std::vector<std::filesystem::path>& rescued,
                                             std::string& error);
    ~CacheFolder();  // releases the lock; the content stays
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    // Records that the cache file of `handle` starts (true) or stops
    // holding an edit of `drivePath`.
    void Note(std::uint32_t handle, const std::string& drivePath, bool modified);
    // Removes every file of the cache: the end of a run, after the uploads
    // and the unsent copies.
    void Empty();

    const std::filesystem::path& Dir() const { return dir_; }

  private:
    CacheFolder(std::filesystem::path dir, int lock);
    bool Rescue(const std::filesystem::path& unsentDir,
                std::vector<std::filesystem::path>& rescued);
    void OpenJournal();

    // Constant after construction.
    const std::filesystem::path dir_;
    const int lock_;  // flock on the folder, for the life of the object

    std::mutex mutex_;
    int journal_ = -1;  // guarded by mutex_
};

}  // namespace zavu
