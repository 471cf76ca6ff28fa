// client_connect_bench: many one-connection commands in a row from one
// client, to show that the connections' TIME_WAIT stays on the server and
// local ports never run out (a connect failing with EADDRNOTAVAIL would
// show up as a failed command). Also times large PUT and GET transfers.
//
//   client_connect_bench [--count N] [--file-mib M] [--host H --port P]
//
// Without --host it runs the request server core in this process, with
// the loopback address logged in; with --host it talks to a running
// zavuserver-headless (its commands are then refused, which costs the
// same connection).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/net/zavu_client.h"
#include "common/byte_stream.h"
#include "server/net/zavu_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TimeWaits {
    int serverSide = 0, clientSide = 0;
};

// Both ends of a loopback connection are rows of the same tables, so the column holding the
// server's port tells which end keeps the TIME_WAIT. The tables cover every process in the network
// namespace, so sockets left by earlier runs on that port count too. A table that can't be opened
// adds nothing.
TimeWaits CountTimeWaits(int serverPort) {
    TimeWaits counts;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::FILE* f = std::fopen(table, "r");
        if (f == nullptr) continue;
        char line[512];
        // The first row holds the column titles and is read only to be dropped.
        if (std::fgets(line, sizeof line, f) == nullptr) {
            std::fclose(f);
            continue;
        }
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned local = 0, remote = 0, state = 0;
            // Only the two ports and the state are stored; the starred fields are matched and
            // skipped. The hex set takes an address of any length, so one format serves both the
            // IPv4 and the IPv6 table. Ports are in hex here, and state 06 is TIME_WAIT.
            if (std::sscanf(line, " %*d: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x %x", &local, &remote,
                            &state) != 3 ||
                state != 0x06)
                continue;
            if (local == static_cast<unsigned>(serverPort)) ++counts.serverSide;
            if (remote == static_cast<unsigned>(serverPort)) ++counts.clientSide;
        }
        std::fclose(f);
    }
    return counts;
}

// The clock stops before the socket tables are read, so parsing them doesn't lower the printed
// rate. A failed command still counts towards commands/s.
void Run(const char* name, int count, const std::function<bool()>& command, int port) {
    int failures = 0;
    auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!command()) ++failures;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    auto waits = CountTimeWaits(port);
    std::printf(
        "%-22s %7d commands  %6.2f s  %8.0f commands/s  failed %d  "
        "TIME_WAIT server side %d, client side %d\n",
        name, count, seconds, count / seconds, failures, waits.serverSide, waits.clientSide);
}

// The order of the transfers matters: the first PUT creates the file that both GETs fetch, and the
// GET into memory fills the stream that the last PUT sends.
void Transfer(zavu::TZavuClient& client, const std::filesystem::path& dir,
              const std::string& wirePath, int mib) {
    // Widened before the shift, because 2048 MiB is already 2^31 bytes and would overflow an int.
    const auto size = static_cast<std::int64_t>(mib) << 20;
    auto source = zavu::FileStream::Open((dir / "source.bin").string(), O_RDWR | O_CREAT | O_TRUNC);
    if (!source) return;
    std::vector<char> block(1 << 20, 'z');
    for (int i = 0; i < mib; ++i) source->Write(block.data(), block.size());

    auto time = [&](const char* name, const std::function<bool()>& op) {
        auto begin = Clock::now();
        bool ok = op();
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("%-22s %5d MiB  %6.2f s  %8.0f MiB/s  %s\n", name, mib, seconds, mib / seconds,
                    ok ? "ok" : "FAILED");
    };
    time("PUT from file", [&] { return client.PutFile(*source, wirePath); });
    auto target = zavu::FileStream::Open((dir / "target.bin").string(), O_RDWR | O_CREAT | O_TRUNC);
    if (!target) return;
    // The size check turns a transfer that reports success but comes up short into FAILED.
    time("GET into file",
         [&] { return client.GetFile(*target, wirePath) && target->Size() == size; });
    zavu::MemoryStream memory;
    time("GET into memory",
         [&] { return client.GetFile(memory, wirePath) && memory.Size() == size; });
    time("PUT from memory", [&] { return client.PutFile(memory, wirePath); });
}

}  // namespace

int main(int argc, char** argv) {
    int count = 50000;
    int fileMib = 256;
    std::string host;
    int port = 0;
    // Options are read in pairs. A last option without its value is ignored, and an unknown one is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view arg = argv[i];
        if (arg == "--count")
            count = std::atoi(argv[i + 1]);
        else if (arg == "--file-mib")
            fileMib = std::atoi(argv[i + 1]);
        else if (arg == "--host")
            host = argv[i + 1];
        else if (arg == "--port")
            port = std::atoi(argv[i + 1]);
    }

    // The process id keeps runs at the same time out of each other's folders.
    auto dir = std::filesystem::temp_directory_path() /
               ("zavu_connect_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "root" / "A1" / "s1" / "folder");
    for (int i = 0; i < 5; ++i)
        std::fclose(std::fopen(
            (dir / "root" / "A1" / "s1" / "folder" / ("file" + std::to_string(i))).c_str(), "w"));
    const std::string root = (dir / "root").string();
    const std::string home = root + "\\A1\\s1\\\\";

    // Stays null with --host, which is how the end of main knows there is nothing to stop.
    std::unique_ptr<zavu::TZavuServer> server;
    if (host.empty()) {
        zavu::ServerSettings settings;
        settings.RootPath = root;
        settings.PublicPath = root;
        server = std::make_unique<zavu::TZavuServer>();
        server->SetSettings(settings);
        server->Start(0, "127.0.0.1");
        host = "127.0.0.1";
        // Start was given port 0, so the real port is known only from here on.
        port = server->Port();
        auto& dic = server->UserDic();
        auto* user = dic.Add(host, std::make_unique<zavu::TZavuUser>(host, dic.TableLock()));
        // The server is already running, so the fields are filled in under the user's lock.
        zavu::MutexLock lock(user->TableLock());
        user->FGroup = "A1";
        user->FName = "s1";
        user->FRootPath = root + "\\A1\\s1";
    }

    std::printf("client_connect_bench: %s:%d, %d commands per kind\n", host.c_str(), port, count);
    zavu::TZavuClient client(host, port, 12000);
    std::vector<char> listing;
    Run(
        "MKDIR (no reply)", count, [&] { return client.DoCommand("MKDIR " + home + "made"); },
        port);
    Run(
        "LIST (listing frame)", count,
        [&] { return client.DoCommand("LIST " + home + "folder\\*", listing); }, port);
    std::printf("last listing: %zu bytes\n", listing.size());
    if (fileMib > 0) Transfer(client, dir, home + "big.bin", fileMib);

    // Stopped before the folders go, so the server isn't working in a tree that is being deleted.
    if (server) server->Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
