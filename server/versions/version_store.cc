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

#include "server/db/folder_name.h"

namespace zavu {
namespace {

constexpr std::string_view kPathSuffix = ".path";
constexpr std::size_t kCopyBuffer = 256 * 1024;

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
    if (id.size() < 35 || id[12] != '-' || id[33] != '-') return false;
    for (std::size_t i = 0; i < 33; ++i)
        if (i != 12 && (id[i] < '0' || id[i] > '9')) return false;
    v.time = std::stoll(std::string(id.substr(0, 12)));
    v.op = std::string(id.substr(34));
    return v.op == "put" || v.op == "delete" || v.op == "move";
}

net::UniqueFd OpenOrMakeFolder(int dirFd, const std::string& name, bool make) {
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

bool CopyContent(int fromFd, int toFd) {
    if (::ioctl(toFd, FICLONE, fromFd) == 0) return true;
    off_t from = 0, to = 0;
    for (;;) {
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
        if (::pwrite(toFd, buffer.get(), static_cast<std::size_t>(n), to) != n) return false;
        to += n;
    }
}

VersionStore::VersionStore(std::string root, std::shared_ptr<const Clock> clock, LinkFn link)
    : root_(std::move(root)),
      clock_(clock ? std::move(clock) : SystemClock()),
      link_(link ? std::move(link)
                 : LinkFn([](int fromDir, const char* from, int toDir, const char* to) {
                       return ::linkat(fromDir, from, toDir, to, 0);
                   })) {}

net::UniqueFd VersionStore::OwnerFolder(const Owner& owner, bool make) const {
    if (!IsValidFolderName(owner.group) || !IsValidFolderName(owner.name)) return {};
    // Usually there already: made only when it is not.
    if (make) {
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
    std::uint64_t want = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                         static_cast<std::uint64_t>(now.tv_nsec);
    std::uint64_t seq = last.load();
    while (!last.compare_exchange_weak(seq, std::max(seq + 1, want))) {
    }
    seq = std::max(seq + 1, want);
    char id[64];
    std::snprintf(id, sizeof id, "%012lld-%020llu-%s", static_cast<long long>(clock_->UnixTime()),
                  static_cast<unsigned long long>(seq), OpName(op).data());
    return id;
}

std::string VersionStore::Keep(const Owner& owner, const std::string& path, int dirFd,
                               const std::string& name, VersionOp op, const KeepLimits& limits) {
    struct stat st {};
    // An empty file holds nothing to lose; a program that saves by
    // creating the file first would leave one such version per save.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0)
        return {};
    auto folder = OwnerFolder(owner, true);
    if (!folder) return {};
    const std::string id = NewId(op);
    if (link_(dirFd, name.c_str(), folder.get(), id.c_str()) != 0) {
        // Another file system (or no links there): a copy of its own.
        net::UniqueFd from(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        net::UniqueFd to(::openat(folder.get(), id.c_str(),
                                  O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!from || !to || !CopyContent(from.get(), to.get())) {
            ::unlinkat(folder.get(), id.c_str(), 0);
            return {};
        }
    }
    const std::string pathName = id + std::string(kPathSuffix);
    net::UniqueFd meta(::openat(folder.get(), pathName.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!meta || !WriteAll(meta.get(), path.data(), path.size())) {
        ::unlinkat(folder.get(), pathName.c_str(), 0);
        ::unlinkat(folder.get(), id.c_str(), 0);
        return {};
    }
    Counted(owner, st.st_size, clock_->UnixTime(), limits);
    return id;
}

void VersionStore::Drop(const Owner& owner, const std::string& id) {
    auto folder = OwnerFolder(owner, false);
    if (!folder || id.empty()) return;
    ::unlinkat(folder.get(), id.c_str(), 0);
    ::unlinkat(folder.get(), (id + std::string(kPathSuffix)).c_str(), 0);
}

std::vector<Version> VersionStore::List(const Owner& owner) const {
    std::vector<Version> versions;
    auto folder = OwnerFolder(owner, false);
    if (!folder) return versions;
    int own = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0) ::close(own);
        return versions;
    }
    while (struct dirent* e = ::readdir(dir)) {
        Version v;
        v.id = e->d_name;
        if (!ParseId(v.id, v)) continue;
        struct stat st {};
        if (::fstatat(folder.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        v.size = st.st_size;
        v.path = ReadSmall(folder.get(), v.id + std::string(kPathSuffix));
        if (!v.path.empty()) versions.push_back(std::move(v));
    }
    ::closedir(dir);
    std::sort(versions.begin(), versions.end(),
              [](const Version& a, const Version& b) { return a.id < b.id; });
    return versions;
}

void VersionStore::Counted(const Owner& owner, std::int64_t size, std::int64_t time,
                           const KeepLimits& limits) {
    std::lock_guard lock(pruneMutex_);
    auto known = tallies_.find(owner.group + "/" + owner.name);
    if (known != tallies_.end()) {
        Tally& t = known->second;
        t.total += size;
        if (t.oldest == 0) t.oldest = time;
        if (t.total <= limits.budget &&
            t.oldest >= clock_->UnixTime() - std::int64_t{limits.days} * 86400)
            return;
    }
    PruneLocked(owner, limits);
}

void VersionStore::Prune(const Owner& owner, const KeepLimits& limits) {
    std::lock_guard lock(pruneMutex_);
    PruneLocked(owner, limits);
}

void VersionStore::PruneLocked(const Owner& owner, const KeepLimits& limits) {
    auto versions = List(owner);
    const std::int64_t oldest = clock_->UnixTime() - std::int64_t{limits.days} * 86400;
    std::map<std::string, std::string> newest;  // path -> its newest id
    for (const auto& v : versions) newest[v.path] = v.id;
    std::int64_t total = 0;
    std::vector<const Version*> left;
    for (const auto& v : versions) {
        if (v.time < oldest) {
            Drop(owner, v.id);
        } else {
            total += v.size;
            left.push_back(&v);
        }
    }
    Tally tally;
    for (const Version* v : left) {
        if (total > limits.budget && newest[v->path] != v->id) {
            Drop(owner, v->id);
            total -= v->size;
        } else if (tally.oldest == 0) {
            tally.oldest = v->time;
        }
    }
    tally.total = total;
    tallies_[owner.group + "/" + owner.name] = tally;
}

void VersionStore::PruneAll(const KeepLimits& limits) {
    std::error_code ec;
    for (const auto& group : std::filesystem::directory_iterator(root_, ec)) {
        if (!group.is_directory(ec) || group.is_symlink(ec)) continue;
        for (const auto& name : std::filesystem::directory_iterator(group.path(), ec)) {
            if (!name.is_directory(ec) || name.is_symlink(ec)) continue;
            Prune({group.path().filename().string(), name.path().filename().string()}, limits);
        }
    }
}

net::UniqueFd VersionStore::OpenContent(const Owner& owner, const Version& version) const {
    auto folder = OwnerFolder(owner, false);
    if (!folder) return {};
    return net::UniqueFd(
        ::openat(folder.get(), version.id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace zavu
