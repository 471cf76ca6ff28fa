// The seam between the login window and the mount step: the window asks for
// the two disks of a login and later for the shutdown; the mount session
// behind it is the same one `zavuclient mount` uses.
//
// Thread-safety: PendingEdits may be called from any thread while Shutdown
// runs in another; everything else from the thread that mounted.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/console/core/client_config.h"
#include "client/console/core/login_reply.h"

namespace zavu {

struct MountRequest {
    LoginReply reply;
    ClientConfig config;
    std::string server;  // the class's server address
    std::filesystem::path cacheDir;
};

class MountedDisks {
  public:
    virtual ~MountedDisks() = default;

    // The own disk's mount folder, opened in the file manager after login.
    virtual std::filesystem::path OwnDiskDir() const = 0;
    // Files changed on the disks that the server has not received yet.
    virtual int PendingEdits() const = 0;
    // Sends what waits, saves what still cannot be sent, unmounts the
    // resources and then the own disk. Returns the saved copies. Runs once.
    virtual std::vector<std::filesystem::path> Shutdown() = 0;
};

// Mounts both disks of a login; throws std::exception with a readable text
// when that cannot be done.
using MountStep = std::function<std::unique_ptr<MountedDisks>(const MountRequest&)>;

}  // namespace zavu
