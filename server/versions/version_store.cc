/*
 * Keeps old file contents as plain files in one folder per owner, mirrored by an in-memory index.
 * Keep, Drop and Prune share one sequence: open the owner's folder, fetch its Index, lock it, Sync
 * it with the folder, change both, then Restamp so that their own writes are not taken for a
 * foreign change. Page and Find stop after Sync and copy entries out. mutex_ covers just the
 * lookup of an Index, so file work for one owner does not block another. Ids begin with
 * fixed-width time and sequence, which lets map order stand for age in pruning and paging.
 */
#include "server/versions/version_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "server/db/folder_name.h"

namespace zavu {
namespace {

constexpr std::string_view kPathSuffix = ".path";
constexpr std::size_t kCopyBuffer = 256 * 1024;

// write may take fewer bytes than asked, so the loop moves on by what was taken. A result of 0
// counts as failure, since retrying it could spin forever. Size 0 succeeds without a write.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the bytes as stored, or an empty string when the file is missing, is a symlink or fails
// during reading. A part read before an error is thrown away, so a cut path never reaches the
// index.
std::string ReadSmall(int dirFd, const std::string& name) {
    net::UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string text;
    if (!fd) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// "000001700000000-00000000000000000042-put" -> time and operation.
bool ParseId(std::string_view id, Version& v) {
    // 12 digits, a dash, 20 digits and a dash make 34 characters, so the operation starts at index
    // 34 and the shortest possible id has 35.
    if (id.size() < 35 || id[12] != '-' || id[33] != '-') return false;
    for (std::size_t i = 0; i < 33; ++i)
        if (i != 12 && (id[i] < '0' || id[i] > '9')) return false;
    v.time = std::stoll(std::string(id.substr(0, 12)));
    v.op = std::string(id.substr(34));
    // The exact match also rejects the path files: theirs would read as "put.path" here, so Load
    // does not list them as versions.
    return v.op == "put" || v.op == "delete" || v.op == "move";
}

net::UniqueFd OpenOrMakeFolder(int dirFd, const std::string& name, bool make) {
    // The result is ignored because an existing folder is a normal case; the open below decides
    // whether there is a usable one.
    if (make) ::mkdirat(dirFd, name.c_str(), 0700);
    return net::UniqueFd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::string_view OpName(VersionOp op) {
    switch (op) {
        case VersionOp::kPut:
            return "put";
        case VersionOp::kDelete:
            return "delete";
        case VersionOp::kMove:
            return "move";
    }
    return "put";
}

// Example with now = 100000 and times 96430, 96470, 96475: all are under an hour old and in minute
// 1607. The first is kept, the second dropped, and the third kept because the newest is never
// tested.
std::vector<bool> ThinOut(const std::vector<std::int64_t>& times, std::int64_t now) {
    std::vector<bool> drop(times.size(), false);
    // Oldest to newest the slots only grow finer and later, so a version
    // whose slot is the last kept one's shares it with an older version.
    std::optional<std::pair<int, std::int64_t>> last;
    // The newest entry is left out of the loop. Writing the bound as i + 1 also keeps an empty
    // list from wrapping size() - 1.
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        const std::int64_t t = times[i], age = now - t;
        // The first number keeps the tiers apart, so an hour and a minute with equal quotients do
        // not match. Slots are cut from the epoch and not from now, so they do not shift between
        // runs. A time in the future has a negative age and falls in the minute tier.
        const std::pair<int, std::int64_t> slot = age < 3600    ? std::pair{0, t / 60}
                                                  : age < 86400 ? std::pair{1, t / 3600}
                                                                : std::pair{2, t / 86400};
        if (last == slot)
            drop[i] = true;
        else
            last = slot;
    }
    return drop;
}

bool CopyContent(int fromFd, int toFd) {
    if (::ioctl(toFd, FICLONE, fromFd) == 0) return true;
    off_t from = 0, to = 0;
    for (;;) {
        // The kernel advances both offsets and leaves the files' own positions alone. If a later
        // call fails, the manual loop therefore resumes exactly where this one stopped.
        ssize_t n = ::copy_file_range(fromFd, &from, toFd, &to, 1 << 30, 0);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
    }
    // No copy_file_range between these files: copy what is left by hand.
    auto buffer = std::make_unique<char[]>(kCopyBuffer);
    for (;;) {
        ssize_t n = ::pread(fromFd, buffer.get(), kCopyBuffer, from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        from += n;
        // A short write counts as failure; the caller then has to discard the partial target, as
        // Keep does through Remove.
        if (::pwrite(toFd, buffer.get(), static_cast<std::size_t>(n), to) != n) return false;
        to += n;
    }
}

// One student's versions as the folder holds them. Every change of the
// folder by this store goes through here under `mutex`; `stamp` tells a
// change made behind it (another process, a hand), after which the index
// is read again.
struct VersionStore::Index {
    std::mutex mutex;
    // False makes the next Sync read the folder again, whatever the stamp says.
    bool loaded = false;
    // The inode tells a folder that was replaced from the one that was indexed, even if their
    // times agree.
    ino_t folder = 0;
    // A folder's modification time moves when entries are added, removed or renamed, not when the
    // content of a file inside it is rewritten.
    timespec stamp{};
    // byId, byPath and total describe the same set of versions. Thin relies on it: byId.at throws
    // for an id that only byPath knows.
    std::map<std::string, Version> byId;  // oldest first
    std::map<std::string, std::set<std::string>> byPath;
    // Sum of the content sizes; the path files are not counted.
    std::int64_t total = 0;

    static bool Same(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
    // Call it under the lock after the last change to the folder. If the folder cannot be
    // examined, the index is marked unloaded instead of keeping an old stamp.
    void Restamp(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            loaded = false;
            return;
        }
        folder = st.st_ino;
        stamp = st.st_mtim;
    }
    void Sync(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && loaded && st.st_ino == folder && Same(st.st_mtim, stamp))
            return;
        Load(fd);
    }
    void Load(int fd) {
        byId.clear();
        byPath.clear();
        total = 0;
        loaded = true;
        // Stamped before the scan, so an entry added while scanning leaves the folder with a later
        // time than the stamp. It comes after loaded is set, because a failing Restamp has to
        // clear that flag again.
        Restamp(fd);
        // closedir closes the descriptor given to fdopendir, so the scan gets its own and fd stays
        // usable for the caller. Opening "." also gives it a separate read position, which dup
        // would not.
        int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
        if (!dir) {
            if (own >= 0) ::close(own);
            loaded = false;
            return;
        }
        while (struct dirent* e = ::readdir(dir)) {
            Version v;
            v.id = e->d_name;
            if (!ParseId(v.id, v)) continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            v.size = st.st_size;
            v.path = ReadSmall(fd, v.id + std::string(kPathSuffix));
            // Content without a readable, non-empty path stays out of the index, and so out of
            // total as well.
            if (!v.path.empty()) Add(std::move(v));
        }
        ::closedir(dir);
    }
    // Expects an id that is not indexed yet: emplace would ignore a duplicate after total had
    // already grown.
    void Add(Version v) {
        total += v.size;
        byPath[v.path].insert(v.id);
        // The key needs its own copy, since v is moved from in the same call that passes the key.
        std::string id = v.id;
        byId.emplace(std::move(id), std::move(v));
    }
    // Also works for an id that is not indexed: the files go and the maps stay as they are. Keep
    // uses this to clear up a half-made version.
    void Remove(int fd, const std::string& id) {
        ::unlinkat(fd, id.c_str(), 0);
        ::unlinkat(fd, (id + std::string(kPathSuffix)).c_str(), 0);
        auto it = byId.find(id);
        if (it == byId.end()) return;
        auto ids = byPath.find(it->second.path);
        if (ids != byPath.end() && ids->second.erase(id) && ids->second.empty()) byPath.erase(ids);
        total -= it->second.size;
        // Must stay last: the pruning loops pass byId.begin()->first, so id may be a reference to
        // the key destroyed here.
        byId.erase(it);
    }
    void Thin(int fd, const std::string& path, std::int64_t now) {
        auto ids = byPath.find(path);
        if (ids == byPath.end()) return;
        // A copy, because Remove erases from the set behind ids and drops the set itself once it
        // is empty.
        std::vector<std::string> order(ids->second.begin(), ids->second.end());
        std::vector<std::int64_t> times;
        for (const auto& id : order) times.push_back(byId.at(id).time);
        auto drop = ThinOut(times, now);
        for (std::size_t i = 0; i < order.size(); ++i)
            if (drop[i]) Remove(fd, order[i]);
    }
    // Expiry, thinning (of `onlyPath`, or of every file when nullptr) and
    // the budget, oldest out first.
    void Prune(int fd, const KeepLimits& limits, std::int64_t now, const std::string* onlyPath) {
        // Widened before multiplying, as 24856 days would already overflow a 32-bit int. With 14
        // days the limit is now - 1209600, and a version of exactly that age stays.
        const std::int64_t oldest = now - std::int64_t{limits.days} * 86400;
        while (!byId.empty() && byId.begin()->second.time < oldest) Remove(fd, byId.begin()->first);
        // Thinning runs before the budget, so the bytes it frees can save old versions from the
        // budget loop.
        if (limits.thinning) {
            if (onlyPath) {
                Thin(fd, *onlyPath, now);
            } else {
                // Thin can erase entries of byPath, which would break a loop running over the map
                // itself.
                std::vector<std::string> paths;
                for (const auto& entry : byPath) paths.push_back(entry.first);
                for (const auto& path : paths) Thin(fd, path, now);
            }
        }
        while (total > limits.budget && !byId.empty()) Remove(fd, byId.begin()->first);
    }
    // Whether `cost` bytes more keep the reserve, after the oldest versions
    // went for them; none goes when all of them would not be enough.
    bool MakeRoom(int fd, std::int64_t cost, const KeepLimits& limits) {
        if (!limits.spare) return true;
        std::int64_t spare = limits.spare(fd);
        if (spare >= cost) return true;
        // total is the most that removals could free. With spare -5, cost 0 and total 3, the sum
        // -2 is below 0, so it gives up with nothing removed.
        if (spare + total < cost) return false;
        while (spare < cost && !byId.empty()) {
            Remove(fd, byId.begin()->first);
            // Measured again each time, because removing a hard link frees no blocks while the
            // content has another link.
            spare = limits.spare(fd);
        }
        return spare >= cost;
    }
};

VersionStore::VersionStore(std::string root, std::shared_ptr<const Clock> clock, LinkFn link)
    : root_(std::move(root)),
      clock_(clock ? std::move(clock) : SystemClock()),
      link_(link ? std::move(link)
                 : LinkFn([](int fromDir, const char* from, int toDir, const char* to) {
                       return ::linkat(fromDir, from, toDir, to, 0);
                   })) {}

VersionStore::~VersionStore() = default;

net::UniqueFd VersionStore::OwnerFolder(const Owner& owner, bool make) const {
    if (!IsValidFolderName(owner.group) || !IsValidFolderName(owner.name)) return {};
    // Usually there already: made only when it is not.
    if (make) {
        // Recurses one level at most, since the inner call has make false.
        if (auto found = OwnerFolder(owner, false)) return found;
        std::error_code ignored;
        std::filesystem::create_directories(root_, ignored);
    }
    net::UniqueFd top(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return {};
    auto group = OpenOrMakeFolder(top.get(), owner.group, make);
    if (!group) return {};
    return OpenOrMakeFolder(group.get(), owner.name, make);
}

std::string VersionStore::NewId(VersionOp op) const {
    // The sequence orders the versions of one second; it never goes back.
    static std::atomic<std::uint64_t> last{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds since an arbitrary start serve as the wanted sequence; the wall clock goes in
    // front of it in the id.
    std::uint64_t want = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                         static_cast<std::uint64_t>(now.tv_nsec);
    std::uint64_t seq = last.load();
    // A failed exchange reloads seq, and the maximum is worked out afresh. With last = 500 and
    // want = 500, the stored value is 501.
    while (!last.compare_exchange_weak(seq, std::max(seq + 1, want))) {
    }
    // After success seq still holds the value before the exchange, so the stored one is computed
    // again.
    seq = std::max(seq + 1, want);
    char id[64];
    // Zero padding makes string order equal number order; 20 digits hold any 64-bit value.
    std::snprintf(id, sizeof id, "%012lld-%020llu-%s", static_cast<long long>(clock_->UnixTime()),
                  static_cast<unsigned long long>(seq), OpName(op).data());
    return id;
}

// Calls for one owner get the same Index, neither locked nor synced: the caller takes its mutex
// and then calls Sync before reading it.
std::shared_ptr<VersionStore::Index> VersionStore::IndexOf(const Owner& owner) const {
    std::lock_guard lock(mutex_);
    auto& index = indexes_[owner.group + "/" + owner.name];
    if (!index) index = std::make_shared<Index>();
    return index;
}

std::string VersionStore::Keep(const Owner& owner, const std::string& path, int dirFd,
                               const std::string& name, VersionOp op, const KeepLimits& limits) {
    struct stat st {};
    // An empty file holds nothing to lose; a program that saves by
    // creating the file first would leave one such version per save.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0 || st.st_size > limits.budget)
        return {};
    auto folder = OwnerFolder(owner, true);
    if (!folder) return {};
    auto index = IndexOf(owner);
    std::lock_guard lock(index->mutex);
    index->Sync(folder.get());
    const std::string id = NewId(op);
    // Tried before MakeRoom, because its outcome sets the cost. If room is then refused, the link
    // is removed again below.
    const bool linked = link_(dirFd, name.c_str(), folder.get(), id.c_str()) == 0;
    // A link holds the blocks that the change would free; a copy takes
    // new ones.
    bool kept = index->MakeRoom(folder.get(), linked ? 0 : st.st_size, limits);
    if (kept && !linked) {
        // Another file system (or no links there): a copy of its own.
        net::UniqueFd from(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        net::UniqueFd to(::openat(folder.get(), id.c_str(),
                                  O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        kept = from && to && CopyContent(from.get(), to.get());
    }
    // The path file comes after the content, so a scan does not list a version whose content is
    // still being copied.
    const std::string pathName = id + std::string(kPathSuffix);
    if (kept) {
        net::UniqueFd meta(::openat(folder.get(), pathName.c_str(),
                                    O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        kept = meta && WriteAll(meta.get(), path.data(), path.size());
    }
    if (kept) {
        const std::int64_t now = clock_->UnixTime();
        index->Add(Version{id, path, std::string(OpName(op)), now, st.st_size});
        index->Prune(folder.get(), limits, now, &path);
        // Pruning may take the new version too, for instance when the clock was set back and its
        // id sorts first. The caller must then not receive an id.
        kept = index->byId.count(id) != 0;
    } else {
        index->Remove(folder.get(), id);
    }
    index->Restamp(folder.get());
    return kept ? id : std::string();
}

void VersionStore::Drop(const Owner& owner, const std::string& id) {
    auto folder = OwnerFolder(owner, false);
    if (!folder || id.empty()) return;
    auto index = IndexOf(owner);
    std::lock_guard lock(index->mutex);
    index->Sync(folder.get());
    // Only a listed id: no other name reaches the folder.
    if (!index->byId.count(id)) return;
    index->Remove(folder.get(), id);
    index->Restamp(folder.get());
}

std::vector<Version> VersionStore::List(const Owner& owner) const {
    // The empty string sorts before every id, and SIZE_MAX lifts both limits.
    return Page(owner, "", SIZE_MAX, SIZE_MAX);
}

std::vector<Version> VersionStore::Page(const Owner& owner, const std::string& after,
                                        std::size_t most, std::size_t bytes) const {
    std::vector<Version> versions;
    auto folder = OwnerFolder(owner, false);
    if (!folder) return versions;
    auto index = IndexOf(owner);
    std::lock_guard lock(index->mutex);
    index->Sync(folder.get());
    std::size_t used = 0;
    // The id in after need not exist any more: if it was pruned between two pages, the next one
    // starts at the following id.
    for (auto it = index->byId.upper_bound(after);
         it != index->byId.end() && versions.size() < most && used < bytes; ++it) {
        // An estimate per entry: a 37-character id and a 10-byte path count 37 + 20 + 48 = 105.
        // The limit is tested before adding, so 200 bytes give two entries, and any limit above 0
        // lets at least one through.
        used += it->first.size() + 2 * it->second.path.size() + 48;
        versions.push_back(it->second);
    }
    return versions;
}

std::optional<Version> VersionStore::Find(const Owner& owner, const std::string& id) const {
    auto folder = OwnerFolder(owner, false);
    if (!folder) return std::nullopt;
    auto index = IndexOf(owner);
    std::lock_guard lock(index->mutex);
    index->Sync(folder.get());
    auto it = index->byId.find(id);
    if (it == index->byId.end()) return std::nullopt;
    return it->second;
}

void VersionStore::Prune(const Owner& owner, const KeepLimits& limits) {
    auto folder = OwnerFolder(owner, false);
    if (!folder) return;
    auto index = IndexOf(owner);
    std::lock_guard lock(index->mutex);
    index->Sync(folder.get());
    index->Prune(folder.get(), limits, clock_->UnixTime(), nullptr);
    index->Restamp(folder.get());
}

void VersionStore::PruneAll(const std::function<KeepLimits(const Owner&)>& limitsOf) {
    std::error_code ec;
    for (const auto& group : std::filesystem::directory_iterator(root_, ec)) {
        // is_directory follows symlinks, so links need the second test. With the error_code form,
        // a root that cannot be opened yields an empty range.
        if (!group.is_directory(ec) || group.is_symlink(ec)) continue;
        for (const auto& name : std::filesystem::directory_iterator(group.path(), ec)) {
            if (!name.is_directory(ec) || name.is_symlink(ec)) continue;
            const Owner owner{group.path().filename().string(), name.path().filename().string()};
            Prune(owner, limitsOf(owner));
        }
    }
}

// Uses neither index nor lock. A version pruned in the meantime gives an empty descriptor, while
// one already open stays readable after its name is unlinked.
net::UniqueFd VersionStore::OpenContent(const Owner& owner, const Version& version) const {
    auto folder = OwnerFolder(owner, false);
    if (!folder) return {};
    return net::UniqueFd(
        ::openat(folder.get(), version.id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace zavu
