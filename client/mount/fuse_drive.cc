#include "client/mount/fuse_drive.h"

#include <fuse3/fuse_lowlevel.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "client/mount/mount_point.h"
#include "client/mount/request_order.h"

extern char** environ;

namespace zavu {
namespace {

// Interrupts a worker blocked in read(/dev/fuse) when a busy mount has to
// end: its handler does nothing, it only makes the read return EINTR.
constexpr int kWakeSignal = SIGUSR2;

void IgnoreWake(int) {}

void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = IgnoreWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the read must return
        sigaction(kWakeSignal, &action, nullptr);
        // A cache file past the file-size limit fails its write with EFBIG,
        // which the program hears; the signal would end every drive.
        signal(SIGXFSZ, SIG_IGN);
    });
}

// libfuse reports why a mount failed only through its log; the mounting
// thread keeps the last line for its caller, other lines are dropped.
thread_local std::string tLastFuseMessage;

void KeepFuseMessage(enum fuse_log_level level, const char* format, va_list args) {
    if (level > FUSE_LOG_ERR) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    tLastFuseMessage = text;
}

// One FuseMain in progress, found by its folder.
struct Served {
    fuse_session* session = nullptr;
    std::mutex mutex;
    std::condition_variable finished;
    std::set<pthread_t> live;    // guarded by mutex: workers still reading
    bool done = false;           // guarded by mutex: every worker has stopped
    bool stopRequested = false;  // guarded by mutex
    bool brokeOff = false;       // guarded by mutex: a read failed, the mount may remain
    // One worker reads at a time, so that requests are numbered in the
    // order the kernel queued them. Never held together with `mutex`.
    std::mutex receiving;
    RequestOrder order;
};

// The opcode of a request read into memory; 0 when its header is not there.
std::uint32_t OpcodeOf(const fuse_buf& buffer, int size) {
    if ((buffer.flags & FUSE_BUF_IS_FD) != 0 || buffer.mem == nullptr ||
        size < static_cast<int>(sizeof(fuse_in_header))) {
        return 0;
    }
    fuse_in_header header;
    std::memcpy(&header, buffer.mem, sizeof header);
    return header.opcode;
}

std::mutex gRegistryMutex;
std::map<std::string, std::shared_ptr<Served>> gRegistry;  // guarded by gRegistryMutex

std::string Key(const std::string& mountPoint) {
    return std::filesystem::path(mountPoint).lexically_normal().string();
}

// Runs fusermount3 with these arguments; true on exit status 0.
bool RunFusermount(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "fusermount3";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Unmounts at once; fails (EBUSY) while the mount is in use.
bool UnmountNow(const std::string& mountPoint) {
    if (geteuid() == 0) return umount2(mountPoint.c_str(), 0) == 0;
    return RunFusermount({"-u", "-q", "--", mountPoint});
}

void ServeRequests(Served& served) {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    fuse_buf buffer{};
    bool brokeOff = false;
    while (!fuse_session_exited(served.session)) {
        int res = 0;
        RequestOrder::Kind kind = RequestOrder::Kind::kOther;
        std::uint64_t number = 0;
        {
            std::lock_guard lock(served.receiving);
            if (fuse_session_exited(served.session)) break;
            res = fuse_session_receive_buf(served.session, &buffer);
            if (res > 0) {
                kind = RequestOrder::KindOf(OpcodeOf(buffer, res));
                number = served.order.Received(kind);
            }
        }
        if (res == -EINTR || res == -EAGAIN) continue;
        if (res <= 0) {
            brokeOff = res < 0;
            break;
        }
        if (kind == RequestOrder::Kind::kChange) served.order.AwaitEarlierReleases(number);
        fuse_session_process_buf(served.session, &buffer);
        if (kind == RequestOrder::Kind::kRelease) served.order.Finished(number);
    }
    std::free(buffer.mem);
    // One worker leaving ends the session for all: the others are woken.
    fuse_session_exit(served.session);
    std::lock_guard lock(served.mutex);
    served.live.erase(pthread_self());
    for (pthread_t other : served.live) pthread_kill(other, kWakeSignal);
    served.brokeOff = served.brokeOff || brokeOff;
}

}  // namespace

std::string EscapeFuseOption(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool DetachMount(const std::string& mountPoint) {
    if (geteuid() == 0 && umount2(mountPoint.c_str(), MNT_DETACH) == 0) return true;
    return RunFusermount({"-u", "-q", "-z", "--", mountPoint});
}

int FuseMain(const FuseMountOptions& options, const fuse_operations& operations, void* privateData,
             const MountedCallback& mounted) {
    InstallWakeHandler();
    fuse_set_log_func(KeepFuseMessage);
    tLastFuseMessage.clear();

    std::string mountOptions = "fsname=" + EscapeFuseOption(options.fsName) +
                               ",subtype=" + EscapeFuseOption(options.subtype) +
                               ",default_permissions";
    if (options.readOnly) mountOptions += ",ro";
    std::string program = "zavudisk", dashO = "-o";
    char* argv[] = {program.data(), dashO.data(), mountOptions.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);

    fuse* f = fuse_new(&args, &operations, sizeof operations, privateData);
    // Parsing made the arguments a copy of ours; fuse_new kept what it needs.
    fuse_opt_free_args(&args);
    if (f == nullptr) {
        mounted(-EINVAL, "cannot start the file system: " + tLastFuseMessage);
        return -EINVAL;
    }
    const std::string key = Key(options.mountPoint);
    auto served = std::make_shared<Served>();
    served->session = fuse_get_session(f);
    {
        std::lock_guard lock(gRegistryMutex);
        if (gRegistry.count(key) != 0) {
            fuse_destroy(f);
            mounted(-EBUSY, key + " is already mounted by this program");
            return -EBUSY;
        }
        gRegistry[key] = served;
    }
    auto unregister = [&] {
        std::lock_guard lock(gRegistryMutex);
        gRegistry.erase(key);
    };
    if (fuse_mount(f, options.mountPoint.c_str()) != 0) {
        unregister();
        std::string why = tLastFuseMessage.empty() ? "mount failed" : tLastFuseMessage;
        fuse_destroy(f);
        mounted(-EIO, "cannot mount " + options.mountPoint + ": " + why);
        return -EIO;
    }

    // Workers block the stop signals the program waits for, as this thread
    // does; they take the wake signal only.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(served->mutex);
        int count = options.threads > 0 ? options.threads : 1;
        for (int i = 0; i < count; ++i) {
            workers.emplace_back([&served] { ServeRequests(*served); });
            served->live.insert(workers.back().native_handle());
        }
    }
    mounted(0, {});
    for (auto& worker : workers) worker.join();

    bool leftAttached = false, stopRequested = false;
    {
        std::lock_guard lock(served->mutex);
        served->done = true;
        stopRequested = served->stopRequested;
        leftAttached = served->brokeOff && !stopRequested;
    }
    served->finished.notify_all();
    unregister();
    // A session that ended by itself (a read failed, the connection was
    // aborted) may leave its mount attached: detach it, or the folder would
    // answer ENOTCONN.
    if (leftAttached || (!stopRequested && IsDeadMount(key))) DetachMount(key);
    fuse_destroy(f);
    return 0;
}

bool FuseUnmount(const std::string& mountPoint, int graceMs) {
    const std::string key = Key(mountPoint);
    std::shared_ptr<Served> served;
    {
        std::lock_guard lock(gRegistryMutex);
        auto it = gRegistry.find(key);
        if (it != gRegistry.end()) served = it->second;
    }
    if (!served) return DetachMount(key);
    {
        std::lock_guard lock(served->mutex);
        served->stopRequested = true;
    }
    bool unmounted = UnmountNow(key) || DetachMount(key);

    std::unique_lock lock(served->mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    if (served->finished.wait_until(lock, deadline, [&] { return served->done; })) {
        return unmounted;
    }
    // Still in use after the detach: end the session; later requests of the
    // programs that held it open fail.
    fuse_session_exit(served->session);
    while (!served->done) {
        for (pthread_t worker : served->live) pthread_kill(worker, kWakeSignal);
        served->finished.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace zavu
