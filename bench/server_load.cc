// Load tool for the request server benchmarks (bench/server_bench.sh).
//
//   server_load get PORT PATH              one GET, data discarded
//   server_load put PORT PATH FILE         one PUT of FILE
//   server_load list PORT PATTERN CLIENTS SECONDS
//                                          LIST loop: commands/s, p50/p99
//   server_load idle PORT PATTERN COUNT SERVER_PID
//                                          RSS growth for COUNT idle
//                                          connections, LIST latency meanwhile
//   server_load prepare DB ROOT PUBLIC GROUP COUNT PASSWORD
//                                          store with COUNT students s1..sN
//   server_load logins PORT GROUP COUNT PASSWORD
//                                          COUNT logins at once from 127.0.0.x;
//                                          LIST p99 of a logged-in student meanwhile
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire/command_line.h"
#include "common/wire/frames.h"
#include "server/db/zavu_disk_db.h"
#include "tests/support/raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using zavu::net::UniqueFd;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::uint16_t Port(const char* text) { return static_cast<std::uint16_t>(std::atoi(text)); }

// Sends a line, reads to the end; the byte count, -1 on failure.
long long Roundtrip(std::uint16_t port, const std::string& line, const std::string& source = {}) {
    UniqueFd fd = zavu::test::Connect(port, source);
    std::string bytes = line + "\r\n";
    if (!fd || !zavu::net::WriteAll(fd.get(), bytes.data(), bytes.size())) return -1;
    static thread_local std::vector<char> buffer(1 << 20);
    long long total = 0;
    for (;;) {
        ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n == 0) return total;
        if (n < 0) return -1;
        total += n;
    }
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long RssKiB(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

int Get(std::uint16_t port, const std::string& path) {
    long long n = Roundtrip(port, "GET " + path);
    if (n < 4) {
        std::fprintf(stderr, "GET failed\n");
        return 1;
    }
    return 0;
}

int Put(std::uint16_t port, const std::string& path, const std::string& file) {
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0) return 1;
    UniqueFd fd = zavu::test::Connect(port);
    auto length = zavu::wire::EncodeStreamFrameLength(static_cast<std::uint64_t>(st.st_size));
    std::string head = "PUT " + path + "\r\n" + std::string(length->data(), 4);
    if (!fd || !zavu::net::WriteAll(fd.get(), head.data(), head.size())) return 1;
    off_t offset = 0;
    while (offset < st.st_size)
        if (::sendfile(fd.get(), in.get(), &offset,
                       static_cast<std::size_t>(st.st_size - offset)) <= 0)
            return 1;
    char c;
    return ::recv(fd.get(), &c, 1, 0) == 0 ? 0 : 1;  // the server closes once stored
}

int List(std::uint16_t port, const std::string& pattern, int clients, double seconds) {
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
    std::atomic<long> failures{0};
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            while (Clock::now() < end) {
                auto t0 = Clock::now();
                if (Roundtrip(port, "LIST " + pattern) <= 4) ++failures;
                lat[static_cast<std::size_t>(i)].push_back(Ms(Clock::now() - t0));
            }
        });
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::printf(
        "LIST x%d clients: %zu commands in %.1f s = %.0f commands/s, p50 %.2f ms, "
        "p99 %.2f ms, failures %ld\n",
        clients, all.size(), elapsed, static_cast<double>(all.size()) / elapsed,
        Percentile(all, 0.5), Percentile(all, 0.99), failures.load());
    return 0;
}

int Idle(std::uint16_t port, const std::string& pattern, int count, const std::string& pid) {
    Roundtrip(port, "LIST " + pattern);  // warm up
    long before = RssKiB(pid);
    std::vector<UniqueFd> idle;
    for (int i = 0; i < count; ++i) {
        idle.push_back(zavu::test::Connect(port));
        if (!idle.back()) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long after = RssKiB(pid);
    std::vector<double> lat;
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        if (Roundtrip(port, "LIST " + pattern) <= 4) return 1;
        lat.push_back(Ms(Clock::now() - t0));
    }
    std::printf(
        "%d idle connections: server RSS %ld KiB -> %ld KiB (+%.1f MiB), "
        "LIST meanwhile p50 %.2f ms, max %.2f ms\n",
        count, before, after, static_cast<double>(after - before) / 1024.0, Percentile(lat, 0.5),
        Percentile(lat, 1.0));
    return 0;
}

int Prepare(const std::string& db, const std::string& root, const std::string& pub,
            const std::string& group, int count, const std::string& password) {
    auto store = zavu::TZavuDiskDb::OpenOrCreate(db);
    store->SetSetting(root, pub, 1, 1, 0);
    store->AddGroup(group);
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("s" + std::to_string(i));
    store->AddUser(names, group, root);
    for (int i = 1; i <= count; ++i) store->ChangePSW(group, "s" + std::to_string(i), password);
    return 0;
}

int Logins(std::uint16_t port, const std::string& group, int count, const std::string& password) {
    // The watcher: s1 logged in from 127.0.0.2, listing its folder.
    std::string own;
    {
        UniqueFd fd = zavu::test::Connect(port, "127.0.0.2");
        std::string line = "LOGIN " + group + " s1 " + password + "\r\n";
        zavu::net::WriteAll(fd.get(), line.data(), line.size());
        auto reply = zavu::test::ReadToEnd(fd.get());
        auto data = reply ? zavu::test::FrameData(*reply) : std::nullopt;
        if (!data || data->find("\r\n") == std::string::npos) {
            std::fprintf(stderr, "watcher login failed\n");
            return 1;
        }
        own = data->substr(0, data->find("\r\n"));
    }
    std::atomic<bool> burst{true};
    std::vector<double> lat;
    std::thread watcher([&] {
        while (burst) {
            auto t0 = Clock::now();
            Roundtrip(port, "LIST " + own + "\\\\*", "127.0.0.2");
            lat.push_back(Ms(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::atomic<int> ok{0};
    std::vector<std::thread> students;
    auto t0 = Clock::now();
    for (int i = 1; i <= count; ++i)
        students.emplace_back([&, i] {
            std::string source = "127.0.1." + std::to_string(i);
            long long n = Roundtrip(
                port, "LOGIN " + group + " s" + std::to_string(i) + " " + password, source);
            if (n > 4) ++ok;
        });
    for (auto& t : students) t.join();
    double burstMs = Ms(Clock::now() - t0);
    burst = false;
    watcher.join();
    std::printf(
        "%d logins at once: %d ok, all in after %.0f ms; LIST of a logged-in student "
        "meanwhile: %zu samples, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        count, ok.load(), burstMs, lat.size(), Percentile(lat, 0.5), Percentile(lat, 0.99),
        Percentile(lat, 1.0));
    return ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "get") return Get(Port(argv[2]), a[2]);
    if (a.size() == 4 && a[0] == "put") return Put(Port(argv[2]), a[2], a[3]);
    if (a.size() == 5 && a[0] == "list")
        return List(Port(argv[2]), a[2], std::atoi(argv[4]), std::atof(argv[5]));
    if (a.size() == 5 && a[0] == "idle") return Idle(Port(argv[2]), a[2], std::atoi(argv[4]), a[4]);
    if (a.size() == 7 && a[0] == "prepare")
        return Prepare(a[1], a[2], a[3], a[4], std::atoi(argv[6]), a[6]);
    if (a.size() == 5 && a[0] == "logins")
        return Logins(Port(argv[2]), a[2], std::atoi(argv[4]), a[4]);
    std::fprintf(stderr, "usage: see the comment at the top of bench/server_load.cc\n");
    return 2;
}
