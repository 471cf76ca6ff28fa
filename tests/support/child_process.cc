/*
 * Starts a program with pipes on its standard streams and keeps track of it until it is reaped.
 * The constructor prepares pipes, arguments and environment, forks, and learns through an extra
 * pipe, closed by a successful exec, whether the start worked. Afterwards ReadLine stores what
 * lies past a line in pending_, and Stdout hands out that rest before the pipe's content. Signal,
 * Wait, Kill and State go through Running, which collects the exit status once into status_, so
 * that no signal goes to a process id already reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace zavu::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    net::UniqueFd read, write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    return {net::UniqueFd(fds[0]), net::UniqueFd(fds[1])};
}

// The pointers lead into the strings, so `texts` has to outlive them unchanged; execve finds the
// end of each list by the null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The test's environment with `added` in place of the variables it names.
std::vector<std::string> Environment(const std::vector<std::string>& added) {
    std::vector<std::string> vars = added;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        // The name keeps its "=", so that "PATH=" does not also match "PATHS=/x".
        std::string_view name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(added.begin(), added.end(),
                         [&](const std::string& a) { return a.starts_with(name); }))
            vars.emplace_back(entry);
    }
    return vars;
}

// In the child: `fd` becomes `target` and stays open across exec.
void Onto(int fd, int target) {
    // dup2 onto the same number does nothing and leaves close-on-exec set, so the flag is cleared
    // by hand; on another number dup2 itself leaves the copy without it.
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

// A child that ends without reading its input must not end the test process
// with SIGPIPE.
void WriteInput(int fd, const std::string& text) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EPIPE) {
                // The failed write leaves SIGPIPE pending while it is blocked. It is taken here,
                // without waiting, because restoring the old mask would otherwise deliver it.
                timespec now{};
                ::sigtimedwait(&pipe, nullptr, &now);
            }
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Everything readable now from a non-blocking fd.
void Drain(int fd, std::string& text) {
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options)
    : endSignal_(options.endSignal) {
    // Made before fork: the child of a threaded process may only make
    // async-signal-safe calls until exec.
    std::vector<std::string> vars = Environment(options.env);
    std::vector<char*> argp = Pointers(argv), envp = Pointers(vars);
    Pipe in = MakePipe(), out = MakePipe(), err, exec = MakePipe();
    if (options.captureStderr) err = MakePipe();

    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        Onto(in.read.get(), STDIN_FILENO);
        Onto(out.write.get(), STDOUT_FILENO);
        if (err.write) Onto(err.write.get(), STDERR_FILENO);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        // Handlers end with exec, but ignored signals stay ignored across it, hence the reset. The
        // calls for SIGKILL and SIGSTOP fail and change nothing.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options.openFiles || ::setrlimit(RLIMIT_NOFILE, &*options.openFiles) == 0)
            ::execve(argp[0], argp.data(), envp.data());
        // Tells the parent why; exec closes this pipe when it succeeds.
        int error = errno;
        (void)!::write(exec.write.get(), &error, sizeof error);
        ::_exit(127);
    }
    // As long as the parent holds a writing end, the read below would not see end of file after a
    // successful exec.
    exec.write.reset();
    int error = 0;
    ssize_t n;
    while ((n = ::read(exec.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // Zero bytes mean that exec closed the pipe. A whole int is the child's errno, and that child
    // is about to exit, so Reap may block.
    if (n == sizeof error) {
        Reap(0);
        throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
    }
    in.read.reset();
    WriteInput(in.write.get(), options.input);
    out_ = std::move(out.read);
    err_ = std::move(err.read);
    // Drain stops at the first read that finds nothing, which needs non-blocking descriptors. The
    // flag sits on the reading ends, so the child's own writes still block.
    for (int fd : {out_.get(), err_.get()})
        if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (endSignal_ != SIGKILL) {
        Signal(endSignal_);
        Wait(10000);
    }
    Kill();
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto lf = pending_.find('\n'); lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{out_.get(), POLLIN, 0};
        // A timeout leaves an unfinished line in pending_, where a later ReadLine or Stdout finds
        // it.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char buffer[512];
        ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return {};
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::Stdout() {
    std::string text = std::move(pending_);
    pending_.clear();
    Drain(out_.get(), text);
    return text;
}

std::string ChildProcess::Stderr() {
    std::string text;
    Drain(err_.get(), text);
    return text;
}

void ChildProcess::Signal(int sig) {
    if (Running()) ::kill(pid_, sig);
}

void ChildProcess::Reap(int options) {
    int status = 0;
    // waitpid reports a child's end once, so after a status is stored it is not asked again.
    if (!status_ && ::waitpid(pid_, &status, options) == pid_) status_ = status;
}

bool ChildProcess::Running() {
    Reap(WNOHANG);
    return !status_;
}

int ChildProcess::Wait(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
}

int ChildProcess::Stop(int timeoutMs) {
    Signal(SIGTERM);
    return Wait(timeoutMs);
}

void ChildProcess::Kill() {
    if (!Running()) return;
    ::kill(pid_, SIGKILL);
    Reap(0);
}

std::string ChildProcess::State() {
    if (Running()) return "running";
    if (WIFSIGNALED(*status_)) return "signal " + std::to_string(WTERMSIG(*status_));
    return "exit " + std::to_string(WEXITSTATUS(*status_));
}

}  // namespace zavu::test
