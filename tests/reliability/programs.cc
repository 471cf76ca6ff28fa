#include "tests/reliability/programs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "client/mount/fuse_drive.h"
#include "client/mount/mount_point.h"

extern char** environ;

namespace zavu::test {

namespace fs = std::filesystem;

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& input) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal handling and nothing blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = argv, vars = env;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argp[0], &actions, &attr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    out_ = out[0];
    err_ = err[0];
}

Child::~Child() {
    Kill();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

std::string Child::ReadLine(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto lf = pending_.find('\n'); lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char buffer[512];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Child::Stderr() {
    std::string text;
    char buffer[4096];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

int Child::Reap(int options) {
    if (reaped_ || pid_ <= 0) return 0;
    int status = 0;
    if (::waitpid(pid_, &status, options) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

bool Child::Running() {
    Reap(WNOHANG);
    return pid_ > 0 && !reaped_;
}

void Child::Kill() {
    if (!Running()) return;
    ::kill(pid_, SIGKILL);
    Reap(0);
}

int Child::Stop() {
    if (Running()) {
        ::kill(pid_, SIGTERM);
        Reap(0);
    }
    return status_;
}

std::string OwnLoopbackAddress(int salt) {
    unsigned id = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(100 + salt % 100) + "." + std::to_string((id >> 8) & 0xFF) +
           "." + std::to_string((id & 0xFF) | 1);
}

std::uint16_t FreePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    socklen_t length = sizeof in;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) == 0)
        port = ntohs(in.sin_port);
    ::close(fd);
    return port;
}

bool ServerProgram::Start() {
    if (options_.port == 0) options_.port = FreePort(options_.address);
    child_ = std::make_unique<Child>(
        std::vector<std::string>{ZAVU_HEADLESS_SERVER, "--root", options_.root.string(), "--public",
                                 options_.publicPath.string(), "--db", options_.db.string(),
                                 "--pause-timetable", "--port", std::to_string(options_.port),
                                 "--bind", options_.address},
        std::vector<std::string>{}, std::string{});
    // A port just given up may take a moment before it can be bound again.
    return child_->ReadLine(20000).rfind("port ", 0) == 0;
}

void ServerProgram::Kill() {
    if (child_) child_->Kill();
}

std::string ServerProgram::Endpoint() const {
    return options_.address + ":" + std::to_string(options_.port);
}

ClientFolders MakeClientFolders(const fs::path& base) {
    ClientFolders f{base / "home", base / "config", base / "cache", base / "data", {}, {}};
    f.own = f.home / "own";
    f.resources = f.home / "resources";
    fs::create_directories(f.home);
    return f;
}

ClientProgram::ClientProgram(const ClientFolders& folders, const std::string& endpoint,
                             const std::string& group, const std::string& name,
                             const std::string& password)
    : folders_(folders),
      child_({ZAVUCLIENT_PATH, "mount", "--server", endpoint, "--class", group, "--name", name,
              "--own", folders.own.string(), "--resources", folders.resources.string()},
             {"HOME=" + folders.home.string(), "XDG_CONFIG_HOME=" + folders.config.string(),
              "XDG_CACHE_HOME=" + folders.cache.string(), "XDG_DATA_HOME=" + folders.data.string()},
             password + "\n") {
    for (int i = 0; i < 2; ++i) {
        std::string line = child_.ReadLine(30000);
        output_ += line + "\n";
        if (line.rfind("mounted ", 0) != 0) return;
    }
    mounted_ = true;
}

ClientProgram::~ClientProgram() {
    child_.Kill();
    DetachLeftover(folders_.resources);
    DetachLeftover(folders_.own);
}

void ClientProgram::Kill() { child_.Kill(); }

int ClientProgram::Stop() { return child_.Stop(); }

bool IsMountPoint(const fs::path& folder) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return FindMount(ParseMountInfo(text.str()), MountTablePath(folder)).has_value();
}

void DetachLeftover(const fs::path& folder) {
    if (!folder.empty() && IsMountPoint(folder)) DetachMount(MountTablePath(folder).string());
}

}  // namespace zavu::test
