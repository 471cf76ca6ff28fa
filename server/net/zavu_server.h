// TZavuServer: the request server. It listens on a TCP port, serves every
// accepted connection on its own thread (one command line, one handler, at
// most one reply, then the connection closes), keeps a user record per peer
// IP address and logs each received line into the program's log.
//
// Thread-safety: Start and Stop from one owning thread; everything else from
// any thread. Each connection thread has a small stack and blocks only on
// its own socket, so an idle or slow peer never delays another. A peer has
// CommandTimeOut to send its whole command line; when connections would use
// up the process's file descriptors, the oldest one still waiting for its
// line is dropped, so new peers are always served. Locks (none
// held together, which the members state for the compiler): settingsMutex_
// guards the settings, UserDic's lock the user records, connMutex_ the
// connection registry, sweepMutex_ the sweep of upload leftovers,
// aliveMutex_ the LastAlive writer; the store and the log have their own.
//
// A login belongs to one address for one lesson: it ends with LOGOUT, the
// teacher's logout (EndLogin or the saved row removed), the start of
// another class's period, and when Config LoginIdleMinutes asks for it
// after that long without a command. Each command of a logged-in address
// checks this first (ExpireLogin), so no timer is needed.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/net/socket_io.h"
#include "common/sys_strings.h"
#include "common/thread_annotations.h"
#include "server/net/attributes.h"
#include "server/net/file_commands.h"
#include "server/net/lesson_record.h"
#include "server/net/login_throttle.h"
#include "server/net/server_settings.h"
#include "server/net/user_table.h"

namespace zavu {

class TZavuDiskDb;

// LOGINSTATE's words for how an address's last login ended.
inline constexpr char kEndedLoggedOut[] = "logged-out";  // by the teacher
inline constexpr char kEndedLessonOver[] = "lesson-over";
inline constexpr char kEndedIdle[] = "idle";
inline constexpr char kEndedByLogout[] = "ended";  // the client's own LOGOUT

// One accepted connection as the handlers see it.
struct Connection {
    int fd = -1;
    int stallMs = net::kNoTimeout;  // longest wait for the peer once the line is in
    std::string pending;            // bytes that followed the command line
    TZavuUser* user = nullptr;
};

// The login fields of a user record, copied under the table's lock.
struct ZavuLogin {
    std::string FGroup, FName, FRootPath;
    LessonMark lesson;
    std::optional<std::int64_t> savedTime;
    std::uint64_t serial = 0;
    bool extListed = false;  // EXTLIST came after the LOGIN
};

// One address's login, as the teacher sees it.
struct ActiveLogin {
    std::string ip, group, userId;
};

class TZavuServer {
  public:
    static constexpr std::uint16_t kDefaultPort = 18783;
    static constexpr std::size_t kThreadStack = 512 * 1024;
    // Descriptors kept free of connections, for the files and folders the
    // commands open and for the store.
    static constexpr std::size_t kFdHeadroom = 64;
    using Clock = std::chrono::steady_clock;

    explicit TZavuServer(TSysStringS& log = SysLog());
    ~TZavuServer();  // Stop()
    TZavuServer(const TZavuServer&) = delete;
    TZavuServer& operator=(const TZavuServer&) = delete;

    // Binds and starts accepting. An empty bindAddress listens on every
    // local IPv4 address and, where the system offers it, every IPv6 one.
    // Port 0 picks a free port (see Port()). Throws std::system_error with
    // the system's reason when the port cannot be bound.
    void Start(std::uint16_t port = kDefaultPort, const std::string& bindAddress = {});
    // Stops listening, shuts down open connections and joins every thread.
    void Stop();
    bool Active() const { return active_.load(); }
    std::uint16_t Port() const { return port_; }
    // Connections being served now.
    std::size_t ConnectionCount() const EXCLUDES(connMutex_);
    // Connections served at once before the oldest one still waiting for
    // its command line is dropped: the open-file limit less kFdHeadroom, as
    // it stood at Start.
    std::size_t MaxConnections() const EXCLUDES(connMutex_);
    // How long a connection may take to send its whole command line.
    void SetCommandTimeOut(std::chrono::milliseconds timeOut);

    void SetSettings(ServerSettings settings) EXCLUDES(settingsMutex_);
    ServerSettings Settings() const EXCLUDES(settingsMutex_);
    // The oldest login a restart brings back: about a school day.
    static constexpr std::chrono::seconds kSavedLoginAge = std::chrono::hours(12);
    // How often a running server with a store writes Config LastAlive.
    static constexpr std::chrono::seconds kAliveInterval = std::chrono::minutes(1);
    // The store behind the account commands; not owned, must outlive Stop()
    // and the destructor. Until it is set those commands end their
    // connection without a reply. Also takes the command time-out from the
    // store's Config, and the saved logins of the last kSavedLoginAge when
    // the server was down for less than RestoreLoginsMinutes (measured
    // from LastAlive) and no other class's period began since; every other
    // saved login is removed. While the server is active it writes
    // LastAlive every kAliveInterval and when it stops. A change the store
    // takes in from another connection (TakeInChanges) brings the list
    // switches, the code page and the command time-out up to date; the
    // folders stay as set. SetStore(nullptr) before the store goes.
    void SetStore(TZavuDiskDb* store);

    TThreadSafeDic<std::string, TZavuUser>& UserDic() { return UserDic_; }
    ZavuLogin LoginOf(const TZavuUser& user) const;
    void AddSysLog(std::string line);

    // Ends the login of an address (the teacher's logout): in memory and
    // its saved row, so no restart brings it back. False when the address
    // had neither. Thread-safe.
    bool EndLogin(const std::string& ip);
    // The addresses logged in now.
    std::vector<ActiveLogin> Logins() const;

    // Command handlers; `settings` is the command's one copy.
    void DoReqList(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoreqPut(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoreqGet(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoreqMKDir(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoreqDelete(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqMove(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqUList(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqGList(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqLogin(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqChgPsw(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqGetSysLog(Connection& c, const std::string& param, const ServerSettings& settings);
    // Extensions (docs/protocol.md).
    void DoReqExtList(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqWhoAmI(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqSchedule(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqPasswd(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqLogout(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqMustChange(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqSetAttr(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqPutAttr(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqListX(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqListL(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqSymlink(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqReadLink(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqSpace(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqLastErr(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqLoginState(Connection& c, const std::string& param, const ServerSettings& settings);
    // The logged-in student's own kept versions: VLIST, VPAGE and VGET.
    void DoReqVList(Connection& c, const std::string& param, const ServerSettings& settings);
    void DoReqVPage(Connection& c, const std::string& param, const ServerSettings& settings);
    // A VPAGE reply holds at most this many lines, of about this many bytes.
    static constexpr std::size_t kVersionPageLines = 2000;
    static constexpr std::size_t kVersionPageBytes = 256 * 1024;
    void SendVersionLines(Connection& c, const std::vector<Version>& versions,
                          const ServerSettings& settings);
    void DoReqVGet(Connection& c, const std::string& param, const ServerSettings& settings);
    // The versions folder and the logged-in student; nullopt when not
    // logged in or there is no usable versions folder.
    std::optional<std::pair<std::string, Owner>> OwnVersions(Connection& c,
                                                             const ServerSettings& settings);

    // Versions, quotas and the disk reserve; options set before Start.
    SafetyNet& Safety() { return safety_; }
    // How password checks are slowed; set before Start (tests).
    void SetLoginLimits(const LoginThrottle::Limits& limits) { loginThrottle_.SetLimits(limits); }

  private:
    struct Slot {
        pthread_t thread{};
        int fd = -1;
        bool waiting = true;  // for its command line
        bool shed = false;    // dropped to make room
    };
    struct ThreadStart;

    static void* ConnectionMain(void* arg);
    void AcceptLoop();
    void Spawn(net::UniqueFd fd);
    void Serve(std::uint64_t id, int fd, Clock::time_point deadline);
    // Steps after the connect: record, line, log, dispatch.
    void Execute(Connection& c, std::uint64_t id, Clock::time_point deadline);
    // Drops up to `count` of the oldest connections still waiting for their
    // line; how many it dropped. connMutex_ held.
    std::size_t ShedWaitingLocked(std::size_t count) REQUIRES(connMutex_);
    void Dispatch(Connection& c, const std::string& word, const std::string& param);
    Access AccessFor(const TZavuUser& user, const ServerSettings& settings);
    void RestoreLogins(TZavuDiskDb& store);
    void TakeInCommandTimeOut(TZavuDiskDb& store);
    // The store's listener: what another connection changed.
    void TakeInStoreChange(TZavuDiskDb& store) EXCLUDES(settingsMutex_);
    // Ends the address's login before its command runs when it has run
    // out: idle too long, another class's period began, or its saved row
    // was removed (a logout from the admin command). Notes the command.
    void ExpireLogin(TZavuUser& user);
    // Clears the login (only login `serial`, when given), notes `reason`
    // for LOGINSTATE and removes its saved row; false when there was none.
    // Takes the table's lock, then the store's, never both at once.
    bool EndLoginOf(TZavuUser& user, std::optional<std::uint64_t> serial, const char* reason);
    bool ChangeSeedPassword(Connection& c, const std::string& param);
    // A password check of (class, login id) from the connection's address,
    // as the throttle counts it.
    LoginThrottle::Attempt AttemptOf(const Connection& c, const std::string& group,
                                     const std::string& userId);
    // The student's quota as SPACE reports it: its size and what is left of
    // it; nullopt when the student has none (SPACE then reports the file
    // system's figures).
    std::optional<DiskSpace> QuotaSpace(const ZavuLogin& login) const;
    void StartAlive() EXCLUDES(aliveMutex_);
    void StopAlive() EXCLUDES(aliveMutex_);
    void AliveLoop() EXCLUDES(aliveMutex_);
    // The store, or an exception that ends the connection without a reply.
    TZavuDiskDb& Store() const;
    void ReapFinished() EXCLUDES(connMutex_);
    // Removes what killed runs left of their uploads below `root`, on a
    // thread of its own; one sweep at a time, the newest root last.
    void SweepLater(std::string root) EXCLUDES(sweepMutex_);
    void SweepLoop() EXCLUDES(sweepMutex_);

    // Constant after construction.
    TSysStringS& log_;

    FileCommands files_;           // thread-safe on its own
    SafetyNet safety_;             // thread-safe on its own
    LoginThrottle loginThrottle_;  // thread-safe on its own
    LessonRecord record_;          // thread-safe on its own
    TThreadSafeDic<std::string, TZavuUser> UserDic_;
    std::atomic<TZavuDiskDb*> store_{nullptr};
    std::uint64_t storeListener_ = 0;  // in store_, owned by the SetStore thread
    std::atomic<bool> active_{false};
    std::atomic<std::int64_t> commandTimeOutMs_{30000};

    // Owned by the Start/Stop thread.
    std::uint16_t port_ = 0;
    std::vector<net::UniqueFd> listeners_;
    net::UniqueFd wake_;  // eventfd that ends the accept loop
    std::thread acceptThread_;

    mutable Mutex settingsMutex_;
    ServerSettings settings_ GUARDED_BY(settingsMutex_);

    Mutex aliveMutex_;
    CondVar aliveWake_;  // waited on with aliveMutex_
    bool stopAlive_ GUARDED_BY(aliveMutex_) = false;
    std::thread aliveThread_;  // owned by the Start/Stop thread

    Mutex sweepMutex_;
    std::string sweepNext_ GUARDED_BY(sweepMutex_);  // empty: nothing waits
    bool sweeping_ GUARDED_BY(sweepMutex_) = false;
    std::thread sweeper_ GUARDED_BY(sweepMutex_);
    std::atomic<bool> stopSweep_{false};

    mutable Mutex connMutex_;
    CondVar connDone_;  // waited on with connMutex_
    std::uint64_t nextId_ GUARDED_BY(connMutex_) = 0;
    std::map<std::uint64_t, Slot> conns_ GUARDED_BY(connMutex_);  // oldest first
    std::size_t shedding_ GUARDED_BY(connMutex_) = 0;             // shed, not yet gone
    std::size_t maxConnections_ GUARDED_BY(connMutex_) = 0;
    std::vector<pthread_t> finished_ GUARDED_BY(connMutex_);  // to join
};

}  // namespace zavu
