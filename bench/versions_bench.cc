// The cost of keeping versions, measured on the request server: PUT rounds
// with the safety net (versions, quota and disk-reserve checks) on and off,
// interleaved so that the disk's moods hit both alike.
//
//   versions_bench [ROUNDS] [FILES] [BIG_MIB]
//     files-new:  FILES small uploads into an empty folder (a "tar x")
//     files-over: the same FILES uploaded again (a "tar x" over itself:
//                 every upload keeps a version)
//     big-over:   one BIG_MIB MiB upload over an existing file of that size
//   versions_bench hooks [COUNT]
//     the safety net's own work per upload without the network and the
//     upload's fsync: the checks (settings, quota, free space) and a keep
//     (link, path file, tally), as time per call
//   versions_bench scale [VERSIONS] [ROUNDS]
//     a keep for a student with VERSIONS kept versions (default 100,000)
//     against one with none, in interleaved rounds of 500 keeps: the
//     medians and their ratio (the goal: within 1.2)
// Prints each round and the median of each kind; the temporary folders are
// removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wire/frames.h"
#include "server/net/quota.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// One PUT of `size` bytes of `fill`; true when the server stored it.
bool Put(std::uint16_t port, const std::string& path, std::size_t size, char fill) {
    auto fd = zavu::test::Connect(port);
    if (!fd) return false;
    std::string head = "PUT " + path + "\r\n";
    auto length = zavu::wire::EncodeStreamFrameLength(size);
    head.append(length->begin(), length->end());
    if (!zavu::net::WriteAll(fd.get(), head.data(), head.size())) return false;
    std::string chunk(std::min<std::size_t>(size, 1 << 20), fill);
    for (std::size_t left = size; left > 0;) {
        std::size_t n = std::min(left, chunk.size());
        if (!zavu::net::WriteAll(fd.get(), chunk.data(), n)) return false;
        left -= n;
    }
    return !zavu::test::EndsWithReset(fd.get(), 60000);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per call of the checks and of a keep, net of writing the
// file that each keep takes.
int Hooks(int count) {
    zavu::test::TestServerOptions options;
    options.withStore = true;
    zavu::test::TestServer server(options);
    server.AddStudent("bench", "student", "benchpw");
    const std::string local = server.LocalStudentFolder("bench", "student");
    zavu::SafetyNet& net = server.server().Safety();
    const zavu::ChangePlace place{server.rootPath(), server.publicPath(), {"bench", "student"}};
    zavu::net::UniqueFd own(::open(local.c_str(), O_PATH | O_DIRECTORY));
    auto write = [&](int i) {
        zavu::test::TestServer::WriteFile(local + "/f" + std::to_string(i % 100), "content");
    };
    auto time = [&](auto&& body) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) body(i);
        return Seconds(Clock::now() - start) * 1e6 / count;
    };
    double checks = time([&](int) {
        net.LimitsFor(place.owner);
        zavu::QuotaUsage(own.get());
    });
    double writes = time(write);
    double keeps = time([&](int i) {
        write(i);
        net.Keep(place, "f" + std::to_string(i % 100), own.get(), "f" + std::to_string(i % 100),
                 zavu::VersionOp::kPut);
    });
    std::printf("checks %.1f us, keep %.1f us per upload (%d calls)\n", checks, keeps - writes,
                count);
    return 0;
}

// Microseconds per keep (a file written anew, then kept) for a student with
// `versions` versions and for one with none.
int Scale(int versions, int rounds) {
    zavu::test::TestServerOptions options;
    options.withStore = true;
    zavu::test::TestServer server(options);
    server.store().SetSafetyValue("KeepBudget", std::to_string(1LL << 40));
    zavu::SafetyNet& net = server.server().Safety();
    struct Student {
        const char* name;
        std::string local;
        zavu::net::UniqueFd folder;
        std::vector<double> times;
    } students[] = {{"empty", {}, {}, {}}, {"full", {}, {}, {}}};
    for (Student& s : students) {
        server.AddStudent("bench", s.name, "benchpw");
        s.local = server.LocalStudentFolder("bench", s.name);
        s.folder.reset(::open(s.local.c_str(), O_PATH | O_DIRECTORY));
    }
    // A new file each time, as an upload renames one over the old.
    auto keep = [&](Student& s, const std::string& name) {
        ::unlinkat(s.folder.get(), name.c_str(), 0);
        zavu::test::TestServer::WriteFile(s.local + "/" + name, "content of " + name);
        net.Keep({server.rootPath(), server.publicPath(), {"bench", s.name}}, name, s.folder.get(),
                 name, zavu::VersionOp::kPut);
    };
    auto start = Clock::now();
    server.store().SetSafetyValue("KeepThinning", "off");  // a semester's, all on distinct files
    for (int i = 0; i < versions; ++i) {
        // Kept as a DELETE keeps: the student's own folder stays small.
        const std::string name = "old" + std::to_string(i);
        keep(students[1], name);
        ::unlinkat(students[1].folder.get(), name.c_str(), 0);
    }
    server.store().SetSafetyValue("KeepThinning", "on");
    std::printf("%d versions kept in %.1f s\n", versions, Seconds(Clock::now() - start));
    constexpr int kKeeps = 500;
    for (int round = 0; round < rounds * 2; ++round) {
        // empty, full, full, empty, ...: neither side always goes first.
        Student& s = students[(round % 4 == 1 || round % 4 == 2) ? 1 : 0];
        start = Clock::now();
        for (int i = 0; i < kKeeps; ++i) keep(s, "work" + std::to_string(i % 100));
        const double us = Seconds(Clock::now() - start) * 1e6 / kKeeps;
        if (round >= 2) s.times.push_back(us);  // the first two warm up
        std::printf("round %d %-5s %.1f us per keep\n", round, s.name, us);
        std::fflush(stdout);
    }
    const double none = Median(students[0].times), many = Median(students[1].times);
    std::printf("keep: median %.1f us with none, %.1f us with %d versions: ratio %.2f\n", none,
                many, versions, many / none);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "hooks")
        return Hooks(argc > 2 ? std::atoi(argv[2]) : 2000);
    if (argc > 1 && std::string(argv[1]) == "scale")
        return Scale(argc > 2 ? std::atoi(argv[2]) : 100000, argc > 3 ? std::atoi(argv[3]) : 5);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::size_t bigMiB = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 256;

    zavu::test::TestServerOptions options;
    options.withStore = true;
    zavu::test::TestServer server(options);
    server.AddStudent("bench", "student", "benchpw");
    if (!server.Login("bench", "student", "benchpw")) return 1;
    server.store().SetSafetyValue("KeepBudget", std::to_string(8LL << 30));
    const std::string z = server.StudentFolder("bench", "student");
    const std::string local = server.LocalStudentFolder("bench", "student");

    struct Kind {
        const char* name;
        std::vector<double> on, off;
    } kinds[] = {{"files-new", {}, {}}, {"files-over", {}, {}}, {"big-over", {}, {}}};
    bool failed = false;
    for (int round = 0; round < rounds * 2; ++round) {
        // on, off, off, on, on, off...: neither side always goes first.
        const bool on = (round % 4 == 0) || (round % 4 == 3);
        server.server().Safety().SetStore(on ? &server.store() : nullptr);
        const std::string folder = "r" + std::to_string(round);
        std::filesystem::create_directories(local + "/" + folder);
        double took[3];
        for (int pass = 0; pass < 2; ++pass) {
            auto start = Clock::now();
            for (int i = 0; i < files; ++i)
                failed |=
                    !Put(server.port(), z + "\\" + folder + "\\f" + std::to_string(i) + ".txt",
                         2048, pass ? 'b' : 'a');
            took[pass] = Seconds(Clock::now() - start);
        }
        std::filesystem::remove_all(local + "/" + folder);
        failed |= !Put(server.port(), z + "\\big.bin", bigMiB << 20, 'a');  // the file to replace
        auto start = Clock::now();
        failed |= !Put(server.port(), z + "\\big.bin", bigMiB << 20, 'b');
        took[2] = Seconds(Clock::now() - start);
        for (int k = 0; k < 3; ++k) (on ? kinds[k].on : kinds[k].off).push_back(took[k]);
        std::printf("round %d versions %-3s files-new %.3f s files-over %.3f s big-over %.3f s\n",
                    round, on ? "on" : "off", took[0], took[1], took[2]);
        std::fflush(stdout);
    }
    for (const auto& k : kinds)
        std::printf("%-10s median on %.3f s off %.3f s: %+.1f %%\n", k.name, Median(k.on),
                    Median(k.off), (Median(k.on) / Median(k.off) - 1) * 100);
    if (failed) std::printf("some uploads were refused\n");
    return failed ? 1 : 0;
}
