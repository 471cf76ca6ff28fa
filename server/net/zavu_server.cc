#include "server/net/zavu_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "common/wire/command_line.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/upload.h"

namespace zavu {
namespace {

// After the reply the server closes first, so TIME_WAIT stays on its side;
// input the peer still sends is read and dropped meanwhile, because closing
// with unread data would reset the connection and could lose the reply. A
// peer that keeps sending is cut off after kDrainMaxMs all the same.
constexpr int kDrainQuietMs = 5000;
constexpr int kDrainMaxMs = 30000;

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::system_category(), what);
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A listening socket; an empty fd when the address family is not offered.
net::UniqueFd Listen(const sockaddr* addr, socklen_t len, bool optional) {
    net::UniqueFd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        if (optional) return {};
        ThrowErrno("socket");
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (addr->sa_family == AF_INET6)
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd.get(), addr, len) != 0) {
        if (optional && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT)) return {};
        ThrowErrno("bind");
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) ThrowErrno("listen");
    SetNonBlocking(fd.get());
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// Dotted IPv4 text, or IPv6 text; an IPv4-mapped IPv6 peer as IPv4.
std::string PeerAddress(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (ss.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

void CloseAfterReply(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMaxMs);
    char sink[4096];
    while (net::ReadSome(fd, sink, sizeof sink, std::min(kDrainQuietMs, net::MsUntil(end))) > 0) {
    }
}

// A descriptor held back for the moment the process has none left: closing
// it makes room to accept (and so to answer) one more peer.
net::UniqueFd OpenReserve() { return net::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// Connections that leave kFdHeadroom descriptors free under the limit.
std::size_t ConnectionLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - TZavuServer::kFdHeadroom;
    rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? (rlim_t{1} << 20) : limit.rlim_cur;
    if (soft <= 2 * TZavuServer::kFdHeadroom) return static_cast<std::size_t>(soft / 2);
    return static_cast<std::size_t>(soft - TZavuServer::kFdHeadroom);
}

// The line as logged: the commands that carry a password (in any letter
// case, even those not served) end with the login id.
std::string LogText(const wire::Command& command, const std::string& line) {
    std::string word = command.word;
    for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (word != "LOGIN" && word != "CHGPSW" && word != "PASSWD") return line;
    auto p = wire::SplitLoginParam(command.param);
    return command.word + " " + p.group + " " + p.userId;
}

}  // namespace

struct TZavuServer::ThreadStart {
    TZavuServer* server;
    std::uint64_t id;
    int fd;
    Clock::time_point deadline;  // for the command line
};

TZavuServer::TZavuServer(TSysStringS& log) : log_(log), UserDic_(0) {}

TZavuServer::~TZavuServer() {
    Stop();
    SetStore(nullptr);
    StopAlive();
    stopSweep_ = true;
    std::thread sweeper;
    {
        MutexLock lock(sweepMutex_);
        sweeper.swap(sweeper_);
    }
    if (sweeper.joinable()) sweeper.join();
}

void TZavuServer::Start(std::uint16_t port, const std::string& bindAddress) {
    if (active_) return;
    std::vector<net::UniqueFd> listeners;
    if (bindAddress.empty()) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v4.sin_port = htons(port);
        listeners.push_back(Listen(reinterpret_cast<sockaddr*>(&v4), sizeof v4, false));
        port = BoundPort(listeners.back().get());
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(port);
        if (auto fd = Listen(reinterpret_cast<sockaddr*>(&v6), sizeof v6, true))
            listeners.push_back(std::move(fd));
    } else {
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        if (::inet_pton(AF_INET, bindAddress.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            listeners.push_back(Listen(reinterpret_cast<sockaddr*>(&v4), sizeof v4, false));
        } else if (::inet_pton(AF_INET6, bindAddress.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            listeners.push_back(Listen(reinterpret_cast<sockaddr*>(&v6), sizeof v6, false));
        } else {
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "listen address " + bindAddress);
        }
        port = BoundPort(listeners.back().get());
    }
    net::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) ThrowErrno("eventfd");
    listeners_ = std::move(listeners);
    wake_ = std::move(wake);
    port_ = port;
    {
        MutexLock lock(connMutex_);
        maxConnections_ = ConnectionLimit();
    }
    active_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    if (store_.load()) StartAlive();
}

void TZavuServer::Stop() {
    if (!active_.exchange(false)) return;
    StopAlive();
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_.get(), &one, sizeof one);
    acceptThread_.join();
    listeners_.clear();
    wake_.reset();
    std::vector<pthread_t> toJoin;
    {
        MutexLock lock(connMutex_);
        for (auto& [id, slot] : conns_) ::shutdown(slot.fd, SHUT_RDWR);
        while (!conns_.empty()) connDone_.Wait(connMutex_);
        toJoin.swap(finished_);
    }
    for (auto thread : toJoin) ::pthread_join(thread, nullptr);
}

std::size_t TZavuServer::ConnectionCount() const {
    MutexLock lock(connMutex_);
    return conns_.size();
}

std::size_t TZavuServer::MaxConnections() const {
    MutexLock lock(connMutex_);
    return maxConnections_;
}

void TZavuServer::SetCommandTimeOut(std::chrono::milliseconds timeOut) {
    commandTimeOutMs_ = timeOut.count();
}

void TZavuServer::SetStore(TZavuDiskDb* store) {
    if (TZavuDiskDb* old = store_.load(); old && old != store)
        old->RemoveChangeListener(storeListener_);
    if (store) {
        TakeInCommandTimeOut(*store);
        RestoreLogins(*store);
        if (store != store_.load())
            storeListener_ = store->AddChangeListener([this, store] { TakeInStoreChange(*store); });
    }
    store_.store(store);
    safety_.SetStore(store);
    if (store && active_) StartAlive();
}

void TZavuServer::TakeInCommandTimeOut(TZavuDiskDb& store) {
    try {
        if (int seconds = store.CommandTimeOut(); seconds > 0)
            SetCommandTimeOut(std::chrono::seconds(seconds));
    } catch (const std::exception&) {
        // An unreadable value keeps the last one.
    }
}

void TZavuServer::TakeInStoreChange(TZavuDiskDb& store) {
    TakeInCommandTimeOut(store);
    // The list switches and the code page; the folders count from the next
    // start, since logged-in students work in them.
    const SettingRow row = store.StoredSetting();
    const int codePage = store.CodePage();
    MutexLock lock(settingsMutex_);
    settings_.GroupList = row.GroupList;
    settings_.UserList = row.UserList;
    settings_.CodePage = codePage;
}

void TZavuServer::SetSettings(ServerSettings settings) {
    std::string newRoot;
    {
        MutexLock lock(settingsMutex_);
        if (settings.RootPath != settings_.RootPath) newRoot = settings.RootPath;
        settings_ = std::move(settings);
    }
    if (!newRoot.empty()) SweepLater(std::move(newRoot));
}

void TZavuServer::SweepLater(std::string root) {
    MutexLock lock(sweepMutex_);
    sweepNext_ = std::move(root);
    if (sweeping_) return;                     // the running sweep takes it next
    if (sweeper_.joinable()) sweeper_.join();  // ended: it cleared sweeping_ last
    sweeping_ = true;
    sweeper_ = std::thread([this] { SweepLoop(); });
}

void TZavuServer::SweepLoop() {
    for (;;) {
        std::string root;
        {
            MutexLock lock(sweepMutex_);
            if (sweepNext_.empty() || stopSweep_) {
                sweeping_ = false;
                return;
            }
            root.swap(sweepNext_);
        }
        SweepServerTemps(root, stopSweep_);
    }
}

ServerSettings TZavuServer::Settings() const {
    MutexLock lock(settingsMutex_);
    return settings_;
}

ZavuLogin TZavuServer::LoginOf(const TZavuUser& user) const {
    MutexLock lock(user.TableLock());
    return ZavuLogin{user.FGroup,     user.FName,        user.FRootPath, user.FLesson,
                     user.FSavedTime, user.FLoginSerial, user.FExtListed};
}

void TZavuServer::AddSysLog(std::string line) { log_.Add(std::move(line)); }

void TZavuServer::AcceptLoop() {
    std::vector<pollfd> fds;
    for (auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
    fds.push_back({wake_.get(), POLLIN, 0});
    net::UniqueFd reserve = OpenReserve();
    auto acceptOne = [](int listener) {
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    };
    for (;;) {
        int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0 && errno != EINTR) return;
        if (fds.back().revents) return;  // Stop()
        ReapFinished();
        // The first descriptor that comes free goes back to the reserve;
        // nobody is accepted meanwhile.
        if (!reserve && !(reserve = OpenReserve())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        for (std::size_t i = 0; i + 1 < fds.size() && reserve; ++i) {
            if (!fds[i].revents) continue;
            for (;;) {
                int fd = acceptOne(fds[i].fd);
                if (fd >= 0) {
                    Spawn(net::UniqueFd(fd));
                    continue;
                }
                if (errno != EMFILE && errno != ENFILE) break;
                // Out of descriptors all the same: the reserve lets this
                // peer in while the oldest idle one goes; with nobody idle
                // it is turned away at once instead of left hanging.
                std::size_t shed;
                {
                    MutexLock lock(connMutex_);
                    shed = ShedWaitingLocked(1);
                }
                reserve.reset();
                net::UniqueFd peer(acceptOne(fds[i].fd));
                if (peer && shed > 0) Spawn(std::move(peer));
                peer.reset();
                if (!(reserve = OpenReserve())) break;  // until the dropped one has closed
            }
        }
    }
}

void TZavuServer::ReapFinished() {
    std::vector<pthread_t> done;
    {
        MutexLock lock(connMutex_);
        done.swap(finished_);
    }
    for (auto thread : done) ::pthread_join(thread, nullptr);
}

void TZavuServer::Spawn(net::UniqueFd fd) {
    net::SetNoDelay(fd.get());
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, kThreadStack);
    auto deadline = Clock::now() + std::chrono::milliseconds(commandTimeOutMs_.load());
    MutexLock lock(connMutex_);
    std::uint64_t id = nextId_++;
    auto start = std::make_unique<ThreadStart>(ThreadStart{this, id, fd.get(), deadline});
    pthread_t thread;
    if (::pthread_create(&thread, &attr, &TZavuServer::ConnectionMain, start.get()) == 0) {
        start.release();
        conns_[id] = Slot{thread, fd.release()};
    }
    ::pthread_attr_destroy(&attr);
    std::size_t live = conns_.size() - shedding_;
    if (live > maxConnections_) ShedWaitingLocked(live - maxConnections_);
}

std::size_t TZavuServer::ShedWaitingLocked(std::size_t count) {
    std::size_t shed = 0;
    for (auto it = conns_.begin(); it != conns_.end() && shed < count; ++it) {
        Slot& slot = it->second;
        if (!slot.waiting || slot.shed) continue;
        // Its thread sees the end of the stream and closes the connection.
        ::shutdown(slot.fd, SHUT_RDWR);
        slot.shed = true;
        ++shedding_;
        ++shed;
    }
    return shed;
}

void* TZavuServer::ConnectionMain(void* arg) {
    // Sends use MSG_NOSIGNAL; should a write without it slip through, the
    // SIGPIPE it raises at this thread stays pending here and dies with the
    // thread, whatever the program does with the signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    TZavuServer* self = start->server;
    self->Serve(start->id, start->fd, start->deadline);
    {
        // Leave the registry before the fd closes, so Stop never shuts down
        // a number that has been reused.
        MutexLock lock(self->connMutex_);
        auto it = self->conns_.find(start->id);
        if (it->second.shed) --self->shedding_;
        self->conns_.erase(it);
        self->finished_.push_back(::pthread_self());
        self->connDone_.NotifyAll();
    }
    ::close(start->fd);
    return nullptr;
}

void TZavuServer::Serve(std::uint64_t id, int fd, Clock::time_point deadline) {
    try {
        Connection c;
        c.fd = fd;
        // A transfer that stalls as long as a command line may take ends too.
        c.stallMs = static_cast<int>(commandTimeOutMs_.load());
        std::string peer = PeerAddress(fd);
        if (!peer.empty()) {
            c.user = UserDic_.Get(peer);
            if (!c.user)
                c.user =
                    UserDic_.Add(peer, std::make_unique<TZavuUser>(peer, UserDic_.TableLock()));
        }
        if (c.user) Execute(c, id, deadline);
    } catch (...) {
        // An error in one connection ends it without a reply, nothing more.
    }
    CloseAfterReply(fd);
}

void TZavuServer::Execute(Connection& c, std::uint64_t id, Clock::time_point deadline) {
    std::string line;
    if (!net::ReadCommandLine(c.fd, line, c.pending, deadline)) return;
    {
        MutexLock lock(connMutex_);
        auto& slot = conns_.at(id);
        if (slot.shed) return;  // dropped just as its line came
        slot.waiting = false;
    }
    auto command = wire::SplitCommand(line);
    AddSysLog(LogText(command, line));
    Dispatch(c, command.word, command.param);
}

void TZavuServer::Dispatch(Connection& c, const std::string& word, const std::string& param) {
    const ServerSettings settings = Settings();
    ExpireLogin(*c.user);
    if (word == "LIST") return DoReqList(c, param, settings);
    if (word == "GET") return DoreqGet(c, param, settings);
    if (word == "PUT") return DoreqPut(c, param, settings);
    if (word == "MKDIR") return DoreqMKDir(c, param, settings);
    if (word == "DELETE") return DoreqDelete(c, param, settings);
    if (word == "MOVE") return DoReqMove(c, param, settings);
    if (word == "ULIST") return DoReqUList(c, param, settings);
    if (word == "GLIST") return DoReqGList(c, param, settings);
    if (word == "LOGIN") return DoReqLogin(c, param, settings);
    if (word == "CHGPSW") return DoReqChgPsw(c, param, settings);
    if (word == "GETSYSLOG") return DoReqGetSysLog(c, param, settings);
    if (word == "EXTLIST") return DoReqExtList(c, param, settings);
    if (word == "WHOAMI") return DoReqWhoAmI(c, param, settings);
    if (word == "SCHEDULE") return DoReqSchedule(c, param, settings);
    if (word == "PASSWD") return DoReqPasswd(c, param, settings);
    if (word == "LOGOUT") return DoReqLogout(c, param, settings);
    if (word == "SETATTR") return DoReqSetAttr(c, param, settings);
    if (word == "PUTATTR") return DoReqPutAttr(c, param, settings);
    if (word == "LISTX") return DoReqListX(c, param, settings);
    if (word == "LISTL") return DoReqListL(c, param, settings);
    if (word == "SYMLINK") return DoReqSymlink(c, param, settings);
    if (word == "READLINK") return DoReqReadLink(c, param, settings);
    if (word == "SPACE") return DoReqSpace(c, param, settings);
    if (word == "LASTERR") return DoReqLastErr(c, param, settings);
    if (word == "LOGINSTATE") return DoReqLoginState(c, param, settings);
    if (word == "MUSTCHANGE") return DoReqMustChange(c, param, settings);
    if (word == "VLIST") return DoReqVList(c, param, settings);
    if (word == "VGET") return DoReqVGet(c, param, settings);
    if (word == "VPAGE") return DoReqVPage(c, param, settings);
}

Access TZavuServer::AccessFor(const TZavuUser& user, const ServerSettings& settings) {
    // Without a student root the login's folder would name a place below the
    // file system's own root ("\class\id"): such a folder holds nothing.
    ZavuLogin login = LoginOf(user);
    std::string own = settings.RootPath.empty() ? std::string() : login.FRootPath;
    SafetyNet* safety = own.empty() ? nullptr : &safety_;
    return Access{std::move(own), settings.PublicPath, safety,
                  ChangePlace{settings.RootPath, settings.PublicPath, {login.FGroup, login.FName}},
                  user.FIP};
}

void TZavuServer::DoReqList(Connection& c, const std::string& param, const ServerSettings& s) {
    files_.List(c.fd, c.stallMs, param, AccessFor(*c.user, s));
}

void TZavuServer::DoreqGet(Connection& c, const std::string& param, const ServerSettings& s) {
    files_.Get(c.fd, c.stallMs, param, AccessFor(*c.user, s));
}

void TZavuServer::DoreqPut(Connection& c, const std::string& param, const ServerSettings& s) {
    files_.Put(c.fd, c.stallMs, c.pending, param, AccessFor(*c.user, s));
}

// MKDIR, DELETE and MOVE have no reply: the orderly close says done, a
// reset says refused or failed.
void TZavuServer::DoreqMKDir(Connection& c, const std::string& param, const ServerSettings& s) {
    if (!files_.MKDir(param, AccessFor(*c.user, s))) ResetPeer(c.fd);
}

void TZavuServer::DoreqDelete(Connection& c, const std::string& param, const ServerSettings& s) {
    if (!files_.Delete(param, AccessFor(*c.user, s))) ResetPeer(c.fd);
}

void TZavuServer::DoReqMove(Connection& c, const std::string& param, const ServerSettings& s) {
    if (!files_.Move(param, AccessFor(*c.user, s))) ResetPeer(c.fd);
}

}  // namespace zavu
