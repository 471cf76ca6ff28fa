// The seam between the login flow and the mount step: the flow asks for
// the two disks of a login and later for their shutdown; the mount session
// behind it (session_mount.h) is the same for the window and `zavuclient
// mount`, and tests put a recording fake in its place.
//
// Thread-safety: PendingEdits, OwnSpace, Unsent and LoginEnded may be
// called from any thread while Shutdown runs in another; everything else
// from one thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/console/core/client_config.h"
#include "client/console/core/login_reply.h"
#include "client/console/core/server_session.h"
#include "client/vfs/file_server.h"
#include "client/vfs/file_system.h"

namespace zavu {

struct MountRequest {
    LoginReply reply;
    // Port, time-out, code page, ZMount and YMount come from here.
    ClientConfig config;
    std::string server;  // the class's server address
    std::filesystem::path cacheDir;
    // The login's standing with the server, for logging in again after an
    // outage; none: the drives cannot log in again by themselves.
    std::shared_ptr<ServerSession> session;
};

class MountedDisks {
  public:
    virtual ~MountedDisks() = default;

    // The own disk's mount folder, opened in the file manager after login.
    virtual std::filesystem::path OwnDiskDir() const = 0;
    virtual std::filesystem::path ResourcesDir() const = 0;
    virtual bool OwnMounted() const = 0;
    virtual bool ResourcesMounted() const = 0;
    // Why a drive did not mount (the own disk's reason first).
    virtual std::string MountError() const = 0;
    // Edits a crashed earlier run left in the cache, saved into the unsent
    // folder when this run took it.
    virtual std::vector<std::filesystem::path> Rescued() const { return {}; }
    // Files changed on the disks that the server has not received yet.
    virtual int PendingEdits() const = 0;
    // The own disk's space as the server tells it (SPACE); nullopt when it
    // does not. Asks the server: not on the window's thread. May be called
    // while Shutdown runs, like PendingEdits.
    virtual std::optional<SpaceFigures> OwnSpace() const { return std::nullopt; }
    // The changed files the server lacks after the last retry, and why.
    virtual std::vector<UnsentFile> Unsent() const { return {}; }
    // How the login ended for good (the teacher, the next class's period);
    // nullopt while it lasts.
    virtual std::optional<LoginEnd> LoginEnded() const { return std::nullopt; }
    // Sends what waits, saves what still cannot be sent, unmounts the
    // resources and then the own disk, empties the cache. Returns the
    // saved copies. Runs once.
    virtual std::vector<std::filesystem::path> Shutdown() = 0;
};

// Mounts what it can of a login's two disks; throws std::exception with a
// readable text when nothing could be started (the cache in use, one
// folder for both disks).
using MountStep = std::function<std::unique_ptr<MountedDisks>(const MountRequest&)>;

}  // namespace zavu
