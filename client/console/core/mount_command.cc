#include "client/console/core/mount_command.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "client/console/core/client_config.h"
#include "client/console/core/login_flow.h"
#include "client/console/core/mount_session.h"
#include "client/console/core/session_mount.h"
#include "client/console/core/unsent_watch.h"
#include "platform/fuse_driver.h"

namespace zavu {
namespace {

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::atoi(text.c_str());
    return port > 0 && port <= 65535;
}

// HOST or HOST:PORT; an IPv6 address would need brackets, which the
// protocol client does not take.
bool ParseServer(const std::string& value, std::string& host, int& port) {
    std::size_t colon = value.rfind(':');
    if (colon == std::string::npos) {
        host = value;
        return !host.empty();
    }
    host = value.substr(0, colon);
    return !host.empty() && ParsePort(value.substr(colon + 1), port);
}

// SIGINT and SIGTERM on a thread of their own: before the drives are up a
// signal stops the login flow at once (it undoes what it mounted); after,
// it wakes Wait() for the orderly end.
class StopSignals {
  public:
    StopSignals(const sigset_t& signals, LoginFlow& flow)
        : signals_(signals), flow_(flow), thread_([this] { Run(); }) {}
    ~StopSignals() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        thread_.join();
    }

    void Mounted() {
        std::lock_guard lock(mutex_);
        mounted_ = true;
    }
    // Whether a signal came within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return signalled_; });
    }

  private:
    void Run() {
        const timespec tick{0, 200 * 1000 * 1000};
        for (;;) {
            const int sig = sigtimedwait(&signals_, nullptr, &tick);
            std::unique_lock lock(mutex_);
            if (finished_) return;
            if (sig < 0) continue;
            signalled_ = true;
            const bool mounted = mounted_;
            lock.unlock();
            changed_.notify_all();
            if (!mounted) flow_.Stop();
        }
    }

    const sigset_t signals_;
    LoginFlow& flow_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool mounted_ = false;    // guarded by mutex_
    bool signalled_ = false;  // guarded by mutex_
    bool finished_ = false;   // guarded by mutex_
    std::thread thread_;      // last: runs on the members above
};

}  // namespace

std::string MountUsage() {
    return "usage: zavuclient mount --server HOST[:PORT] --class CLASS --name NAME\n"
           "                        [--own DIR] [--resources DIR]\n"
           "\n"
           "Logs in to the zavuDisk server and mounts the student's own disk (read-write)\n"
           "and the class resources (read-only) as two folders, in the foreground.\n"
           "The password is read from the first line of standard input.\n"
           "A student who still has the initial password while the server requires a\n"
           "change first is refused (exit 1, nothing mounted): the new password is chosen\n"
           "in the login window.\n"
           "\n"
           "  --server HOST[:PORT]  the server (port 18783 when omitted)\n"
           "  --class CLASS         the class to log in to\n"
           "  --name NAME           the student's login name\n"
           "  --own DIR             mount folder of the own disk\n"
           "                        (default ~/<user name>的云盘空间, or ZMount in setup.ini)\n"
           "  --resources DIR       mount folder of the resources\n"
           "                        (default ~/<resources label>, or YMount in setup.ini)\n"
           "\n"
           "SIGINT or SIGTERM sends pending edits (cut after 10 s), keeps what cannot be\n"
           "sent under $XDG_DATA_HOME/zavudisk/unsent, unmounts both folders, logs out,\n"
           "empties the cache and exits 0; during the login or the mount it gives up at\n"
           "once and leaves nothing mounted.\n";
}

bool ParseMountArgs(const std::vector<std::string>& args, MountCommandArgs& parsed,
                    std::string& error) {
    parsed = MountCommandArgs{};
    bool haveServer = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return true;
        }
        std::string* target = nullptr;
        std::string serverValue;
        if (arg == "--server") {
            target = &serverValue;
        } else if (arg == "--class") {
            target = &parsed.className;
        } else if (arg == "--name") {
            target = &parsed.name;
        } else if (arg == "--own") {
            target = &parsed.ownDir;
        } else if (arg == "--resources") {
            target = &parsed.resourcesDir;
        } else if (arg == "--password") {
            error = "the password is read from standard input, never from the command line";
            return false;
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return false;
        }
        *target = args[++i];
        if (arg == "--server") {
            if (!ParseServer(serverValue, parsed.host, parsed.port)) {
                error = "bad server address: " + serverValue;
                return false;
            }
            haveServer = true;
        }
    }
    if (!haveServer || parsed.className.empty() || parsed.name.empty()) {
        error = "--server, --class and --name are required";
        return false;
    }
    if (parsed.className.find(' ') != std::string::npos ||
        parsed.name.find(' ') != std::string::npos) {
        error = "class and name cannot contain spaces";
        return false;
    }
    return true;
}

int RunMountCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err) {
    MountCommandArgs parsed;
    std::string error;
    if (!ParseMountArgs(args, parsed, error)) {
        err << "zavuclient mount: " << error << " (see --help)\n";
        return 2;
    }
    if (parsed.help) {
        out << MountUsage();
        return 0;
    }
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();

    // Blocked before any thread starts, so that every thread inherits it
    // and only the signal thread below takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!platform::FuseAvailable()) {
        err << "zavuclient mount: FUSE is not available (/dev/fuse or fusermount3 is missing)\n";
        return 1;
    }
    LoginRequest request;
    request.config = LoadClientConfig();
    request.config.ServerPort = parsed.port;
    if (!parsed.ownDir.empty()) request.config.ZMount = parsed.ownDir;
    if (!parsed.resourcesDir.empty()) request.config.YMount = parsed.resourcesDir;
    request.server = parsed.host;
    request.className = parsed.className;
    request.name = parsed.name;
    request.password = password;

    LoginFlow flow(LoginPolicy{.needBothDrives = true, .setClock = false},
                   SessionMountStep(platform::ProcessEnvironment()));
    StopSignals stop(stopSignals, flow);
    const LoginOutcome result = flow.LogIn(request);
    if (result.status == LoginStatus::kLoggedIn) stop.Mounted();
    switch (result.status) {
        case LoginStatus::kStopped:
            return 0;
        case LoginStatus::kLoggedIn:
            break;
        case LoginStatus::kUnreachable:
            err << "zavuclient mount: cannot reach the server " << parsed.host << ":" << parsed.port
                << "\n";
            return 1;
        case LoginStatus::kRefused:
            err << "zavuclient mount: login refused for " << parsed.name << " in class "
                << parsed.className << "\n";
            return 1;
        case LoginStatus::kClassClosed:
            err << "zavuclient mount: class " << parsed.className
                << " may not log in now (time table)";
            if (!result.nextStart.empty()) err << "; next: " << result.nextStart;
            err << "\n";
            return 1;
        case LoginStatus::kMountFailed:
            err << "zavuclient mount: " << result.mountError << "\n";
            return 1;
        case LoginStatus::kMustChange:
            // No one to ask twice here; the flow's end logs out.
            err << "zavuclient mount: " << parsed.name << " still has the initial password and "
                << "the server requires a new one first; choose it in the zavuDisk login "
                   "window, then mount again\n";
            return 1;
    }
    if (!result.rescued.empty()) {
        err << "zavuclient mount: " << result.rescued.size()
            << " edited file(s) of an earlier run that ended abruptly were saved:\n";
        for (const auto& path : result.rescued) err << "  " << path.string() << "\n";
    }
    MountedDisks& disks = *flow.Disks();
    out << "mounted " << disks.OwnDiskDir().string() << " (own disk, read-write)\n"
        << "mounted " << disks.ResourcesDir().string() << " (class resources, read-only)\n";
    out.flush();

    const WatchEnd watched = WatchDisks(
        disks, [&stop](std::chrono::milliseconds timeout) { return stop.WaitFor(timeout); }, err);
    std::vector<std::filesystem::path> unsent = flow.End();
    if (!unsent.empty()) {
        err << "zavuclient mount: " << unsent.size()
            << " edited file(s) could not be sent to the server; they are kept in "
            << UnsentDir(platform::ProcessEnvironment()).string() << "\n";
        for (const auto& path : unsent) err << "  " << path.string() << "\n";
    }
    return watched == WatchEnd::kStopped ? 0 : 1;
}

}  // namespace zavu
