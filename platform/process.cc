/*
 * Runs programs directly, without a shell, and looks programs up on disk. A launch builds an
 * argument array and a set of spawn attributes, starts the child and blocks until waitpid reports
 * its end. The quiet runner and the call that ignores the result are thin wrappers over that one
 * path. Failures come back as empty results.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zavu::platform {

namespace fs = std::filesystem;

namespace {

// Owns the posix_spawn attribute objects for one call.
class SpawnSetup {
  public:
    SpawnSetup(const SpawnOptions& options) {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // The child starts with no blocked signals and default SIGPIPE even if
        // this thread blocks or the process ignores them.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        // Without these flags posix_spawn ignores the mask and the default set stored above.
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (options.quiet) {
            posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

std::optional<int> SpawnAndWait(const std::vector<std::string>& argv, SpawnOptions options) {
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    std::vector<char*> args;
    // The pointers borrow from the strings in argv, which outlive the spawn call; the interface
    // wants char* but does not change the text.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup(options);
    pid_t pid = 0;
    int rc = options.searchPath
                 ? posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ)
                 : posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    if (rc != 0) return std::nullopt;

    int status = 0;
    // A signal handler in this process can interrupt the wait, so EINTR waits again; giving up
    // there would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL, signal 9, yields 137, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

CommandRunner QuietCommandRunner() {
    return [](const std::vector<std::string>& argv) {
        return SpawnAndWait(argv, {.searchPath = true, .quiet = true});
    };
}

void RunAndWait(const std::string& program) { SpawnAndWait({program}); }

std::optional<fs::path> FindOnPath(const std::string& name, const EnvLookup& env) {
    // A name with a slash is a path, not something to search for.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    // An unset PATH means the system default search path.
    std::string path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // For "/usr/bin:/bin" the entries start at 0 and 9; after the last one start becomes 14, past
    // the size of 13, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty entry is the current folder, which is never searched here.
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / name;
            struct stat st {};
            // stat follows symbolic links, so a link to an executable regular file is accepted,
            // while a folder with the execute bit is not.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

fs::path ExecutablePath() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
}

}  // namespace zavu::platform
