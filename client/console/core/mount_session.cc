/*
 * Builds one file system from a login reply, serves it through two drive threads and takes it all
 * down again. A failure is left in error_ or in the drive's own error, and Shutdown copes with a
 * session that got only part of the way. A third thread sends failed saves again at intervals and
 * publishes what is still unsent under watchMutex_. Shutdown depends on its order: stop the watch,
 * flush, unmount, flush again, and only then empty and release the cache.
 */
#include "client/console/core/mount_session.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "client/console/core/cache_folder.h"
#include "client/console/core/zavu_file_server.h"
#include "client/mount/mount_point.h"
#include "client/mount/zavu_disk_thread.h"
#include "platform/xdg_dirs.h"

namespace zavu {
namespace fs = std::filesystem;

namespace {

// These index the roots in the order the constructor hands them to TFileSystem, the own folder
// first; the two must change together.
constexpr int kOwnDisk = 0;
constexpr int kResources = 1;

std::string OwnVolumeName(const LoginReply& reply) { return reply.userName + "的云盘空间"; }

// The fallback steps in when SafeFolderName leaves nothing of the label, since `home / ""` would
// name the home folder itself as the mount point.
fs::path MountIn(const fs::path& home, const std::string& label, const char* fallback) {
    std::string name = SafeFolderName(label);
    return home / (name.empty() ? std::string(fallback) : name);
}

}  // namespace

fs::path DefaultOwnMount(const fs::path& home, const LoginReply& reply) {
    return MountIn(home, OwnVolumeName(reply), "云盘空间");
}

fs::path DefaultResourcesMount(const fs::path& home, const LoginReply& reply) {
    return MountIn(home, reply.resourcesLabel, "课堂资源");
}

std::int64_t CacheLimitBytes(int limitMB, const fs::path& cacheDir) {
    // Widened before the shift: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
    if (limitMB > 0) return static_cast<std::int64_t>(limitMB) << 20;
    struct statvfs space {};
    if (::statvfs(cacheDir.c_str(), &space) != 0) return 0;
    const auto free =
        static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
    // At least 1, because 0 stands for no limit and a full disk would otherwise lift it. With 8
    // GiB free the limit is 2 GiB.
    return std::max<std::int64_t>(free / 4, 1);
}

fs::path CacheDir(const platform::EnvLookup& env) {
    return platform::XdgCacheHome(env) / "zavudisk" / "Cache";
}

fs::path UnsentDir(const platform::EnvLookup& env) {
    return platform::XdgDataHome(env) / "zavudisk" / "unsent";
}

MountSessionOptions DefaultMountSessionOptions(const platform::EnvLookup& env,
                                               const ClientConfig& config, const std::string& host,
                                               int port) {
    MountSessionOptions options;
    ConnectionSettings::Values values;
    values.host = host;
    values.port = port;
    values.timeOutMs = config.ClientTimeOut;
    values.codePage = config.CodePage;
    // One settings object is shared by the session and, through the options, by the file server
    // built later, so both work with the same connection values.
    options.settings = std::make_shared<ConnectionSettings>(values);
    options.session = std::make_shared<ServerSession>(options.settings);
    options.home = platform::HomeDir(env);
    options.cacheDir = CacheDir(env);
    options.unsentDir = UnsentDir(env);
    options.ownMount = config.ZMount;
    options.resourcesMount = config.YMount;
    options.cacheLimitMB = config.CacheLimitMB;
    return options;
}

MountSession::MountSession(const LoginReply& reply, MountSessionOptions options)
    : options_(std::move(options)) {
    own_.volumeName = OwnVolumeName(reply);
    own_.mountPoint = options_.ownMount.empty() ? DefaultOwnMount(options_.home, reply)
                                                : fs::path(options_.ownMount);
    resources_.volumeName = reply.resourcesLabel;
    resources_.mountPoint = options_.resourcesMount.empty()
                                ? DefaultResourcesMount(options_.home, reply)
                                : fs::path(options_.resourcesMount);
    resources_.writeProtect = true;
    // Checked before the cache is taken. On this return there is no cache, file system or watch
    // thread, and Shutdown tests for each of them.
    if (MountTablePath(own_.mountPoint) == MountTablePath(resources_.mountPoint)) {
        error_ =
            "the own disk and the resources cannot share the folder " + own_.mountPoint.string();
        return;
    }
    cache_ = CacheFolder::Take(options_.cacheDir, options_.unsentDir, rescued_, error_);
    if (!cache_) return;
    FileSystemOptions files{options_.cacheDir, options_.unsentDir, options_.settings,
                            std::make_shared<ZavuFileServer>(options_.settings, options_.session)};
    // Measured once the cache folder is ours and emptied of the last run.
    files.cacheLimit = CacheLimitBytes(options_.cacheLimitMB, options_.cacheDir);
    // The callback holds a bare pointer, so cache_ may go only when no drive or flush can report a
    // change any more; Shutdown releases it after both.
    files.onModified = [cache = cache_.get()](std::uint32_t handle, const std::string& path,
                                              bool modified) {
        cache->Note(handle, path, modified);
    };
    fileSystem_ =
        std::make_unique<TFileSystem>(reply.ownFolder, reply.resourcesFolder, std::move(files));
    // Each drive is tried whatever became of the other; the caller decides through AllMounted or
    // the two states whether one is enough.
    MountDrive(own_, kOwnDisk, ownThread_, ownCreated_);
    MountDrive(resources_, kResources, resourcesThread_, resourcesCreated_);
    // Started last because Watch uses fileSystem_ without a check.
    watcher_ = std::thread([this] { Watch(); });
}

MountSession::~MountSession() { Shutdown(); }

// Waits until the drive is up or has failed. After a failure the thread is destroyed before its
// folder is removed, and `created` is cleared so that Shutdown does not treat the folder as its
// own to remove.
void MountSession::MountDrive(DriveState& state, int rootIndex,
                              std::unique_ptr<TZavuDiskThread>& thread, bool& created) {
    if (!PrepareMountPoint(state.mountPoint, created, state.error)) return;
    thread = std::make_unique<TZavuDiskThread>(*fileSystem_, options_.cacheDir, rootIndex, "",
                                               state.mountPoint.string(), state.volumeName,
                                               state.writeProtect);
    state.mounted = thread->WaitMounted(&state.error) == 0;
    if (!state.mounted) {
        thread.reset();
        RemoveMountPoint(state.mountPoint, created);
        created = false;
    }
}

std::vector<fs::path> MountSession::Shutdown() {
    std::vector<fs::path> unsent;
    // A second call, such as the destructor's after an explicit Shutdown, does nothing and returns
    // an empty list, so the first result is the one to keep.
    if (shutDown_) return unsent;
    shutDown_ = true;
    // Comes first so that no retry runs alongside the flush.
    StopWatch();
    if (fileSystem_) unsent = fileSystem_->FlushAll();
    resourcesThread_.reset();
    ownThread_.reset();
    RemoveMountPoint(resources_.mountPoint, resourcesCreated_);
    RemoveMountPoint(own_.mountPoint, ownCreated_);
    own_.mounted = resources_.mounted = false;
    // Programs may have written until the unmount.
    if (fileSystem_) {
        for (auto& path : fileSystem_->FlushAll()) unsent.push_back(std::move(path));
    }
    // Plain copies of what the student read or wrote must not stay on a
    // shared machine; the edits among them were sent or saved above.
    // An edit that could not even be saved stays, with its journal line,
    // for the next start to rescue.
    if (cache_ && (!fileSystem_ || fileSystem_->PendingEdits() == 0)) cache_->Empty();
    cache_.reset();
    return unsent;
}

void MountSession::Watch() {
    for (;;) {
        {
            MutexLock lock(watchMutex_);
            // Fixed once per turn, so a wakeup without a reason does not lengthen the wait: one
            // after 5 s leaves 10 of the default 15.
            const auto due = std::chrono::steady_clock::now() + options_.retryEvery;
            while (!watchStop_ && !watchDue_ && watchWake_.WaitUntil(watchMutex_, due)) {
            }
            if (watchStop_) return;
            // Cleared before the work, so a Retry() that arrives during it brings another turn at
            // once.
            watchDue_ = false;
        }
        // A teacher's logout shows here even while the student sends nothing.
        if (options_.session) options_.session->CheckStanding();
        // Runs without the lock, so that Unsent() and Retry() need not wait while files are being
        // sent; the lock is taken again only to swap in the new list.
        std::vector<UnsentFile> unsent = fileSystem_->RetryUnsent();
        MutexLock lock(watchMutex_);
        unsent_ = std::move(unsent);
    }
}

void MountSession::StopWatch() {
    {
        MutexLock lock(watchMutex_);
        watchStop_ = true;
    }
    watchWake_.NotifyAll();
    // Not joinable when the constructor returned early. Otherwise this waits for a turn in
    // progress to finish.
    if (watcher_.joinable()) watcher_.join();
}

// Only sets a flag, so several calls before the next turn lead to a single look.
void MountSession::Retry() {
    {
        MutexLock lock(watchMutex_);
        watchDue_ = true;
    }
    watchWake_.NotifyAll();
}

std::vector<UnsentFile> MountSession::Unsent() const {
    MutexLock lock(watchMutex_);
    return unsent_;
}

std::optional<LoginEnd> MountSession::LoginEnded() const {
    return options_.session ? options_.session->Ended() : std::nullopt;
}

}  // namespace zavu
