// Many small uploads into one folder at once, each a PUT on its own
// connection that must end with the orderly close (stored and synced).
// Prints uploads per second and latency percentiles; a tool, not Google
// Benchmark. The server runs in this process on a temporary folder under
// TMPDIR, which must be on a real disk for the syncs to cost anything.
//
//   small_put_bench [UPLOADS [THREADS [SIZE]]]     defaults 2000 8 1024
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int uploads = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const std::size_t size = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 1024;
    if (uploads <= 0 || threads <= 0) return 2;
    zavu::test::TestServer srv;
    srv.SetLogin("127.0.0.1", "bench", "s1");
    srv.MakeStudentFolder("bench", "s1");
    const std::string folder = srv.StudentFolder("bench", "s1");
    const std::string frame = zavu::test::StreamFrame(std::string(size, 'x'));

    std::atomic<int> next{0}, failed{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i; (i = next++) < uploads;) {
                std::string bytes =
                    "PUT " + folder + "\\f" + std::to_string(i) + ".txt\r\n" + frame;
                auto begin = Clock::now();
                if (zavu::test::SendEndsWithReset(srv.port(), bytes)) ++failed;
                latencies[static_cast<std::size_t>(t)].push_back(Ms(Clock::now() - begin));
            }
        });
    for (auto& w : workers) w.join();
    double seconds = Ms(Clock::now() - start) / 1000;

    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) { return all[static_cast<std::size_t>(p * (all.size() - 1))]; };
    std::printf(
        "%d PUTs of %zu bytes, %d threads: %.2f s, %.0f PUT/s, p50 %.2f ms, p99 %.2f ms, "
        "%d failed\n",
        uploads, size, threads, seconds, uploads / seconds, pct(0.5), pct(0.99), failed.load());
    return failed == 0 ? 0 : 1;
}
