// What the server does around a student's changes so that nothing is lost
// and the disk does not fill: it keeps versions of replaced and removed
// files, gives the limits an upload is held to (the student's quota, the
// disk's reserve), and remembers per address why the last change was
// refused (LASTERR).
//
// Thread-safe: any number of calls at once. SetStore and SetOptions before
// the server starts; the settings are read from the store at every call,
// so a value stored by another process applies to the next upload.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"
#include "server/versions/version_store.h"

namespace zavu {

enum class Refusal { kNone, kQuota, kSpace };
// "none", "quota", "space": LASTERR's words.
const char* RefusalWord(Refusal why);

struct FreeSpace {
    std::uint64_t free = 0, total = 0;  // bytes; free as an unprivileged writer sees it
};
using FreeSpaceReader = std::function<std::optional<FreeSpace>(int fd)>;
std::optional<FreeSpace> StatvfsFreeSpace(int fd);
// Whether `space` keeps less free than `percent` of its total.
bool BelowReserve(const std::optional<FreeSpace>& space, int percent);
// Bytes that may still be used before `space` keeps less free than
// `percent` of its total (negative: below it already); unbounded when the
// file system does not tell.
std::int64_t SpareAbove(const std::optional<FreeSpace>& space, int percent);

// Bytes of the regular files below a folder at every depth (links not
// followed; entries for which `skip` is true left out, with what they hold).
std::int64_t FolderUsage(int folderFd, const std::function<bool(const char*)>& skip = {});
std::int64_t FolderUsage(const std::string& folder);

// The versions folder for the settings: `configured` (empty: "versions"
// beside the student root), made absolute against the student root's
// parent. nullopt when it lies inside, is or holds the student root or one
// of the `forbidden` folders, or there is no student root.
std::optional<std::string> VersionsFolder(const std::string& configured,
                                          const std::string& studentRoot,
                                          const std::vector<std::string>& forbidden);

// Local folders of one command, as the request server has them.
struct ChangePlace {
    std::string studentRoot;  // the settings' RootPath
    std::string publicPath;   // the class resources
    Owner owner;              // the logged-in student
};

class SafetyNet {
  public:
    struct Options {
        std::shared_ptr<const Clock> clock;  // SystemClock() when empty
        VersionStore::LinkFn link;           // linkat when empty
        FreeSpaceReader freeSpace;           // statvfs when empty
    };

    SafetyNet() = default;
    void SetStore(TZavuDiskDb* store) { store_.store(store); }
    void SetOptions(Options options);

    // What an upload of `owner` is held to while its bytes arrive, read
    // at its start (server/net/quota.h applies it): nullopt without a
    // store, when nothing is limited.
    struct UploadLimits {
        std::optional<std::int64_t> quota;  // the student's; none without
        int reservePercent = 0;             // Config FreeSpacePercent
        FreeSpaceReader freeSpace;          // never empty
    };
    std::optional<UploadLimits> LimitsFor(const Owner& owner);
    // Keeps the regular file `name` of `folderFd` before it is replaced or
    // removed; `path` in the student's folder. The id, "" when not kept
    // (no store, no versions folder, not a regular file).
    std::string Keep(const ChangePlace& place, const std::string& path, int folderFd,
                     const std::string& name, VersionOp op);
    void Drop(const ChangePlace& place, const std::string& id);
    // The one store of a versions folder, whose index every command shares.
    std::shared_ptr<VersionStore> StoreFor(const std::string& folder);

    // Why the address's last change was refused; a new change clears it.
    void NoteRefusal(const std::string& peer, Refusal why);
    Refusal LastRefusal(const std::string& peer) const;

  private:
    // The limits of the owner's versions for the settings.
    KeepLimits LimitsOf(TZavuDiskDb& store, const TZavuDiskDb::SafetySettings& settings,
                        const Owner& owner);
    static std::optional<std::string> FolderFor(const ChangePlace& place,
                                                const std::string& configured);
    // Whether an hour passed since every student's versions were pruned.
    bool SweepDue();

    std::atomic<TZavuDiskDb*> store_{nullptr};
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    Options options_;
    std::shared_ptr<VersionStore> versions_;  // for versions_->Root()
    std::int64_t lastSweep_ = 0;              // when every student was pruned
    std::map<std::string, Refusal> refusals_;
};

}  // namespace zavu
