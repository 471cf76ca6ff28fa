#include "tests/support/headless_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace zavu::test {

HeadlessServer::HeadlessServer(HeadlessOptions options) {
    std::vector<std::string> args{options.program,    "--root", options.root, "--public",
                                  options.publicPath, "--port", "0",          "--bind",
                                  options.bindAddress};
    if (!options.db.empty()) {
        args.insert(args.end(), {"--db", options.db});
        if (options.pauseTimeTable) args.push_back("--pause-timetable");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        ::dup2(out[1], STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.openFiles && ::setrlimit(RLIMIT_NOFILE, &*options.openFiles) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // "port N" once it listens.
    std::string text;
    pollfd p{out[0], POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buffer[64];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (text.rfind("port ", 0) != 0) {
        Kill();
        throw std::runtime_error("zavuserver-headless did not start: " + text);
    }
    port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + 5));
}

HeadlessServer::~HeadlessServer() { Kill(); }

bool HeadlessServer::Running() {
    if (status_ || pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

void HeadlessServer::Kill() {
    if (!Running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
}

int HeadlessServer::Stop() {
    if (Running()) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    }
    return status_.value_or(-1);
}

std::string HeadlessServer::State() {
    if (Running()) return "running";
    if (!status_) return "not started";
    if (WIFSIGNALED(*status_)) return "signal " + std::to_string(WTERMSIG(*status_));
    return "exit " + std::to_string(WEXITSTATUS(*status_));
}

}  // namespace zavu::test
