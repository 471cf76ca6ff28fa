// ChildProcess: a real program started by a test. Its standard input gets
// the given text and then end of file; its standard output, and its standard
// error unless the test keeps its own, arrive on pipes. The child starts with
// default signal handling and nothing blocked, whatever the test process
// ignores or blocks, so a signal sent to it acts as it would from a shell.
// The destructor ends and reaps a child still running, also when a test
// fails half-way.
//
// Use from one test thread.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "common/net/socket_io.h"

namespace zavu::test {

struct ChildOptions {
    // "NAME=value"; each replaces the inherited variable of that name.
    std::vector<std::string> env;
    // Written before the constructor returns, then end of file; it has to fit
    // in a pipe (64 KiB).
    std::string input;
    // False: standard error stays the test's own, for a child whose log
    // nobody reads (a full pipe would stall it).
    bool captureStderr = true;
    std::optional<struct rlimit> openFiles;  // RLIMIT_NOFILE of the child
    // How the destructor ends a child still running; SIGTERM lets a client
    // unmount its drives. SIGKILL follows when it has not ended in 10 s.
    int endSignal = SIGKILL;
};

class ChildProcess {
  public:
    static constexpr int kLongWaitMs = 60000;

    // Runs argv[0], a path. Throws std::system_error when it cannot be
    // started (no such program, a limit it may not have).
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // One line of standard output without its LF; empty after timeoutMs or
    // at the end of the output.
    std::string ReadLine(int timeoutMs);
    // What the child wrote and the test has not read yet; all of it once the
    // child has ended. Never waits.
    std::string Stdout();
    std::string Stderr();

    void Signal(int sig);
    bool Running();
    // Waits up to timeoutMs for the end: the exit code, 128 + the signal
    // number, or -1 while it still runs.
    int Wait(int timeoutMs = kLongWaitMs);
    // SIGTERM, then as Wait.
    int Stop(int timeoutMs = kLongWaitMs);
    // SIGKILL and reap.
    void Kill();
    // How the child ended, as text: "running", "exit 0", "signal 13".
    std::string State();

  private:
    void Reap(int options);

    pid_t pid_ = -1;
    int endSignal_;
    std::optional<int> status_;  // as waitpid gave it
    net::UniqueFd out_, err_;
    std::string pending_;  // output read past the last line
};

}  // namespace zavu::test
