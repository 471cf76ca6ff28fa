// Cost of the LOGIN check with the production Argon2id parameters: one login
// alone, and a class of 30 logging in at once (bounded by the hash gate).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "server/db/zavu_disk_db.h"

namespace {

using zavu::TZavuDiskDb;

constexpr int kClassSize = 30;

class BenchStore {
  public:
    BenchStore() {
        // mkdtemp writes the final name over the X's, so it needs a writable string that it can
        // change in place.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zavu-bench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        db_ = TZavuDiskDb::OpenOrCreate((dir_ / "zavuDisk.db").string());
        db_->SetStopTimeTable(true);
        std::vector<std::string> names;
        for (int i = 0; i < kClassSize; ++i) names.push_back("s" + std::to_string(i));
        db_->AddUser(names, "7A", "");
    }
    // The database is closed before its folder is deleted. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    ~BenchStore() {
        db_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TZavuDiskDb& db() { return *db_; }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<TZavuDiskDb> db_;
};

void BM_LoginOne(benchmark::State& state) {
    // Built outside the timed loop, so hashing the 30 new passwords isn't measured.
    BenchStore store;
    for (auto _ : state) {
        if (!store.db().Login("7A", "s0", "750284").ok) throw std::runtime_error("login failed");
    }
}
BENCHMARK(BM_LoginOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoginClassAtOnce(benchmark::State& state) {
    BenchStore store;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        // Threads only count successes, because an exception leaving a thread would end the
        // process. The check and the throw come after the joins.
        std::atomic<int> ok{0};
        for (int i = 0; i < kClassSize; ++i) {
            threads.emplace_back([&, i] {
                if (store.db().Login("7A", "s" + std::to_string(i), "750284").ok) ++ok;
            });
        }
        for (auto& t : threads) t.join();
        if (ok != kClassSize) throw std::runtime_error("a login failed");
    }
    // The peak covers the whole process so far, including store setup and benchmarks run earlier.
    // Linux gives it in KiB, hence the division by 1024.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["hash_slots"] = store.db().MaxConcurrentHashes();
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoginClassAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// How long the teacher waits when adding a class of 30.
void BM_AddUserClass(benchmark::State& state) {
    BenchStore store;
    // Gives each iteration a new group (class0, class1), so the same names n0 to n29 are new
    // accounts every time.
    int round = 0;
    for (auto _ : state) {
        std::vector<std::string> names;
        for (int i = 0; i < kClassSize; ++i) names.push_back("n" + std::to_string(i));
        store.db().AddUser(names, "class" + std::to_string(round++), "");
    }
}
BENCHMARK(BM_AddUserClass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
