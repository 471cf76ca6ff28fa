// zavuserver-headless: the request server core without a window, for
// benchmarks and manual tests. Prints "port N" once it listens and runs
// until SIGINT or SIGTERM.
//
//   zavuserver-headless --root DIR --public DIR [--port N] [--bind ADDR]
//                       [--db FILE] [--pause-timetable]
//
// With --db the account commands use that store (made when missing) and the
// settings of its Setting row fill what the options leave empty;
// --pause-timetable admits every class.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "server/db/zavu_disk_db.h"
#include "server/net/server_process.h"
#include "server/net/zavu_server.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zavuserver-headless --root DIR --public DIR [--port N] [--bind ADDR]"
                 " [--db FILE] [--pause-timetable]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zavu::PrepareServerProcess();
    zavu::TServerSettings settings;
    int port = zavu::TZavuServer::kDefaultPort;
    std::string bind, dbFile;
    bool pause = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--pause-timetable") {
            pause = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--root")
            settings.RootPath = value;
        else if (arg == "--public")
            settings.PublicPath = value;
        else if (arg == "--port")
            port = std::atoi(value.c_str());
        else if (arg == "--bind")
            bind = value;
        else if (arg == "--db")
            dbFile = value;
        else
            return Usage();
    }
    if (port < 0 || port > 65535) return Usage();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts

    std::unique_ptr<zavu::TZavuDiskDb> store;  // outlives the server
    zavu::TZavuServer server;
    try {
        if (!dbFile.empty()) {
            store = zavu::TZavuDiskDb::OpenOrCreate(dbFile);
            zavu::TServerSettings stored = settings;
            store->GetSetting(stored.RootPath, stored.PublicPath, stored.GroupList, stored.UserList,
                              stored.AutoRun);
            if (settings.RootPath.empty()) settings.RootPath = stored.RootPath;
            if (settings.PublicPath.empty()) settings.PublicPath = stored.PublicPath;
            settings.GroupList = stored.GroupList;
            settings.UserList = stored.UserList;
            settings.CodePage = store->CodePage();
            store->SetStopTimeTable(pause);
            server.SetStore(store.get());
        }
        server.SetSettings(settings);
        server.Start(static_cast<std::uint16_t>(port), bind);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zavuserver-headless: %s\n", e.what());
        return 1;
    }
    std::printf("port %u\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
    return 0;
}
