/*
 * Logs in, mounts both drives and stays in the foreground until the watch on them ends, turning
 * each result into a message and an exit status. RunMountCommand drives this on the main thread:
 * arguments, password line, LoginFlow, a forced password change if the server asks for one, then
 * WatchDisks and flow.End(). StopSignals takes the end signals on a second thread, and its four
 * flags under one mutex decide whether a signal cuts the login flow or only wakes the main thread.
 * The signals have to be blocked before that thread or another one starts, and the flow has to
 * outlive StopSignals, which calls into it.
 */
#include "client/console/core/mount_command.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "client/console/core/client_config.h"
#include "client/console/core/end_signals.h"
#include "client/console/core/input_lines.h"
#include "client/console/core/login_flow.h"
#include "client/console/core/mount_session.h"
#include "client/console/core/session_mount.h"
#include "client/console/core/unsent_watch.h"
#include "platform/fuse_driver.h"

namespace zavu {
namespace {

// Digits only and at most five of them, so atoi meets no sign or blank and cannot overflow. "8080"
// passes and "00080" gives 80, while "0" and "65536" get through the text check and fail on the
// range. `port` is already overwritten in that last case, so callers must not use it after false.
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
    // Without a colon `port` is left alone, so the default set in MountCommandArgs stands.
    // "pc1:8080" splits into "pc1" and 8080; "pc1:" fails because ParsePort rejects an empty text,
    // and ":8080" because the host is empty.
    std::size_t colon = value.rfind(':');
    if (colon == std::string::npos) {
        host = value;
        return !host.empty();
    }
    host = value.substr(0, colon);
    return !host.empty() && ParsePort(value.substr(colon + 1), port);
}

// The end signals on a thread of their own: before the drives are up a
// signal stops the login flow at once (it undoes what it mounted); after,
// it wakes Wait() for the orderly end.
class StopSignals {
  public:
    // The thread runs as soon as the object is built, so the caller must have blocked `signals` by
    // then; otherwise a signal could take its default action instead of reaching sigtimedwait.
    StopSignals(const sigset_t& signals, LoginFlow& flow)
        : signals_(signals), flow_(flow), thread_([this] { Run(); }) {}
    // The lock is released before the join, since Run needs the mutex to see finished_. Run looks
    // at the flag after each wait, so the join takes about 200 ms at most unless a Stop() is still
    // running.
    ~StopSignals() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        thread_.join();
    }

    // From here on a signal no longer stops the flow. One noted earlier is not lost: signalled_
    // stays set, so the next WaitFor returns at once.
    void Mounted() {
        std::lock_guard lock(mutex_);
        mounted_ = true;
    }
    // While the program waits for its input, a signal is only noted: the
    // login is still there to end (LOGOUT), not cut.
    void WaitingForInput(bool waiting) {
        std::lock_guard lock(mutex_);
        waiting_ = waiting;
    }
    bool Signalled() {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    // Whether a signal came within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) {
        // signalled_ is never cleared, so after the first signal each call returns true without
        // waiting. The predicate also keeps a spurious wakeup from being taken for a signal.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return signalled_; });
    }

  private:
    void Run() {
        // 200,000,000 ns, or 200 ms. The timeout exists so that the thread comes round to
        // finished_ even when no signal arrives.
        const timespec tick{0, 200 * 1000 * 1000};
        for (;;) {
            const int sig = sigtimedwait(&signals_, nullptr, &tick);
            std::unique_lock lock(mutex_);
            // Looked at before the result of the wait, so a signal taken while the object is being
            // destroyed is no longer passed to the flow. A negative result, a timeout or an
            // interrupted wait, just starts the next turn.
            if (finished_) return;
            if (sig < 0) continue;
            signalled_ = true;
            // Decided under the lock but acted on after it, so that the main thread can still call
            // Signalled or WaitingForInput while flow_.Stop() runs.
            const bool stopFlow = !mounted_ && !waiting_;
            lock.unlock();
            changed_.notify_all();
            if (stopFlow) flow_.Stop();
        }
    }

    const sigset_t signals_;
    LoginFlow& flow_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool mounted_ = false;    // guarded by mutex_
    bool waiting_ = false;    // guarded by mutex_
    bool signalled_ = false;  // guarded by mutex_
    bool finished_ = false;   // guarded by mutex_
    std::thread thread_;      // last: runs on the members above
};

// Why the server refused a new password, for the message.
std::string RefusalReason(const PasswdRefusal& refusal) {
    // No default label, so a compiler that warns about unhandled enumerators can point out a new
    // Kind. kUnsaid leaves the switch for the general advice below it.
    switch (refusal.kind) {
        case PasswdRefusal::Kind::kTooShort:
            return "it needs at least " + std::to_string(refusal.minLength) + " characters";
        case PasswdRefusal::Kind::kInitial:
            return "it cannot be the initial password";
        case PasswdRefusal::Kind::kUnsaid:
            break;
    }
    return "choose another one";
}

// Why a first change that the flow gave up on ended the login.
std::string FailedChangeReason(const LoginFlow::FirstChange& change) {
    // Each text tells the user which password to try next. kChanged gets here only when the login
    // did not go on to a status the caller can report, and the last two outcomes leave open which
    // password the server holds, so their text names both.
    switch (change.password) {
        case PasswordOutcome::kChanged:
            return "the new password was stored, but the server still asks for a change; "
                   "log in again with the new password";
        case PasswordOutcome::kUnreachable:
            return "cannot reach the server; the password was not changed";
        case PasswordOutcome::kWrongPassword:
        case PasswordOutcome::kNotLoggedIn:
            return "the server ended the login; the password was not changed, log in again";
        case PasswordOutcome::kRefused:
        case PasswordOutcome::kUnconfirmed:
            break;
    }
    return "the new password was sent but not confirmed; log in again with the new password, "
           "or the old one if that fails";
}

// The forced first change: each further input line is a new password (on
// a terminal: asked twice, without echo), until the server takes one and
// the drives mount. The run goes on with `result` when this returns true;
// otherwise it ends with `exitCode`, the login ended (LOGOUT).
bool ChooseFirstPassword(LoginFlow& flow, StopSignals& stop, InputLines& input,
                         const LoginRequest& request, std::ostream& err, LoginOutcome& result,
                         int& exitCode) {
    const auto signalled = [&stop] { return stop.Signalled(); };
    // A stop signal while waiting for a line: the login ends in order.
    const auto next = [&](const char* prompt) -> std::optional<std::string> {
        // The flag covers just the wait for the line. A signal in that time does not stop the
        // flow, so the login is still whole when AbandonLogin ends it below.
        stop.WaitingForInput(true);
        auto line = input.Next(signalled, /*hidden=*/true, [&] {
            if (input.Terminal()) err << prompt << std::flush;
        });
        stop.WaitingForInput(false);
        if (input.Terminal()) err << "\n";
        // A signal outranks a line that was read: the line is dropped, and the caller sees the
        // same nullopt as at the end of the input.
        if (stop.Signalled()) return std::nullopt;
        return line;
    };
    if (input.Terminal()) {
        err << "zavuclient mount: " << request.name
            << " still has the initial password; the server requires a new one first.\n";
    }
    for (;;) {
        std::optional<std::string> fresh = next("New password: ");
        // Only a terminal asks for the repeat; piped input uses one line per attempt. Two
        // different entries start over without anything being sent to the server.
        if (fresh && input.Terminal()) {
            const std::optional<std::string> repeated = next("Repeat the new password: ");
            if (repeated && *repeated != *fresh) {
                err << "zavuclient mount: the two entries differ; try again\n";
                continue;
            }
            // A missing repeat, from the end of the input or a signal, voids the first entry too,
            // so an unconfirmed password is never sent and the branch below ends the login.
            if (!repeated) fresh.reset();
        }
        // Two ways lead here: a signal, which exits 0 without a message, and the end of the input,
        // which exits 1 and explains what was expected. Both end the login first.
        if (!fresh) {
            flow.AbandonLogin();
            exitCode = stop.Signalled() ? 0 : 1;
            if (!stop.Signalled()) {
                err << "zavuclient mount: " << request.name
                    << " still has the initial password and the server requires a new one "
                       "first: give it as the next line of standard input (logged out, nothing "
                       "mounted)\n";
            }
            return false;
        }
        // Caught here without asking the server. On piped input the line is used up and the next
        // one is tried.
        if (*fresh == request.password) {
            err << "zavuclient mount: the new password must differ from the initial one\n";
            continue;
        }
        const LoginFlow::FirstChange change = flow.ChangeFirstPassword(*fresh);
        // kMustChange after the attempt means that the login still stands and waits for another
        // password, so the loop goes on with the next line.
        if (change.login.status == LoginStatus::kMustChange) {
            err << "zavuclient mount: the server refused the new password: "
                << RefusalReason(change.refusal) << "\n";
            continue;
        }
        // Once the password is changed, a stop or a failed mount also counts as going on:
        // RunMountCommand's switch already has the exit status and the message for them. Other
        // combinations are explained here and end with 1.
        result = change.login;
        if (change.password == PasswordOutcome::kChanged &&
            (result.status == LoginStatus::kLoggedIn || result.status == LoginStatus::kStopped ||
             result.status == LoginStatus::kMountFailed)) {
            return true;
        }
        err << "zavuclient mount: " << FailedChangeReason(change) << "\n";
        exitCode = 1;
        return false;
    }
}

}  // namespace

// The default port is written out in the text, so it has to be changed together with
// kDefaultServerPort.
std::string MountUsage() {
    return "usage: zavuclient mount --server HOST[:PORT] --class CLASS --name NAME\n"
           "                        [--own DIR] [--resources DIR]\n"
           "\n"
           "Logs in to the zavuDisk server and mounts the student's own disk (read-write)\n"
           "and the class resources (read-only) as two folders, in the foreground.\n"
           "The password is read from the first line of standard input.\n"
           "When the server requires a new password first (the initial one is still in\n"
           "use), the next line is the new password (on a terminal it is asked for twice,\n"
           "without echo); once the server has taken it the drives mount. A refused new\n"
           "password is explained and the following line tried; without a further line\n"
           "the program logs out and exits 1, nothing mounted.\n"
           "\n"
           "  --server HOST[:PORT]  the server (port 18783 when omitted)\n"
           "  --class CLASS         the class to log in to\n"
           "  --name NAME           the student's login name\n"
           "  --own DIR             mount folder of the own disk\n"
           "                        (default ~/<user name>的云盘空间, or ZMount in setup.ini)\n"
           "  --resources DIR       mount folder of the resources\n"
           "                        (default ~/<resources label>, or YMount in setup.ini)\n"
           "\n"
           "SIGINT, SIGTERM, SIGHUP (the terminal or ssh session closed) or SIGQUIT sends\n"
           "pending edits (cut after 10 s), keeps what cannot be sent under\n"
           "$XDG_DATA_HOME/zavudisk/unsent, unmounts both folders, logs out, empties the\n"
           "cache and exits 0; during the login or the mount it gives up at once and\n"
           "leaves nothing mounted.\n";
}

bool ParseMountArgs(const std::vector<std::string>& args, MountCommandArgs& parsed,
                    std::string& error) {
    parsed = MountCommandArgs{};
    bool haveServer = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the parsing at once, so required options may be missing and later arguments go
        // unchecked. An unknown argument in front of it still fails first.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return true;
        }
        // The branches only choose where the value goes; the shared code after them takes the next
        // argument as it stands, even one that begins with "--". The server value goes through a
        // local string because it still has to be split into host and port.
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
            // Refused with a reason of its own rather than as unknown, because a command line can
            // be read by other users in the process list.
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
    // An empty value counts as a missing option, so --name "" ends here as well.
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

int RunMountCommand(const std::vector<std::string>& args, int inputFd, std::ostream& out,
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
    InputLines input(inputFd);
    // Read while the signals still have their default action: Ctrl+C at this point simply ends the
    // program, with no login or mount to undo. A missing line becomes an empty password. The same
    // `input` supplies the later lines for a forced password change.
    const std::string password = input.Next().value_or("");

    // Blocked before any thread starts, so that every thread inherits it
    // and only the signal thread below takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : kEndSignals) sigaddset(&stopSignals, sig);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A closed terminal or ssh session also closes the pipes of the
    // messages: a write to them must not end the run before its orderly end.
    ::signal(SIGPIPE, SIG_IGN);

    // Tested before the login, so that a machine without FUSE fails with no login to end.
    if (!platform::FuseAvailable()) {
        err << "zavuclient mount: FUSE is not available (/dev/fuse or fusermount3 is missing)\n";
        return 1;
    }
    LoginRequest request;
    // The file's settings come first and the command line is laid over them. The port is replaced
    // in every case, by the default when none was given, while the folders are replaced only when
    // their option was used.
    request.config = LoadClientConfig();
    request.config.ServerPort = parsed.port;
    if (!parsed.ownDir.empty()) request.config.ZMount = parsed.ownDir;
    if (!parsed.resourcesDir.empty()) request.config.YMount = parsed.resourcesDir;
    request.server = parsed.host;
    request.className = parsed.className;
    request.name = parsed.name;
    request.password = password;

    // Declared before `stop`, so on every return the signal thread is joined before the flow it
    // may call is destroyed.
    LoginFlow flow(LoginPolicy{.needBothDrives = true, .setClock = false},
                   SessionMountStep(platform::ProcessEnvironment()));
    StopSignals stop(stopSignals, flow);
    LoginOutcome result = flow.LogIn(request);
    if (result.status == LoginStatus::kMustChange) {
        int exitCode = 1;
        if (!ChooseFirstPassword(flow, stop, input, request, err, result, exitCode))
            return exitCode;
    }
    // Told before the messages and the watch, so that a signal during those leads to flow.End()
    // rather than to a cut flow.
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
        case LoginStatus::kMustChange:  // handled above
            return 1;
    }
    if (!result.rescued.empty()) {
        err << "zavuclient mount: " << result.rescued.size()
            << " edited file(s) of an earlier run that ended abruptly were saved:\n";
        for (const auto& path : result.rescued) err << "  " << path.string() << "\n";
    }
    // Only kLoggedIn leaves the switch without returning, so the drives exist here and the pointer
    // may be followed.
    MountedDisks& disks = *flow.Disks();
    out << "mounted " << disks.OwnDiskDir().string() << " (own disk, read-write)\n"
        << "mounted " << disks.ResourcesDir().string() << " (class resources, read-only)\n";
    // A script that reads `out` through a pipe would otherwise not see the folders until the
    // program ends.
    out.flush();

    const WatchEnd watched = WatchDisks(
        disks, [&stop](std::chrono::milliseconds timeout) { return stop.WaitFor(timeout); }, err);
    // Runs whichever way the watch ended. Edits that could not be sent are listed but do not
    // change the exit status, which depends on `watched` alone.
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
