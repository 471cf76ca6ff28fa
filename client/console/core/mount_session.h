// The mount step shared by the login window and `zavuclient mount`: a
// successful LOGIN reply becomes the one file system of the run and its two
// drives; Shutdown sends what is pending, keeps what cannot be sent,
// unmounts the resources and then the own disk and empties the cache.
// While the drives run, a watch thread asks the server now and then how
// the login stands (LOGINSTATE) and sends again the saves that failed, so
// that a save refused for the quota or lost to an outage reaches the
// server once its cause is gone; it keeps the list of files the server
// still lacks, with the reason.
//
// Thread-safety: construct and shut down from one thread; the drives serve
// on their own threads meanwhile. Unsent, LoginEnded and Retry may be
// called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/console/core/client_config.h"
#include "client/console/core/login_reply.h"
#include "client/console/core/server_session.h"
#include "client/vfs/file_system.h"
#include "common/mutex.h"
#include "platform/environment.h"

namespace zavu {

class CacheFolder;
class TZavuDiskThread;

struct MountSessionOptions {
    std::shared_ptr<ConnectionSettings> settings;
    // The login's credentials and the server's extensions, shared with the
    // login flow, which fills them after its LOGIN.
    std::shared_ptr<ServerSession> session;
    std::filesystem::path home;
    std::filesystem::path cacheDir;   // $XDG_CACHE_HOME/zavudisk/Cache
    std::filesystem::path unsentDir;  // $XDG_DATA_HOME/zavudisk/unsent
    std::string ownMount;             // empty: ~/<user name>的云盘空间
    std::string resourcesMount;       // empty: ~/<resources label>
    int cacheLimitMB = 0;             // setup.ini's CacheLimitMB
    // How often the watch thread looks again; bounded, so that a retry
    // never floods the server.
    std::chrono::milliseconds retryEvery{15000};
};

// $XDG_CACHE_HOME/zavudisk/Cache and $XDG_DATA_HOME/zavudisk/unsent.
std::filesystem::path CacheDir(const platform::EnvLookup& env);
std::filesystem::path UnsentDir(const platform::EnvLookup& env);

// Folders from the environment, mount folders from setup.ini (ZMount,
// YMount), connection values from setup.ini and the server address given.
MountSessionOptions DefaultMountSessionOptions(const platform::EnvLookup& env,
                                               const ClientConfig& config, const std::string& host,
                                               int port);

// The bytes the cache files of both disks may hold: `limitMB` MiB, or for 0
// (or less) a quarter of what the file system of `cacheDir` has free now
// (none known: no limit).
std::int64_t CacheLimitBytes(int limitMB, const std::filesystem::path& cacheDir);

// The default mount folders of a login.
std::filesystem::path DefaultOwnMount(const std::filesystem::path& home, const LoginReply& reply);
std::filesystem::path DefaultResourcesMount(const std::filesystem::path& home,
                                            const LoginReply& reply);

struct DriveState {
    std::filesystem::path mountPoint;
    std::string volumeName;
    bool writeProtect = false;
    bool mounted = false;
    std::string error;  // why it did not mount
};

class MountSession {
  public:
    // Takes the cache folder for this run, creates the file system (which
    // lists both roots) and mounts the own disk, then the resources.
    // Check Own().mounted, Resources().mounted, or Error().
    MountSession(const LoginReply& reply, MountSessionOptions options);
    ~MountSession();  // Shutdown() unless done
    MountSession(const MountSession&) = delete;
    MountSession& operator=(const MountSession&) = delete;

    const DriveState& Own() const { return own_; }
    const DriveState& Resources() const { return resources_; }
    bool AllMounted() const { return own_.mounted && resources_.mounted; }
    // Why the session could not start at all (empty when it did).
    const std::string& Error() const { return error_; }
    TFileSystem* FileSystem() const { return fileSystem_.get(); }

    // Sends pending edits, unmounts the resources and then the own disk,
    // sends once more what arrived meanwhile, and removes the folders it
    // created. Returns the copies of the edits that could not be sent.
    std::vector<std::filesystem::path> Shutdown();

    const std::filesystem::path& UnsentDir() const { return options_.unsentDir; }
    // Edits of a crashed earlier run, saved into the unsent folder when the
    // session took the cache.
    const std::vector<std::filesystem::path>& Rescued() const { return rescued_; }

    // The changed files the server lacks after the last look, and why.
    std::vector<UnsentFile> Unsent() const EXCLUDES(watchMutex_);
    // How the login ended for good; nullopt while it lasts.
    std::optional<LoginEnd> LoginEnded() const;
    // Looks again now (a login again, room freed) rather than at the next turn.
    void Retry() EXCLUDES(watchMutex_);

  private:
    void Watch() EXCLUDES(watchMutex_);
    void StopWatch() EXCLUDES(watchMutex_);
    void MountDrive(DriveState& state, int rootIndex, std::unique_ptr<TZavuDiskThread>& thread,
                    bool& created);

    MountSessionOptions options_;
    std::string error_;
    std::vector<std::filesystem::path> rescued_;
    std::unique_ptr<CacheFolder> cache_;  // held until the end: one run per cache
    std::unique_ptr<TFileSystem> fileSystem_;
    DriveState own_, resources_;
    bool ownCreated_ = false, resourcesCreated_ = false;
    std::unique_ptr<TZavuDiskThread> ownThread_, resourcesThread_;
    bool shutDown_ = false;

    mutable Mutex watchMutex_;
    CondVar watchWake_;  // waited on with watchMutex_
    bool watchStop_ GUARDED_BY(watchMutex_) = false;
    bool watchDue_ GUARDED_BY(watchMutex_) = false;
    std::vector<UnsentFile> unsent_ GUARDED_BY(watchMutex_);
    std::thread watcher_;  // started last, stopped first
};

}  // namespace zavu
