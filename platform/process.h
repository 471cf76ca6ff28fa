// Starting other programs without a shell (posix_spawn), finding programs on
// the PATH and the path of the running executable. Callers that run helper
// commands take a CommandRunner so tests can record instead of run.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace zavu::platform {

struct SpawnOptions {
    bool searchPath = false;  // look the program up on PATH when it has no "/"
    bool quiet = false;       // child's stdin, stdout and stderr go to /dev/null
};

// Runs argv[0] with the given arguments and waits until it ends. Returns the
// exit code (128 + signal number when it was killed), or nullopt when it
// could not be started.
std::optional<int> SpawnAndWait(const std::vector<std::string>& argv, SpawnOptions options = {});

// Runs a helper command; returns its exit code or nullopt when it did not start.
using CommandRunner = std::function<std::optional<int>(const std::vector<std::string>& argv)>;

// Runs commands found on PATH with their output discarded.
CommandRunner QuietCommandRunner();

// Starts `program` with no arguments and waits until it ends. A program that
// cannot be started is ignored.
void RunAndWait(const std::string& program);

// The first executable regular file named `name` in the PATH folders.
std::optional<std::filesystem::path> FindOnPath(const std::string& name, const EnvLookup& env);

// The running executable's absolute path (from /proc/self/exe).
std::filesystem::path ExecutablePath();

}  // namespace zavu::platform
