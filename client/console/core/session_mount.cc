/*
 * Presents a mount session as the two disks the login flow works with. The step merges a request
 * into the default options, starts the session and wraps it; a session that reports an error as a
 * whole becomes an exception, while a single drive's failure is read later through MountError.
 * After that the wrapper forwards each call and adds one piece of state of its own, the last known
 * count of pending edits.
 */
#include "client/console/core/session_mount.h"

#include <atomic>
#include <stdexcept>

#include "client/console/core/mount_session.h"

namespace zavu {

namespace {

class SessionDisks : public MountedDisks {
  public:
    explicit SessionDisks(std::unique_ptr<MountSession> session) : session_(std::move(session)) {}

    std::filesystem::path OwnDiskDir() const override { return session_->Own().mountPoint; }
    std::filesystem::path ResourcesDir() const override { return session_->Resources().mountPoint; }
    bool OwnMounted() const override { return session_->Own().mounted; }
    bool ResourcesMounted() const override { return session_->Resources().mounted; }
    std::string MountError() const override {
        return !session_->Own().error.empty() ? session_->Own().error : session_->Resources().error;
    }
    std::vector<std::filesystem::path> Rescued() const override { return session_->Rescued(); }
    int PendingEdits() const override {
        TFileSystem* files = session_->FileSystem();
        const int count = files != nullptr ? files->PendingEdits() : 0;
        // The tree was busy: the last count stands.
        if (count >= 0) last_ = count;
        return last_;
    }
    std::optional<SpaceFigures> OwnSpace() const override {
        TFileSystem* files = session_->FileSystem();
        return files != nullptr ? files->Space(0) : std::nullopt;
    }
    std::vector<UnsentFile> Unsent() const override { return session_->Unsent(); }
    std::optional<LoginEnd> LoginEnded() const override { return session_->LoginEnded(); }
    std::vector<std::filesystem::path> Shutdown() override { return session_->Shutdown(); }

  private:
    std::unique_ptr<MountSession> session_;
    // Mutable because PendingEdits is const, atomic because it may be called from several threads
    // at once.
    mutable std::atomic<int> last_ = 0;
};

}  // namespace

MountStep SessionMountStep(const platform::EnvLookup& env) {
    // The lookup is captured by value, since the returned step may run after the caller's
    // reference is gone.
    return [env](const MountRequest& request) -> std::unique_ptr<MountedDisks> {
        MountSessionOptions options = DefaultMountSessionOptions(
            env, request.config, request.server, request.config.ServerPort);
        // The request overrides a default only where it brings a value; an empty folder or a null
        // session leaves the default in place.
        if (!request.cacheDir.empty()) options.cacheDir = request.cacheDir;
        if (request.session) options.session = request.session;
        auto session = std::make_unique<MountSession>(request.reply, std::move(options));
        if (!session->Error().empty()) throw std::runtime_error(session->Error());
        return std::make_unique<SessionDisks>(std::move(session));
    };
}

}  // namespace zavu
