// HeadlessServer: zavuserver-headless as a child process, for tests that
// need the real program (its signal handling, its open-file limit) or that
// kill the server mid-work. The child starts with SIGPIPE at its default
// action, whatever the test process does with it, and optionally with an
// RLIMIT_NOFILE of its own; its log goes to the test's standard error. The
// destructor kills a child still running.
//
// Use from one test thread.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace zavu::test {

struct HeadlessOptions {
    std::string program;  // path of zavuserver-headless
    std::string root, publicPath;
    std::string db;  // empty: no store
    bool pauseTimeTable = true;
    std::string bindAddress = "127.0.0.1";
    std::optional<struct rlimit> openFiles;  // RLIMIT_NOFILE of the child
};

class HeadlessServer {
  public:
    // Starts the child and waits until it listens; throws std::runtime_error
    // when it does not.
    explicit HeadlessServer(HeadlessOptions options);

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    // True while the child has not ended.
    bool Running() { return child_.Running(); }
    // SIGKILL, then reaps the child.
    void Kill() { child_.Kill(); }
    // SIGTERM and waits; the exit code, or 128 + the signal number.
    int Stop() { return child_.Stop(); }
    // How the child ended, as text ("running", "exit 0", "signal 13").
    std::string State() { return child_.State(); }

  private:
    ChildProcess child_;
    std::uint16_t port_ = 0;
};

}  // namespace zavu::test
