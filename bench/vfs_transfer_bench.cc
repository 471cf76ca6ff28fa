// How long a stat and a listing take while a large GET runs on another
// file. Each round makes a fresh file system over the real server on
// loopback and measures, interleaved, the same operations with nothing
// running and while a 256 MiB file is being fetched, rounds alternating
// which comes first: a stat of another file on the same disk, a listing of a folder
// already listed on the other disk, and a listing of a folder the other
// disk has not listed yet (a LIST to the server). Prints milliseconds.
//
//   vfs_transfer_bench [rounds=5] [MiB=256]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/vfs/drive.h"
#include "support/file_server_for.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace zavu {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Samples {
    std::vector<double> stat, listed, unlisted;
};

void Report(const char* what, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
    };
    std::printf("  %-34s n=%-5zu median %7.3f  p99 %7.3f  max %7.3f\n", what, v.size(), at(0.5),
                at(0.99), v.back());
}

// One sample of each operation; `folder` is a resources folder not listed yet.
void Sample(Drive& own, Drive& res, int folder, Samples& out) {
    NodeAttr attr;
    std::vector<DirEntry> entries;
    auto t0 = Clock::now();
    if (own.Stat("/small.txt", attr) != 0) std::abort();
    auto t1 = Clock::now();
    if (res.List("/", entries) != 0) std::abort();
    auto t2 = Clock::now();
    if (res.List("/d" + std::to_string(folder), entries) != 0) std::abort();
    auto t3 = Clock::now();
    out.stat.push_back(Ms(t1 - t0));
    out.listed.push_back(Ms(t2 - t1));
    out.unlisted.push_back(Ms(t3 - t2));
}

int Run(int rounds, int mebibytes) {
    test::TestServer server;
    const std::string own = server.MakeStudentFolder("A1", "s1");
    server.SetLogin("127.0.0.1", "A1", "s1");
    {
        std::ofstream big(own + "/big.bin", std::ios::binary);
        std::string block(1 << 20, 'b');
        for (int i = 0; i < mebibytes; ++i)
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::ofstream(own + "/small.txt") << "small";
    constexpr int kFolders = 4000;
    for (int i = 0; i < kFolders; ++i) {
        std::filesystem::create_directories(server.publicPath() + "/d" + std::to_string(i));
    }
    auto settings = std::make_shared<ConnectionSettings>(
        ConnectionSettings::Values{"127.0.0.1", server.port(), 30000, 936});

    Samples idle, busy;
    std::vector<double> getMs;
    int folder = 0;
    auto pace = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    for (int round = 0; round < rounds; ++round) {
        testing::TempDir cache;
        TFileSystem fs(server.StudentFolder("A1", "s1"), server.publicPath(),
                       FileSystemOptions{cache.path(), cache.path() / "unsent", settings,
                                         test::FileServerFor(settings)});
        Drive ownDrive(fs, 0), resDrive(fs, 1);
        auto quietPhase = [&] {
            for (int i = 0; i < 100 && folder < kFolders; ++i, pace()) {
                Sample(ownDrive, resDrive, folder++, idle);
            }
        };
        // Rounds alternate which phase comes first.
        if (round % 2 == 0) quietPhase();
        OpenResult big = ownDrive.Open("/big.bin", OPEN_EXISTING);
        if (big.error != 0) return 1;
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        std::thread get([&] {
            char c;
            if (ownDrive.ReadAt(big.handle, &c, 1, 0) != 1) std::abort();
            getMs.push_back(Ms(Clock::now() - start));
            done = true;
        });
        while (!done && folder < kFolders) {
            Sample(ownDrive, resDrive, folder++, busy);
            pace();
        }
        get.join();
        ownDrive.Release(big.handle);
        if (round % 2 == 1) quietPhase();
    }
    std::printf("%d MiB GET over loopback, %d rounds; GET took", mebibytes, rounds);
    for (double ms : getMs) std::printf(" %.0f", ms);
    std::printf(" ms\n");
    std::printf("no transfer running, ms:\n");
    Report("stat of another file", idle.stat);
    Report("listing, other disk, listed", idle.listed);
    Report("listing, other disk, LIST sent", idle.unlisted);
    std::printf("while the GET runs, ms:\n");
    Report("stat of another file", busy.stat);
    Report("listing, other disk, listed", busy.listed);
    Report("listing, other disk, LIST sent", busy.unlisted);
    return 0;
}

}  // namespace
}  // namespace zavu

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int mebibytes = argc > 2 ? std::atoi(argv[2]) : 256;
    return zavu::Run(rounds, mebibytes);
}
