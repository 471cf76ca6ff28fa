// `zavuclient mount` as a script runs it: a real process with the password
// on standard input, the real server on loopback, signals to end it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/client/console/extension_server.h"
#include "tests/client/mount/mount_fixture.h"
#include "tests/client/vfs/vfs_test_util.h"
#include "tests/support/child_process.h"

namespace zavu::test {
namespace {

// Starts the client program as a child process against a server on loopback and judges it by its
// output, exit status, mounts and leftover files. A typical test reads the "mounted" lines, which
// show that the drives are up, then points own_ and resources_ at them so that Sh() works in the
// own disk and the fixture can detach them after a failure. It then sends a signal, waits for the
// exit, and only after that looks for leftovers. Some tests replace the real server with a
// scripted peer that can hold back an answer, and a derived fixture adds a user who must change
// the initial password first.
class MountCommand : public MountFixture {
  protected:
    // CacheFolder() and UnsentFolder() are built from these same XDG folders, so the paths must
    // change together. Another `cache` name gives a client a cache apart from the one the
    // fixture's own Mount() uses; the data folder stays the same.
    std::vector<std::string> Env(const std::string& cache = "cache") const {
        return {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (tmp_.path() / "config").string(),
                "XDG_CACHE_HOME=" + (tmp_.path() / cache).string(),
                "XDG_DATA_HOME=" + (tmp_.path() / "data").string()};
    }
    // The student's name has to stay the last element: ForcedChange replaces args_.back() to log
    // in as somebody else.
    std::vector<std::string> Args(int port) const {
        return {"mount",  "--server", "127.0.0.1:" + std::to_string(port), "--class", kGroup,
                "--name", kStudent};
    }
    // zavuclient with its standard streams on pipes; a test that fails
    // half-way ends it as a script would, with SIGTERM.
    static ChildProcess Client(std::vector<std::string> args, std::vector<std::string> env,
                               std::string input) {
        args.insert(args.begin(), ZAVUCLIENT_PATH);
        ChildOptions options;
        options.env = std::move(env);
        options.input = std::move(input);
        options.endSignal = SIGTERM;
        return ChildProcess(std::move(args), std::move(options));
    }
    // The two "mounted" lines, each with its LF.
    static std::string MountedLines(ChildProcess& client) {
        std::string lines;
        // An empty result ends the loop early, so a client that fails before mounting gives ""
        // instead of two blank lines. Callers test for that before they use the folders.
        for (int i = 0; i < 2; ++i) {
            std::string line = client.ReadLine(30000);
            if (line.empty()) break;
            lines += line + "\n";
        }
        return lines;
    }
    // Holds for kStudent only, giving "alice的云盘空间" in the temporary home. Tests that log in as
    // another user build that user's folder name themselves.
    fs::path OwnDefault() const { return home_ / (std::string(kStudent) + "的云盘空间"); }
    fs::path ResourcesDefault() const { return home_ / "课堂资源"; }

    // Polls every 20 ms and returns as soon as `done` holds, without sleeping if it holds at once.
    // `waited` adds up the sleeps only, so a slow `done` stretches the real time. With the default
    // 10000 there are at most 500 sleeps and 501 checks, the last one after the final sleep.
    static bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
        for (int waited = 0; !done(); waited += 20) {
            if (waited >= ms) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Belongs to Env() with its default argument, and is also the cacheDir of the fixture's
    // Options(). A client started with another cache name leaves its files elsewhere, and
    // CacheFiles() does not see them.
    fs::path CacheFolder() const { return tmp_.path() / "cache/zavudisk/Cache"; }
    fs::path UnsentFolder() const { return tmp_.path() / "data/zavudisk/unsent"; }
    // The cache files left in the private cache folder.
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> files;
        // A folder that was never made counts as empty; directory_iterator would throw on a
        // missing path.
        if (!fs::exists(CacheFolder())) return files;
        // Checked on each call, so every test that looks for leftovers also proves that other
        // users cannot open an existing cache folder.
        EXPECT_EQ(Mode(CacheFolder()), 0700u);
        for (const auto& entry : fs::directory_iterator(CacheFolder())) {
            // The journal may stay behind after a run, so it does not count as a leftover.
            if (entry.path().filename() != "modified.journal")
                files.push_back(entry.path().filename().string());
        }
        return files;
    }
    static mode_t Mode(const fs::path& path) {
        // Zeroed first, so a failed stat() yields mode 0 besides the failed expectation, not a
        // random value.
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a
        // comparison with 0700 also fails if one of those is set.
        return st.st_mode & 07777;
    }

    // After a run: nothing mounted, no folder left in the home, nothing of
    // the student's files in the cache.
    void ExpectNothingLeft() {
        // Call this after Wait(), since a running client still has its folders mounted. The mount
        // checks cover the default folders only; a test that chooses other folders has to check
        // those itself.
        EXPECT_FALSE(IsMounted(OwnDefault()));
        EXPECT_FALSE(IsMounted(ResourcesDefault()));
        EXPECT_TRUE(fs::is_empty(home_)) << "folders left in the home";
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{}) << "plain copies left in the cache";
    }
};

// Each way a terminal user ends it, a closed terminal or ssh session
// (SIGHUP) included: edits sent, logged out, nothing left behind.
TEST_F(MountCommand, MountsBothDrivesAndLeavesCleanlyOnEachSignal) {
    Put(ServerResources() / "handout.txt", "handout");
    // Each signal gets a fresh client on the same home and server, so a mount, folder or login
    // left by one turn would also disturb the next.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::sigabbrev_np(sig));
        ChildProcess client = Client(Args(server_.port()), Env(), std::string(kPassword) + "\n");
        std::string lines = MountedLines(client);
        EXPECT_EQ(lines, "mounted " + OwnDefault().string() + " (own disk, read-write)\nmounted " +
                             ResourcesDefault().string() + " (class resources, read-only)\n");
        // From here Sh() runs in the mounted own disk, and the fixture's destructor knows what to
        // detach if the test stops early.
        own_ = OwnDefault();
        resources_ = ResourcesDefault();
        // sigabbrev_np() leaves out the "SIG", so SIGHUP gives "HUP.txt". A separate name per
        // signal keeps the check on the server from being met by a file of an earlier turn.
        std::string name = std::string(::sigabbrev_np(sig)) + ".txt";
        EXPECT_EQ(Sh("echo written > " + name + " && cat '" +
                     (ResourcesDefault() / "handout.txt").string() + "'")
                      .output,
                  "handout");
        // The signal follows the write directly, with no sync between them, so the file can reach
        // the server's disk only if it was sent on close or during the shutdown.
        client.Signal(sig);
        EXPECT_EQ(client.Wait(), 0) << client.Stderr();
        EXPECT_EQ(Slurp(ServerOwn() / name), "written\n");
        EXPECT_EQ(server_.Lines("WHOAMI"), std::vector<std::string>{}) << "logged out";
        ExpectNothingLeft();
    }
}

TEST_F(MountCommand, KeepsWhatCannotBeSentAndSaysWhere) {
    ChildProcess client = Client(Args(server_.port()), Env(), std::string(kPassword) + "\n");
    ASSERT_EQ(MountedLines(client).size() > 0, true);
    own_ = OwnDefault();
    resources_ = ResourcesDefault();
    // Stopped only once the drives are up: the mount stays in place, but the save below has
    // nowhere to go.
    server_.server().Stop();
    // Python raises the error that close() returns, while a shell redirection may drop it, so the
    // failed save becomes visible in the output.
    ShResult r =
        Sh("python3 -c \"f = open('work.txt', 'w'); f.write('unsent work\\n'); f.close()\"");
    EXPECT_NE(r.output.find("Input/output error"), std::string::npos) << r.output;
    client.Signal(SIGTERM);
    // Unsent edits do not make the exit status a failure; the user learns of them from standard
    // error and finds them in the unsent folder.
    EXPECT_EQ(client.Wait(), 0);
    fs::path kept = UnsentFolder() / "work.txt";
    EXPECT_EQ(Slurp(kept), "unsent work\n");
    EXPECT_EQ(Mode(UnsentFolder()), 0700u) << "other users do not see the names";
    EXPECT_EQ(Mode(kept), 0600u);
    EXPECT_NE(client.Stderr().find(kept.parent_path().string()), std::string::npos);
    ExpectNothingLeft();
}

// A save the server refused is named on standard error with its reason
// while the run goes on; a teacher's logout ends the run (exit 1) with a
// message, after unmounting and keeping the edits the server lacks.
TEST_F(MountCommand, NamesRefusedSavesAndEndsAtATeachersLogout) {
    // The quota is 1048576, so the 2000000 bytes written below cannot fit.
    server_.store().SetStudentQuota(kGroup, kStudent, 1 << 20);
    ChildProcess client = Client(Args(server_.port()), Env(), std::string(kPassword) + "\n");
    ASSERT_FALSE(MountedLines(client).empty());
    own_ = OwnDefault();
    resources_ = ResourcesDefault();
    ShResult big = Sh("head -c 2000000 /dev/zero > big.bin");
    EXPECT_NE(big.output.find("Disk quota exceeded"), std::string::npos) << big.output;
    std::string err;
    const std::string named = (OwnDefault() / "big.bin").string() + ": over the quota\n";
    EXPECT_TRUE(WaitFor(
        [&] {
            // Output is gathered over all polls and kept for the later checks, so a message that
            // arrives in pieces is still found whole.
            err += client.Stderr();
            return err.find(named) != std::string::npos;
        },
        40000))
        << err;

    // The login is ended by address; the client connects from loopback.
    ASSERT_TRUE(server_.server().EndLogin("127.0.0.1"));
    // Written after the logout, so the server refuses it and the only copy is the one the client
    // keeps.
    ShResult draft = Python("f = open(\"draft.txt\", \"w\"); f.write(\"draft\\n\"); f.close()");
    EXPECT_NE(draft.output.find("Permission denied"), std::string::npos) << draft.output;
    // No signal is sent in this test: the client has to notice the ended login and stop by itself,
    // with status 1.
    EXPECT_EQ(client.Wait(40000), 1) << client.State();
    err += client.Stderr();
    EXPECT_NE(err.find("the teacher ended this login"), std::string::npos) << err;
    EXPECT_EQ(server_.Lines("WHOAMI"), std::vector<std::string>{}) << "logged in again";
    EXPECT_EQ(Slurp(UnsentFolder() / "draft.txt"), "draft\n");
    // The save refused earlier for its size is kept as well, and in full, not cut at the quota.
    EXPECT_EQ(fs::file_size(UnsentFolder() / "big.bin"), 2000000u);
    ExpectNothingLeft();
}

TEST_F(MountCommand, ARunAfterACrashRescuesItsEditsAndReplacesTheDeadMounts) {
    Put(ServerOwn() / "kept.txt", "kept");
    Put(ServerResources() / "handout.txt", "handout");
    {
        // The inner scope ends this process object before the second client starts on the same
        // folders.
        ChildProcess crashed = Client(Args(server_.port()), Env(), std::string(kPassword) + "\n");
        ASSERT_FALSE(MountedLines(crashed).empty());
        own_ = OwnDefault();
        resources_ = ResourcesDefault();
        EXPECT_EQ(Sh("cat '" + (ResourcesDefault() / "handout.txt").string() + "'").output,
                  "handout");
        // An edit still open when the run dies: never sent.
        const int fd = ::open((OwnDefault() / "draft.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        // The file is opened by the test process itself because the descriptor must outlive the
        // client. A shell command would close it on exit, and the close would let the client send
        // the edit.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "half done", 9), 9);
        // SIGKILL cannot be caught, so the client gets no chance to unmount, send edits or empty
        // its cache.
        crashed.Signal(SIGKILL);
        crashed.Wait();
        ::close(fd);
    }
    // The kernel keeps the mount entry although the process that served it is gone. The next run
    // has to replace exactly this state.
    ASSERT_TRUE(IsDeadMount(OwnDefault()));
    ASSERT_TRUE(IsDeadMount(ResourcesDefault()));
    EXPECT_FALSE(CacheFiles().empty()) << "a crash leaves the cache";

    ChildProcess again = Client(Args(server_.port()), Env(), std::string(kPassword) + "\n");
    EXPECT_EQ(MountedLines(again).substr(0, 8), "mounted ");
    EXPECT_EQ(Slurp(UnsentFolder() / "draft.txt"), "half done") << "rescued before emptying";
    // Checked before anything is read through the new mounts, so a file found here would come from
    // the crashed run.
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{}) << "the old plain copies are gone";
    EXPECT_EQ(Sh("cat kept.txt").output, "kept");
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(), 0) << again.Stderr();
    EXPECT_NE(again.Stderr().find((UnsentFolder() / "draft.txt").string()), std::string::npos)
        << again.Stderr();
    EXPECT_FALSE(IsMounted(OwnDefault()));
    EXPECT_FALSE(IsMounted(ResourcesDefault()));
}

// A server that speaks our extensions for one student with empty disks;
// `stall` holds the answer to every command starting with it.
class ExtensionPeer {
  public:
    explicit ExtensionPeer(std::string stall = {})
        : stall_(std::move(stall)),
          server_([this](const std::string& line) -> std::optional<std::string> {
              using testing::ExtensionServer;
              // The test for an empty prefix is needed because every string starts with "", and a
              // peer without a stall would otherwise hold back each command.
              if (!stall_.empty() && line.starts_with(stall_)) {
                  std::unique_lock lock(mutex_);
                  // The predicate covers a release that came before the wait began. The 30 seconds
                  // are far longer than the 5 a test grants the client, so a client that waits for
                  // the answer fails the test.
                  released_.wait_for(lock, std::chrono::seconds(30), [this] { return free_; });
                  return std::nullopt;
              }
              // Must come before the general "LOGIN " case, which answers any other name or
              // password with an empty list, meaning refused.
              if (line == std::string("LOGIN ") + kGroup + " " + kStudent + " " + kPassword)
                  return ExtensionServer::LoginReply();
              if (line.starts_with("LOGIN ")) return ExtensionServer::List({});
              if (line == "EXTLIST")
                  return ExtensionServer::List({"EXTLIST", "SCHEDULE", "LOGOUT"});
              if (line.starts_with("SCHEDULE ")) return ExtensionServer::List({"closed"});
              if (line.starts_with("LIST ")) return ExtensionServer::EmptyListing();
              return std::nullopt;
          }) {}
    ~ExtensionPeer() {
        {
            // The flag is set under the mutex so that the handler cannot miss it between its check
            // and its wait. This body runs before server_ is destroyed, so a stalled handler is
            // let go first and does not hold up the teardown for its 30 seconds.
            std::lock_guard lock(mutex_);
            free_ = true;
        }
        released_.notify_all();
    }
    int port() const { return server_.port(); }
    const testing::ExtensionServer& server() const { return server_; }

  private:
    const std::string stall_;
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_; set once, by the destructor, and never cleared.
    bool free_ = false;
    testing::ExtensionServer server_;  // last: its thread uses the members above
};

TEST_F(MountCommand, SigtermDuringAStalledLoginEndsAtOnceWithNothingMounted) {
    ExtensionPeer peer("LOGIN ");
    ChildProcess client = Client(Args(peer.port()), Env(), std::string(kPassword) + "\n");
    // Waits until the peer has noted the LOGIN, so the signal meets a client that is waiting for
    // the answer and not one still starting up.
    ASSERT_TRUE(WaitFor([&] { return peer.server().Lines().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(5000), 0) << client.State();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ExpectNothingLeft();
}

// Needs the transfers cut by CancelAllTransfers(): the mount's own listing
// of the roots cannot be abandoned.
TEST_F(MountCommand, SigtermDuringAStalledMountEndsAtOnceWithNothingMounted) {
    // LOGIN is answered normally here and only the listing stalls, which brings the client past
    // the login and into the mount step.
    ExtensionPeer peer("LIST ");
    ChildProcess client = Client(Args(peer.port()), Env(), std::string(kPassword) + "\n");
    ASSERT_TRUE(WaitFor([&] {
        const auto lines = peer.server().Lines();
        return !lines.empty() && lines.back().starts_with("LIST ");
    }));
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(5000), 0) << client.State();
    ExpectNothingLeft();
}

TEST_F(MountCommand, SigtermLogsOutAndARefusedClassIsToldWhy) {
    ExtensionPeer peer;
    {
        // The peer refuses this password with an empty list and reports the schedule as closed,
        // and the client then names the time table as the reason. Standard error is compared
        // whole, so no second message may appear.
        ChildProcess client = Client(Args(peer.port()), Env(), "wrong\n");
        EXPECT_EQ(client.Wait(), 1);
        EXPECT_EQ(client.Stderr(), std::string("zavuclient mount: class ") + kGroup +
                                       " may not log in now (time table)\n");
    }
    ChildProcess client = Client(Args(peer.port()), Env(), std::string(kPassword) + "\n");
    ASSERT_FALSE(MountedLines(client).empty());
    own_ = OwnDefault();
    resources_ = ResourcesDefault();
    // Neither the refused run nor the mounted one has logged out so far, so the LOGOUT found below
    // was caused by the signal.
    EXPECT_FALSE(peer.server().Received("LOGOUT"));
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(), 0) << client.Stderr();
    EXPECT_EQ(peer.server().Lines().back(), "LOGOUT");
    ExpectNothingLeft();
}

TEST_F(MountCommand, FailuresSayOneLineAndMountNothing) {
    // Status 1 stands for a run that failed, 2 for a command line that was not accepted.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string password;
        int status;
        const char* message;
    } cases[] = {
        {"wrong password", Args(server_.port()), "wrong\n", 1, "login refused"},
        {"no password", Args(server_.port()), "", 1, "login refused"},
        {"unreachable server", Args(DeadPort()), std::string(kPassword) + "\n", 1,
         "cannot reach the server"},
        {"missing arguments", {"mount", "--server", "127.0.0.1"}, "", 2, "required"},
        {"password as an argument",
         {"mount", "--server", "h", "--class", "c", "--name", "n", "--password", "p"},
         "",
         2,
         "standard input"},
    };
    for (const auto& c : cases) {
        ChildProcess client = Client(c.args, Env(), c.password);
        EXPECT_EQ(client.Wait(), c.status) << c.what;
        std::string err = client.Stderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        // Exactly one LF: the message is a single, finished line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_EQ(client.Stdout(), "") << c.what;
        ExpectNothingLeft();
    }
}

TEST_F(MountCommand, ABusyFolderFailsTheRunAndLeavesNothingMounted) {
    Mount();  // this process's drives hold own_ and resources_
    std::vector<std::string> args = Args(server_.port());
    fs::path mine = tmp_.path() / "cli-own";
    // The own disk gets a new folder while the resources are sent to one that is already a mount.
    // One usable folder is not enough: the run must fail as a whole and leave `mine` neither
    // mounted nor created.
    args.insert(args.end(), {"--own", mine.string(), "--resources", own_.string()});
    // A cache of its own, because the drives mounted by this process are using the default one.
    ChildProcess client = Client(args, Env("cli-cache"), std::string(kPassword) + "\n");
    EXPECT_EQ(client.Wait(), 1);
    std::string err = client.Stderr();
    EXPECT_NE(err.find("busy"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(IsMounted(mine));
    EXPECT_FALSE(fs::exists(mine));
    // The drive that was there first still works after the failed run.
    EXPECT_EQ(Sh("echo still > fine.txt && cat fine.txt").output, "still\n");
}

TEST_F(MountCommand, WithoutTheFuseDeviceNothingIsMounted) {
    // Making a mount namespace and bind-mounting inside it need root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a private mount namespace";
    // /dev/fuse covered by a plain file, in a mount namespace of its own.
    Put(tmp_.path() / "nofuse", "");
    std::string script = "mount --bind '" + (tmp_.path() / "nofuse").string() +
                         "' /dev/fuse && echo '" + kPassword + "' | '" ZAVUCLIENT_PATH +
                         "' mount --server 127.0.0.1:" + std::to_string(server_.port()) +
                         " --class " + kGroup + " --name " + kStudent;
    // The script is quoted here for the inner sh -c and again by Sh() for the outer one. The
    // folder is given because nothing is mounted and own_ is still empty. The bind mount vanishes
    // with the namespace, so the host's /dev/fuse stays as it was.
    ShResult r = Sh("unshare -m sh -c '" + Quote(script) + "'", tmp_.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("FUSE is not available"), std::string::npos) << r.output;
    ExpectNothingLeft();
}

// The program's own help too, on a machine without a display (over ssh).
TEST_F(MountCommand, HelpDescribesTheContract) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    // All three spellings must show every part listed below, so the program's own help has to
    // include what `mount --help` tells.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"mount", "--help"}, {"--help"}, {"-h"}}) {
        ChildProcess client = Client(args, env, "");
        EXPECT_EQ(client.Wait(), 0) << args.back();
        std::string text = client.Stdout();
        for (const char* part :
             {"--server HOST[:PORT]", "--class CLASS", "--name NAME", "--own DIR",
              "--resources DIR", "standard input", "18783", "SIGTERM"}) {
            EXPECT_NE(text.find(part), std::string::npos) << args.front() << ": " << part;
        }
    }
}

TEST_F(MountCommand, OwnAndResourcesFoldersCanBeChosen) {
    // One folder is missing and the other exists beforehand, so the run shows both outcomes: the
    // first is removed at the end, the second stays.
    fs::path own = tmp_.path() / "mine", res = tmp_.path() / "res";
    fs::create_directories(res);  // the student's own folder: kept after the run
    std::vector<std::string> args = Args(server_.port());
    args.insert(args.end(), {"--own", own.string(), "--resources", res.string()});
    ChildProcess client = Client(args, Env(), std::string(kPassword) + "\n");
    EXPECT_NE(MountedLines(client).find(own.string()), std::string::npos);
    own_ = own;
    resources_ = res;
    EXPECT_TRUE(IsMounted(own));
    EXPECT_TRUE(IsMounted(res));
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_FALSE(fs::exists(own));  // made for the mount, removed after it
    EXPECT_TRUE(fs::is_directory(res));
    // With both folders chosen elsewhere, the empty home also shows that the default ones were not
    // left there.
    ExpectNothingLeft();
}

// The forced first change from standard input: each further line is a
// new password, tried until the server takes one; without a further line
// the run says why and logs out.
class ForcedChange : public MountCommand {
  protected:
    void SetUp() override {
        MountCommand::SetUp();
        std::vector<std::string> names{"bob"};
        server_.store().AddUser(names, kGroup, server_.rootPath());  // keeps the initial password
        server_.store().SetForceFirstChange(true);
        initial_ = server_.store().InitialPassword();
        args_ = Args(server_.port());
        args_.back() = "bob";
    }
    bool LoginWorks(const std::string& password) {
        auto lines = server_.Login(kGroup, "bob", password, "127.0.0.2");
        // An accepted login answers with 7 lines; no answer or any other count is taken as a
        // refusal.
        return lines && lines->size() == 7;
    }

    std::string initial_;
    std::vector<std::string> args_;
};

TEST_F(ForcedChange, WithoutAnAcceptedNewPasswordNothingIsMountedAndTheLoginEnds) {
    struct Case {
        const char* what;
        // The first line is always the current password; what follows are the tries for a new one.
        // "12345" has 5 characters, one below the minimum.
        std::string input;
        std::vector<std::string> said;
    } cases[] = {
        {"no further line", initial_ + "\n", {"give it as the next line"}},
        {"too short", initial_ + "\n12345\n", {"at least 6 characters", "next line"}},
        {"the initial one again", initial_ + "\n" + initial_ + "\n", {"must differ", "next line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess client = Client(args_, Env(), c.input);
        EXPECT_EQ(client.Wait(), 1);
        const std::string err = client.Stderr();
        for (const std::string& part : c.said) EXPECT_NE(err.find(part), std::string::npos) << err;
        EXPECT_NE(err.find("logged out"), std::string::npos) << err;
        EXPECT_EQ(client.Stdout(), "");
        EXPECT_EQ(server_.Lines("WHOAMI"), std::vector<std::string>{}) << "the login was ended";
        ExpectNothingLeft();
    }
    // All cases share the user bob, so this one login shows that none of the three runs changed
    // the password.
    EXPECT_TRUE(LoginWorks(initial_)) << "nothing was changed";
}

TEST_F(ForcedChange, TheNextLineBecomesThePasswordAndTheDrivesMount) {
    // Three lines: the initial password, a try that is refused for its length, and the one that is
    // accepted. A refusal moves on to the next line and does not end the run.
    ChildProcess client = Client(args_, Env(), initial_ + "\n12345\nbob-new-pw\n");
    const std::string lines = MountedLines(client);
    EXPECT_EQ(lines.substr(0, 8), "mounted ") << client.Stderr();
    own_ = home_ / "bob的云盘空间";
    resources_ = ResourcesDefault();
    EXPECT_EQ(server_.Lines("WHOAMI"), (std::vector<std::string>{kGroup, "bob"}));
    EXPECT_EQ(Sh("echo mine > first.txt && cat first.txt").output, "mine\n");
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(), 0) << client.Stderr();
    const std::string err = client.Stderr();
    EXPECT_NE(err.find("refused the new password: it needs at least 6 characters"),
              std::string::npos)
        << err;
    // The refusal message is printed, but the accepted password must not appear anywhere in it or
    // around it.
    EXPECT_EQ(err.find("bob-new-pw"), std::string::npos) << "never shown";
    EXPECT_TRUE(LoginWorks("bob-new-pw"));
    EXPECT_FALSE(LoginWorks(initial_));
    ExpectNothingLeft();
}

// On a terminal the new password is asked for twice, never echoed.
TEST_F(ForcedChange, ATerminalIsAskedTwiceWithoutEcho) {
    // The script gives the client a pseudo-terminal and plays the user. `seen` is cleared with
    // each answer, so the second "New password: " cannot be matched by the first prompt, while
    // `shown` keeps everything for the echo check. The last until() waits for text that does not
    // come: it only drains the terminal until the client closes it or 5 seconds pass.
    const std::string script = R"py(
import os, pty, select, signal, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""  # since the last answer
shown = b""  # everything
def until(text, seconds=30):
    global seen, shown
    end = time.time() + seconds
    while text not in seen and time.time() < end:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                more = os.read(fd, 4096)
            except OSError:
                break
            seen += more
            shown += more
    return text in seen
def answer(line):
    global seen
    seen = b""
    os.write(fd, line)
answer(sys.stdin.readline().encode())
ok = until(b"New password: ")
answer(b"typo-pw-1\n")
ok = ok and until(b"Repeat the new password: ")
answer(b"typo-pw-2\n")
ok = ok and until(b"the two entries differ") and until(b"New password: ")
answer(b"carl-new-pw\n")
ok = ok and until(b"Repeat the new password: ")
answer(b"carl-new-pw\n")
ok = ok and until(b"(class resources, read-only)")
os.kill(pid, signal.SIGTERM)
until(b"never shown", 5)
status = os.waitpid(pid, 0)[1]
print("ok" if ok else "stuck", os.waitstatus_to_exitcode(status),
      "echoed" if (b"carl-new-pw" in shown or b"typo-pw" in shown) else "hidden")
)py";
    std::vector<std::string> names{"carl"};
    // SetUp() has already switched the forced change on, so carl, like bob, starts with the
    // initial password and must replace it.
    server_.store().AddUser(names, kGroup, server_.rootPath());
    std::string command = "echo '" + initial_ + "' | python3 -c '" + Quote(script) + "' '" +
                          ZAVUCLIENT_PATH +
                          "' mount --server 127.0.0.1:" + std::to_string(server_.port()) +
                          " --class " + kGroup + " --name carl";
    const ShResult r = Sh(command);
    // "ok" means that each prompt came in turn, 0 is the client's exit status, and "hidden" that
    // neither new password was echoed. Sh() merges standard error into the output, so a Python
    // traceback would fail the comparison too.
    EXPECT_EQ(r.output, "ok 0 hidden\n");
    auto lines = server_.Login(kGroup, "carl", "carl-new-pw", "127.0.0.2");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 7u);
    EXPECT_FALSE(IsMounted(home_ / "carl的云盘空间"));
    EXPECT_FALSE(IsMounted(ResourcesDefault()));
}

}  // namespace
}  // namespace zavu::test
