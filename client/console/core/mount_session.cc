#include "client/console/core/mount_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/mount/mount_point.h"
#include "client/mount/zavu_disk_thread.h"
#include "platform/xdg_dirs.h"

namespace zavu {
namespace fs = std::filesystem;

namespace {

constexpr int kOwnDisk = 0;
constexpr int kResources = 1;

std::string OwnVolumeName(const LoginReply& reply) { return reply.userName + "的云盘空间"; }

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
    options.settings = std::make_shared<ConnectionSettings>(values);
    options.home = platform::HomeDir(env);
    options.cacheDir = CacheDir(env);
    options.unsentDir = UnsentDir(env);
    options.ownMount = config.ZMount;
    options.resourcesMount = config.YMount;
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
    if (MountTablePath(own_.mountPoint) == MountTablePath(resources_.mountPoint)) {
        error_ =
            "the own disk and the resources cannot share the folder " + own_.mountPoint.string();
        return;
    }
    if (!LockCache()) return;
    fileSystem_ = std::make_unique<TFileSystem>(
        reply.ownFolder, reply.resourcesFolder,
        FileSystemOptions{options_.cacheDir, options_.unsentDir, options_.settings});
    MountDrive(own_, kOwnDisk, ownThread_, ownCreated_);
    MountDrive(resources_, kResources, resourcesThread_, resourcesCreated_);
}

MountSession::~MountSession() { Shutdown(); }

bool MountSession::LockCache() {
    std::error_code ec;
    fs::create_directories(options_.cacheDir, ec);
    if (ec) {
        error_ =
            "cannot create the cache folder " + options_.cacheDir.string() + ": " + ec.message();
        return false;
    }
    // Cache files are named by node handles, which restart at every run:
    // two runs on one cache folder would overwrite each other's files.
    cacheLock_ = ::open(options_.cacheDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cacheLock_ < 0 || ::flock(cacheLock_, LOCK_EX | LOCK_NB) != 0) {
        error_ =
            "the cache folder " + options_.cacheDir.string() + " is in use by another zavuclient";
        return false;
    }
    return true;
}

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
    if (shutDown_) return unsent;
    shutDown_ = true;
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
    if (cacheLock_ >= 0) ::close(cacheLock_);
    cacheLock_ = -1;
    return unsent;
}

}  // namespace zavu
