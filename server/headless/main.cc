// zavuserver-headless: the request server without a window, for a machine
// without a desktop (run by the systemd unit), benchmarks and tests, and the
// teacher's class-room commands on the same store (see --help).
//
// Serving: prints "port N" once it listens, then where, its two folders and
// whether the time table is paused, and runs until SIGINT or
// SIGTERM. The store is --db, or the console's own database when neither
// --db nor --root is given; its Setting row fills --root/--public and its
// Port setting --port when they are left out. Without any store (only
// --root/--public) the account commands are refused. What the admin
// commands change meanwhile reaches the running server through the store's
// watcher, except the folders and the port (the next start).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_cli.h"
#include "server/admin/admin_text.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/server_process.h"
#include "server/net/zavu_server.h"

#ifdef ZAVU_ADMIN_WITH_QT
#include <QCoreApplication>
#include <QGuiApplication>

#include "translations/translator.h"
#endif

namespace {

// A wrong command line does nothing: exit 1, as for the admin commands.
int Usage(const std::string& problem) {
    std::cerr << "zavuserver-headless: " << problem << '\n' << zavu::HeadlessUsage();
    return 1;
}

// This run's pause: asked on the command line, or while the time table is
// empty (as the console does at start), so a new class room is never locked
// out. The teacher's own pause ("timetable pause on") is the store's.
void SetRunPause(bool forced, zavu::TZavuDiskDb& store) {
    store.SetStopTimeTable(forced || store.TimeTableRows().empty());
}

#ifdef ZAVU_ADMIN_WITH_QT
// "student cards ..." anywhere after the options.
bool WantsCards(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "student" && std::string_view(argv[i + 1]) == "cards")
            return true;
    }
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    zavu::PrepareServerProcess();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts
#ifdef ZAVU_ADMIN_WITH_QT
    // Login cards need fonts, and so Qt's GUI side, without a display.
    std::unique_ptr<QCoreApplication> app;
    if (WantsCards(argc, argv)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    zavu::InstallZavuTranslator(*app);
#endif

    zavu::ServerSettings settings;
    std::optional<int> port;
    std::string bind, dbFile;
    bool pause = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << zavu::HeadlessUsage();
            return 0;
        }
        if (zavu::IsAdminCommand(arg)) break;
        if (arg == "--pause-timetable") {
            pause = true;
            continue;
        }
        if (arg != "--root" && arg != "--public" && arg != "--port" && arg != "--bind" &&
            arg != "--db") {
            return Usage(zavu::AdminTr("AdminCli", "未知参数：") + std::string(arg));
        }
        if (i + 1 >= argc) return Usage(zavu::AdminTr("AdminCli", "缺少值：") + std::string(arg));
        std::string value = argv[++i];
        if (arg == "--root") {
            settings.RootPath = value;
        } else if (arg == "--public") {
            settings.PublicPath = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 0 || n > 65535) {
                return Usage(zavu::AdminTr("AdminCli", "端口必须是 0 到 65535 之间的数字"));
            }
            port = static_cast<int>(n);
        } else if (arg == "--bind") {
            bind = value;
        } else {
            dbFile = value;
        }
    }
    if (i < argc) {
        const std::vector<std::string> command(argv + i, argv + argc);
        const std::string db = dbFile.empty() ? zavu::TZavuDiskDb::DefaultDbPath() : dbFile;
        return zavu::RunAdminCommand(db, command, std::cout, std::cerr);
    }
    if (dbFile.empty() && settings.RootPath.empty()) dbFile = zavu::TZavuDiskDb::DefaultDbPath();

    std::unique_ptr<zavu::TZavuDiskDb> store;  // outlives the server
    zavu::TZavuServer server;
    try {
        if (!dbFile.empty()) {
            store = zavu::TZavuDiskDb::OpenOrCreate(dbFile);
            zavu::ServerSettings stored = settings;
            store->GetSetting(stored.RootPath, stored.PublicPath, stored.GroupList, stored.UserList,
                              stored.AutoRun);
            if (settings.RootPath.empty()) settings.RootPath = stored.RootPath;
            if (settings.PublicPath.empty()) settings.PublicPath = stored.PublicPath;
            settings.GroupList = stored.GroupList;
            settings.UserList = stored.UserList;
            settings.CodePage = store->CodePage();
            if (!port) port = store->Port();
            SetRunPause(pause, *store);
            // An admin command run meanwhile (another process) reaches this
            // server through the store's watcher: rows added to an empty
            // time table end the run's pause.
            store->AddChangeListener([&store, pause] { SetRunPause(pause, *store); });
            server.SetStore(store.get());
            store->WatchChanges();
        }
        if (settings.RootPath.empty()) {
            std::cerr << "zavuserver-headless: "
                      << zavu::AdminTr("AdminCli",
                                       "还没有设置学生文件夹：请先运行 settings set root "
                                       "文件夹，或用 --root 指定")
                      << '\n';
            return 1;
        }
        server.SetSettings(settings);
        server.Start(static_cast<std::uint16_t>(port.value_or(zavu::TZavuServer::kDefaultPort)),
                     bind);
    } catch (const std::exception& e) {
        std::cerr << "zavuserver-headless: " << e.what() << '\n';
        return 1;
    }
    std::printf("port %u\n", server.Port());
    // For the technician's log: where students reach it, what it serves.
    const std::string listening = std::to_string(server.Port());
    std::cout
        << (bind.empty()
                ? zavu::Fill(zavu::AdminTr("AdminCli", "监听：所有地址，端口 %1"), {listening})
                : zavu::Fill(zavu::AdminTr("AdminCli", "监听：%1，端口 %2"), {bind, listening}))
        << '\n'
        << zavu::Fill(zavu::AdminTr("AdminCli", "学生文件夹：%1"), {settings.RootPath}) << '\n'
        << zavu::Fill(zavu::AdminTr("AdminCli", "资源文件夹：%1"), {settings.PublicPath}) << '\n';
    if (store) {
        std::cout << (store->StopTimeTable()
                          ? zavu::AdminTr("AdminCli", "时间表：暂停（所有班级都可以登录）")
                          : zavu::AdminTr("AdminCli", "时间表：生效"))
                  << '\n';
    }
    std::cout.flush();
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    server.Stop();
    return 0;
}
