/*
 * Keeps a copy of a file before a change, works out the limits for uploads and versions, and
 * records refusals by address. Keep and Drop both derive the versions folder from the current
 * settings and the place of the change, then go through the one cached VersionStore. The mutex
 * covers the options, that cached store, the sweep time and the refusals. It is not recursive, and
 * StoreFor, LimitsOf and SweepDue take it themselves, so they must be called without it.
 */
#include "server/versions/safety_net.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "common/folder_walk.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;

// Whether `inner` is `outer` or lies below it (both absolute, normalised).
bool Within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing "/"
        // Whole components are compared, so "/srv/ab" is not within "/srv/a" although the text
        // begins alike.
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Links are resolved in the part of the path that exists, so a versions folder not made yet can
// still be compared. If that fails, the path is only tidied as text.
fs::path Normal(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return (ec ? path : real).lexically_normal();
}

}  // namespace

const char* RefusalWord(Refusal why) {
    switch (why) {
        case Refusal::kQuota:
            return "quota";
        case Refusal::kSpace:
            return "space";
        case Refusal::kNone:
            break;
    }
    return "none";
}

std::optional<FreeSpace> StatvfsFreeSpace(int fd) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return std::nullopt;
    // Both counts are in units of f_frsize. The casts come before the multiplication so that it is
    // done in 64 bits.
    return FreeSpace{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                     static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

// Floating point keeps the products from overflowing. With a total of 1000 and 10 percent, 99 free
// is below the reserve and 100 is not. Unknown space counts as not below.
bool BelowReserve(const std::optional<FreeSpace>& space, int percent) {
    return space && space->total > 0 &&
           static_cast<long double>(space->free) * 100 <
               static_cast<long double>(space->total) * percent;
}

std::int64_t SpareAbove(const std::optional<FreeSpace>& space, int percent) {
    // Half the maximum still leaves a caller room to add a size to it without overflow.
    if (!space || space->total == 0) return INT64_MAX / 2;
    const long double spare = (static_cast<long double>(space->free) * 100 -
                               static_cast<long double>(space->total) * percent) /
                              100;
    // Rounding down keeps the sign in step with BelowReserve: a total of 1001, 100 free and 10
    // percent give -0.1, which becomes -1, where truncation would give 0.
    return static_cast<std::int64_t>(std::floor(spare));
}

std::int64_t FolderUsage(int folderFd, const std::function<bool(const char*)>& skip) {
    std::int64_t total = 0;
    // Lengths are summed, not blocks in use, so a sparse file counts in full and a file with two
    // hard links below the folder counts twice. The folders' own sizes are left out.
    WalkFolder(folderFd, [&](int, const char* name, const struct stat& st) {
        if (skip && skip(name)) return WalkStep::kNext;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            total += st.st_size;  // a link counts its text
        return WalkStep::kDescend;
    });
    return total;
}

std::int64_t FolderUsage(const std::string& folder) {
    net::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened counts as 0, the same as an empty one.
    return fd ? FolderUsage(fd.get()) : 0;
}

std::optional<std::string> VersionsFolder(const std::string& configured,
                                          const std::string& studentRoot,
                                          const std::vector<std::string>& forbidden) {
    if (studentRoot.empty()) return std::nullopt;
    fs::path root = Normal(studentRoot);
    // Joining with an absolute path yields that path alone. For the root "/srv/students", "kept"
    // gives "/srv/kept", while "/backup/v" stays as it is.
    fs::path folder = configured.empty() ? root.parent_path() / "versions"
                                         : root.parent_path() / fs::path(configured);
    folder = Normal(folder);
    // Neither inside a reachable folder nor around one: a class and a
    // student named like the folders below could lead into it.
    if (Within(folder, root) || Within(root, folder)) return std::nullopt;
    for (const auto& other : forbidden) {
        // An empty path has no components, so Within would take any folder to lie below it.
        if (other.empty()) continue;
        fs::path reachable = Normal(other);
        if (Within(folder, reachable) || Within(reachable, folder)) return std::nullopt;
    }
    return folder.string();
}

void SafetyNet::SetOptions(Options options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    // The cached store was built with the old clock and link function; the next StoreFor builds
    // one with the new options.
    versions_.reset();
}

std::shared_ptr<VersionStore> SafetyNet::StoreFor(const std::string& folder) {
    std::lock_guard lock(mutex_);
    // Only one store is cached. When the folder changes it is replaced, and calls still using the
    // old one keep it alive through their shared_ptr.
    if (!versions_ || versions_->Root() != folder)
        versions_ = std::make_shared<VersionStore>(folder, options_.clock, options_.link);
    return versions_;
}

std::optional<std::string> SafetyNet::FolderFor(const ChangePlace& place,
                                                const std::string& configured) {
    return VersionsFolder(configured, place.studentRoot, {place.publicPath});
}

std::optional<SafetyNet::UploadLimits> SafetyNet::LimitsFor(const Owner& owner) {
    // Loaded once, so the pointer that was checked is the one used below.
    TZavuDiskDb* store = store_.load();
    if (!store) return std::nullopt;
    UploadLimits limits;
    {
        // The lock covers only the copy of the reader; the settings and the quota are read after
        // it is released.
        std::lock_guard lock(mutex_);
        limits.freeSpace = options_.freeSpace;
    }
    if (!limits.freeSpace) limits.freeSpace = StatvfsFreeSpace;
    limits.reservePercent = store->Safety().freeSpacePercent;
    limits.quota = store->QuotaOf(owner.group, owner.name);
    return limits;
}

std::string SafetyNet::Keep(const ChangePlace& place, const std::string& path, int folderFd,
                            const std::string& name, VersionOp op) {
    TZavuDiskDb* store = store_.load();
    if (!store) return {};
    try {
        // One reading of the settings serves the folder and the limits, so both belong to the same
        // state.
        const auto settings = store->Safety();
        auto folder = FolderFor(place, settings.versionsPath);
        if (!folder) return {};
        auto versions = StoreFor(*folder);
        // No timer runs the sweep: the first Keep after it falls due prunes every owner before it
        // keeps its own file.
        if (SweepDue())
            versions->PruneAll(
                [&](const Owner& owner) { return LimitsOf(*store, settings, owner); });
        return versions->Keep(place.owner, path, folderFd, name, op,
                              LimitsOf(*store, settings, place.owner));
    } catch (const std::exception&) {
        return {};  // the change goes on without its version
    }
}

KeepLimits SafetyNet::LimitsOf(TZavuDiskDb& store, const TZavuDiskDb::SafetySettings& settings,
                               const Owner& owner) {
    FreeSpaceReader reader;
    {
        std::lock_guard lock(mutex_);
        reader = options_.freeSpace;
    }
    KeepLimits limits;
    limits.days = settings.keepDays;
    // The budget is the configured one if set, else the student's quota, else the default.
    limits.budget =
        settings.keepBudget
            ? *settings.keepBudget
            : store.QuotaOf(owner.group, owner.name).value_or(TZavuDiskDb::kDefaultKeepBudget);
    limits.thinning = settings.keepThinning;
    // The reader and the percentage are captured by value because the function outlives this call.
    // Space is measured when the store asks, on the descriptor it passes.
    limits.spare = [reader, percent = settings.freeSpacePercent](int fd) {
        return SpareAbove(reader ? reader(fd) : StatvfsFreeSpace(fd), percent);
    };
    return limits;
}

bool SafetyNet::SweepDue() {
    std::lock_guard lock(mutex_);
    const std::int64_t now = (options_.clock ? options_.clock : SystemClock())->UnixTime();
    // A clock set back makes the sweep due at once instead of holding it off until the old time is
    // reached. After a sweep at 7200, 10799 is too early and 10800 is due.
    if (now >= lastSweep_ && now - lastSweep_ < 3600) return false;
    // Noted under the same lock as the test and before the pruning starts, so of several
    // simultaneous calls only one sweeps.
    lastSweep_ = now;
    return true;
}

void SafetyNet::Drop(const ChangePlace& place, const std::string& id) {
    TZavuDiskDb* store = store_.load();
    // Keep returns an empty id when it kept nothing, so its result can be passed here unchecked.
    if (id.empty() || !store) return;
    try {
        if (auto folder = FolderFor(place, store->Safety().versionsPath))
            StoreFor(*folder)->Drop(place.owner, id);
    } catch (const std::exception&) {
        // The version stays, as a spare copy.
    }
}

void SafetyNet::NoteRefusal(const std::string& peer, Refusal why) {
    std::lock_guard lock(mutex_);
    // Erasing instead of storing kNone limits the map to addresses whose last change was refused;
    // LastRefusal reads a missing entry as kNone.
    if (why == Refusal::kNone)
        refusals_.erase(peer);
    else
        refusals_[peer] = why;
}

Refusal SafetyNet::LastRefusal(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    auto it = refusals_.find(peer);
    return it == refusals_.end() ? Refusal::kNone : it->second;
}

}  // namespace zavu
