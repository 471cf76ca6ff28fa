// Fuzzes one connection of the request server: the input is every byte the
// peer sends (the command line and, for PUT, the frame after it). The line
// is read and split by the server's own code and handed to its handlers,
// over a socket pair, against a small folder tree that is rebuilt for each
// input. Beyond crashes it checks the access rule: whatever the input, only
// the logged-in student's own folder may change.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/net/socket_io.h"
#include "common/wire/command_line.h"
#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/zavu_server.h"

namespace fs = std::filesystem;

namespace {

// Fixed, so that the seed inputs can name real paths; on tmpfs for speed.
const std::string kBase = "/dev/shm/zavu-fuzz";
const std::string kRoot = kBase + "/students";
const std::string kPublic = kBase + "/public";
const std::string kOwn = kRoot + "/c1/s1";

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Everything outside the student's own folder: path -> kind, size, content.
std::map<std::string, std::string> Outside() {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kBase, ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (path == kBase + "/zavuDisk.db" || path.starts_with(kBase + "/zavuDisk.db-")) continue;
        if (path == kOwn || path.starts_with(kOwn + "/")) {
            it.disable_recursion_pending();
            continue;
        }
        auto status = it->symlink_status();
        std::string value = std::to_string(static_cast<int>(status.type()));
        if (status.type() == fs::file_type::regular) {
            std::ifstream in(path, std::ios::binary);
            value += ":" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        seen[path] = value;
    }
    return seen;
}

struct World {
    World() {
        ::signal(SIGPIPE, SIG_IGN);
        fs::remove_all(kBase);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(kBase, ec);
        });
        WriteFile(kRoot + "/c1/s2/secret.txt", "s2 only");
        WriteFile(kBase + "/outside.txt", "not for students");
        WriteFile(kPublic + "/readme.txt", "read me");
        fs::create_directories(kPublic + "/docs");
        zavu::ZavuDiskDbOptions options;
        options.passwordCost = zavu::PasswordCost::Minimal();
        store = zavu::TZavuDiskDb::OpenOrCreate(kBase + "/zavuDisk.db", options);
        store->SetStopTimeTable(true);
        store->AddGroup("c1");
        std::vector<std::string> names{"s1", "s2"};
        store->AddUser(names, "c1", kRoot);
        server = std::make_unique<zavu::TZavuServer>(log);
        zavu::ServerSettings settings;
        settings.RootPath = kRoot;
        settings.PublicPath = kPublic;
        settings.GroupList = 1;
        settings.UserList = 1;
        server->SetSettings(settings);
        server->SetStore(store.get());
        ResetOwn();
        outside = Outside();
    }

    // A peer address per input, from a large ring: failed logins slow an
    // address down, which would stall the fuzzer, not the server.
    void NextPeer() {
        unsigned n = ++peers % 65536;
        std::string address = "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
        auto& dic = server->UserDic();
        user = dic.Get(address);
        if (!user)
            user = dic.Add(address, std::make_unique<zavu::TZavuUser>(address, dic.TableLock()));
    }

    void ResetOwn() {
        NextPeer();
        fs::remove_all(kOwn);
        WriteFile(kOwn + "/a.txt", "old content");
        WriteFile(kOwn + "/sub/b.txt", "b");
        fs::create_directories(kOwn + "/empty");
        fs::create_symlink(kBase, kOwn + "/link");
        zavu::MutexLock lock(user->TableLock());
        user->FGroup = "c1";
        user->FName = "s1";
        user->FRootPath = kRoot + "\\c1\\s1";
    }

    void Dispatch(zavu::Connection& c, const std::string& line) {
        auto command = zavu::wire::SplitCommand(line);
        const zavu::ServerSettings s = server->Settings();
        const std::string& w = command.word;
        const std::string& p = command.param;
        server->AddSysLog(line);
        if (w == "LIST") return server->DoReqList(c, p, s);
        if (w == "GET") return server->DoreqGet(c, p, s);
        if (w == "PUT") return server->DoreqPut(c, p, s);
        if (w == "MKDIR") return server->DoreqMKDir(c, p, s);
        if (w == "DELETE") return server->DoreqDelete(c, p, s);
        if (w == "MOVE") return server->DoReqMove(c, p, s);
        if (w == "ULIST") return server->DoReqUList(c, p, s);
        if (w == "GLIST") return server->DoReqGList(c, p, s);
        if (w == "LOGIN") return server->DoReqLogin(c, p, s);
        if (w == "CHGPSW") return server->DoReqChgPsw(c, p, s);
        if (w == "GETSYSLOG") return server->DoReqGetSysLog(c, p, s);
    }

    zavu::TSysStringS log;
    std::unique_ptr<zavu::TZavuDiskDb> store;
    std::unique_ptr<zavu::TZavuServer> server;
    zavu::TZavuUser* user = nullptr;
    unsigned peers = 0;
    std::map<std::string, std::string> outside;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World& world = *new World();
    world.ResetOwn();
    // The log would otherwise grow GETSYSLOG replies from input to input.
    world.log.Clear();

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    zavu::net::UniqueFd serverEnd(pair[0]), peerEnd(pair[1]);
    // The peer: sends the input, ends its side, reads whatever comes back.
    std::thread peer([&] {
        zavu::net::WriteAll(peerEnd.get(), data, size, 5000);
        ::shutdown(peerEnd.get(), SHUT_WR);
        char sink[65536];
        while (zavu::net::ReadSome(peerEnd.get(), sink, sizeof sink, 5000) > 0) {
        }
    });
    try {
        zavu::Connection c;
        c.fd = serverEnd.get();
        c.user = world.user;
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        if (zavu::net::ReadCommandLine(c.fd, line, c.pending, deadline)) world.Dispatch(c, line);
    } catch (...) {
        // The server ends such a connection without a reply.
    }
    ::shutdown(serverEnd.get(), SHUT_RDWR);
    peer.join();

    if (Outside() != world.outside) {
        std::fprintf(stderr, "a command changed files outside the student's own folder\n");
        std::abort();
    }
    return 0;
}
