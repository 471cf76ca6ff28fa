// Load tool for the request server benchmarks (bench/server_bench.sh).
//
//   server_load get-rounds PORT PATH SOCAT_PORT SIZE ROUNDS
//                                          GET of a SIZE-byte file from the
//                                          server and the same client's
//                                          request to a socat file server,
//                                          in interleaved rounds
//   server_load put-rounds PORT PATH LANDED SOCAT_PORT SOCAT_LANDED FILE ROUNDS
//                                          PUT of FILE to the server and the
//                                          same upload to a socat sink; a
//                                          run whose file did not land whole
//                                          counts as a failure
//   server_load list PORT PATTERN CLIENTS SECONDS
//                                          LIST loop: commands/s, p50/p99
//   server_load idle PORT PATTERN COUNT SERVER_PID
//                                          memory of COUNT idle connections:
//                                          the server's RSS and the kernel's
//                                          (slab, stacks, page tables, socket
//                                          buffers), LIST latency meanwhile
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

// One GET as the protocol client does it: the line, then everything up to
// the server's close. The byte count, -1 on failure.
long long GetOnce(std::uint16_t port, const std::string& path) {
    return Roundtrip(port, "GET " + path);
}

// One PUT: the line and the frame head, the file by sendfile, a half-close,
// then the wait for the server's close. False on any failure.
bool PutOnce(std::uint16_t port, const std::string& path, const std::string& file,
             std::size_t& headSize) {
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0) return false;
    UniqueFd fd = zavu::test::Connect(port);
    auto length = zavu::wire::EncodeStreamFrameLength(static_cast<std::uint64_t>(st.st_size));
    std::string head = "PUT " + path + "\r\n" + std::string(length->data(), 4);
    headSize = head.size();
    if (!fd || !zavu::net::WriteAll(fd.get(), head.data(), head.size())) return false;
    off_t offset = 0;
    while (offset < st.st_size)
        if (::sendfile(fd.get(), in.get(), &offset,
                       static_cast<std::size_t>(st.st_size - offset)) <= 0)
            return false;
    ::shutdown(fd.get(), SHUT_WR);  // a plain sink learns the end this way
    char c;
    return ::recv(fd.get(), &c, 1, 0) == 0;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Side {
    const char* name;
    std::vector<double> seconds;
    int failures = 0;
};

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

// Runs `once(side)` for both sides in every round, the order alternating,
// and prints medians, throughput and the server's ratio to socat.
template <class Once>
int Rounds(const char* what, long long bytes, int rounds, Once once) {
    Side sides[2] = {{"server", {}, 0}, {"socat", {}, 0}};
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            Side& side = sides[(r + k) % 2];
            auto t0 = Clock::now();
            bool ok = once(side.name == std::string("server"));
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            if (ok)
                side.seconds.push_back(s);
            else
                ++side.failures;
        }
    }
    double mib = static_cast<double>(bytes) / (1 << 20);
    double rate[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const Side& side = sides[k];
        double median = Median(side.seconds);
        rate[k] = median > 0 ? mib / median : 0;
        std::printf(
            "%s %-6s: %d rounds, median %.3f s = %.0f MiB/s (min %.3f s, max %.3f s), "
            "failures %d\n",
            what, side.name, rounds, median, rate[k], Percentile(side.seconds, 0),
            Percentile(side.seconds, 1.0), side.failures);
    }
    std::printf("%s server/socat throughput ratio: %.2f\n", what,
                rate[1] > 0 ? rate[0] / rate[1] : 0);
    return sides[0].failures + sides[1].failures == 0 ? 0 : 1;
}

int GetRounds(std::uint16_t port, const std::string& path, std::uint16_t socatPort, long long size,
              int rounds) {
    return Rounds("GET", size, rounds, [&](bool server) {
        // The server sends a frame head before the data; socat the bare file.
        long long n = GetOnce(server ? port : socatPort, path);
        return n == size + (server ? 4 : 0);
    });
}

int PutRounds(std::uint16_t port, const std::string& path, const std::string& landed,
              std::uint16_t socatPort, const std::string& socatLanded, const std::string& file,
              int rounds) {
    long long size = FileSize(file);
    return Rounds("PUT", size, rounds, [&](bool server) {
        const std::string& target = server ? landed : socatLanded;
        ::unlink(target.c_str());  // a refused upload must not pass on an old file
        std::size_t head = 0;
        if (!PutOnce(server ? port : socatPort, path, file, head)) return false;
        // The server stores the frame's data; the sink everything it got.
        return FileSize(target) == size + (server ? 0 : static_cast<long long>(head));
    });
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

// System-wide kernel memory in KiB: slab, kernel stacks, page tables and
// TCP socket buffers.
struct KernelMemory {
    long slab = 0, stacks = 0, pageTables = 0, tcpBuffers = 0;
    long Total() const { return slab + stacks + pageTables + tcpBuffers; }
};

KernelMemory ReadKernelMemory() {
    KernelMemory m;
    std::ifstream info("/proc/meminfo");
    std::string key;
    long value = 0;
    while (info >> key >> value) {
        if (key == "Slab:") m.slab = value;
        if (key == "KernelStack:") m.stacks = value;
        if (key == "PageTables:") m.pageTables = value;
        info.ignore(1 << 20, '\n');
    }
    std::ifstream sock("/proc/net/sockstat");
    std::string line;
    while (std::getline(sock, line)) {
        auto at = line.find(" mem ");
        if (line.rfind("TCP:", 0) == 0 && at != std::string::npos)
            m.tcpBuffers = std::atol(line.c_str() + at + 5) * (::sysconf(_SC_PAGESIZE) / 1024);
    }
    return m;
}

int Idle(std::uint16_t port, const std::string& pattern, int count, const std::string& pid) {
    Roundtrip(port, "LIST " + pattern);  // warm up
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long before = RssKiB(pid);
    KernelMemory kBefore = ReadKernelMemory();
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
    KernelMemory kAfter = ReadKernelMemory();
    std::vector<double> lat;
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        if (Roundtrip(port, "LIST " + pattern) <= 4) return 1;
        lat.push_back(Ms(Clock::now() - t0));
    }
    int closed = 0;
    for (auto& fd : idle) {
        char c;
        closed += ::recv(fd.get(), &c, 1, MSG_DONTWAIT) == 0;
    }
    auto perConn = [count](long kib) { return static_cast<double>(kib) / count; };
    std::printf(
        "%d idle connections: server RSS %ld KiB -> %ld KiB (+%.1f KiB each); kernel +%.1f KiB "
        "each (slab %.1f, stacks %.1f, page tables %.1f, TCP buffers %.1f; both ends of "
        "loopback); %d closed by the server; LIST meanwhile p50 %.2f ms, max %.2f ms\n",
        count, before, after, perConn(after - before), perConn(kAfter.Total() - kBefore.Total()),
        perConn(kAfter.slab - kBefore.slab), perConn(kAfter.stacks - kBefore.stacks),
        perConn(kAfter.pageTables - kBefore.pageTables),
        perConn(kAfter.tcpBuffers - kBefore.tcpBuffers), closed, Percentile(lat, 0.5),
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
    if (a.size() == 6 && a[0] == "get-rounds")
        return GetRounds(Port(argv[2]), a[2], Port(argv[4]), std::atoll(argv[5]),
                         std::atoi(argv[6]));
    if (a.size() == 8 && a[0] == "put-rounds")
        return PutRounds(Port(argv[2]), a[2], a[3], Port(argv[5]), a[5], a[6], std::atoi(argv[8]));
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
