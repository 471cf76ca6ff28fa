// The real programs as child processes, for fault tests that kill them:
// zavuserver-headless on a fixed loopback address and port (so that a
// restart is found by a client still running), and `zavuclient mount` with
// its own home and XDG folders. Destructors kill what still runs and detach
// whatever is left mounted on the client's folders.
//
// Use from one test thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zavu::test {

// A loopback address of its own per test process, so that tests running at
// once never meet on a port.
std::string OwnLoopbackAddress(int salt);
// A port free on `address` now.
std::uint16_t FreePort(const std::string& address);

struct ServerProgramOptions {
    std::filesystem::path root, publicPath, db;
    std::string address;
    std::uint16_t port = 0;
};

class ServerProgram {
  public:
    explicit ServerProgram(ServerProgramOptions options) : options_(std::move(options)) {}
    // Starts the program and waits until it listens; false when it did not.
    bool Start();
    void Kill();
    bool Running() const { return child_ && child_->Running(); }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    std::string Endpoint() const;

  private:
    ServerProgramOptions options_;
    std::unique_ptr<ChildProcess> child_;
};

// The folders one student's client uses.
struct ClientFolders {
    std::filesystem::path home, config, cache, data;
    std::filesystem::path own, resources;
};
ClientFolders MakeClientFolders(const std::filesystem::path& base);

class ClientProgram {
  public:
    // Starts `zavuclient mount` and waits until both drives are mounted;
    // check Mounted() and Output().
    ClientProgram(const ClientFolders& folders, const std::string& endpoint,
                  const std::string& group, const std::string& name, const std::string& password);
    ~ClientProgram();
    bool Mounted() const { return mounted_; }
    const std::string& Output() const { return output_; }
    void Kill();
    // Orderly end (SIGTERM): sends what is pending, keeps the rest as unsent.
    int Stop();
    std::string Stderr() { return child_.Stderr(); }

  private:
    ClientFolders folders_;
    ChildProcess child_;
    bool mounted_ = false;
    std::string output_;
};

// Whether a folder is a mount point now, and whether that mount is dead.
bool IsMountPoint(const std::filesystem::path& folder);
// Detaches a mount left on the folder (lazily); nothing when none is.
void DetachLeftover(const std::filesystem::path& folder);

}  // namespace zavu::test
