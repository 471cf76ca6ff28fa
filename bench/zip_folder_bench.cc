// The archive folder against a real request server on loopback: how long
// the first use of an archive takes (the GET of the whole archive, then the
// subtree built from its directory), how long the tree build alone takes,
// and the first read of one entry through the drive beside `unzip -p` of the
// same entry, in interleaved rounds. With --walk, the time of a walk that
// lists every folder and looks up every entry of the archive, as `find`
// does. Driven by bench/zip_bench.sh.
// Usage: zip_folder_bench ARCHIVE ENTRY [ROUNDS]
//        zip_folder_bench --walk ARCHIVE [ROUNDS]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/vfs/drive.h"
#include "client/vfs/zip_file_info.h"
#include "support/file_server_for.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace zavu {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads a whole file through the drive in FUSE-sized pieces; bytes read.
std::int64_t ReadThrough(Drive& drive, const std::string& path) {
    OpenResult opened = drive.Open(path, OPEN_EXISTING);
    if (opened.error != 0) return opened.error;
    std::vector<char> buf(128 * 1024);
    std::int64_t offset = 0;
    while (true) {
        std::int64_t n = drive.ReadAt(opened.handle, buf.data(), buf.size(), offset);
        if (n <= 0) break;
        offset += n;
    }
    drive.Release(opened.handle);
    return offset;
}

// `unzip -p archive entry > /dev/null`.
bool Unzip(const std::string& archive, const std::string& entry) {
    std::fflush(stdout);  // or the child prints it again
    pid_t pid = fork();
    if (pid == 0) {
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execlp("unzip", "unzip", "-p", archive.c_str(), entry.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A request server on loopback that serves `archive` as the student's
// file `name`, and the settings to reach it.
struct ServedArchive {
    ServedArchive(const std::string& archive, const std::string& name) {
        const std::string local = server.MakeStudentFolder("A1", "s1");
        server.SetLogin("127.0.0.1", "A1", "s1");
        std::filesystem::copy_file(archive, local + "/" + name);
        settings = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", server.port(), 60000, 936});
    }
    test::TestServer server;
    std::shared_ptr<ConnectionSettings> settings;
};

int Run(const std::string& archive, const std::string& entry, int rounds) {
    ServedArchive served(archive, "big.zip");
    test::TestServer& server = served.server;
    auto settings = served.settings;

    std::vector<double> firstUse, build, ours, unzip;
    std::string drivePath = "/big.zip/" + entry;
    for (int round = 0; round < rounds; ++round) {
        zavu::testing::TempDir cache;
        TFileSystem fs(server.StudentFolder("A1", "s1"), "",
                       FileSystemOptions{cache.path(), cache.path() / "unsent", settings,
                                         test::FileServerFor(settings)});
        Drive drive(fs, 0);
        std::vector<DirEntry> entries;
        auto start = Clock::now();
        if (drive.List("/big.zip", entries) != 0 || entries.empty()) {
            std::fprintf(stderr, "the archive did not open\n");
            return 1;
        }
        firstUse.push_back(Since(start));

        // The build alone, from the archive as it arrived.
        VfsContext context(cache.path(), settings, test::FileServerFor(settings));
        start = Clock::now();
        auto top = OpenArchiveFolder(context, "x", archive, CodePage(936));
        build.push_back(Since(start));
        if (top->Count() == 0) return 1;

        // Interleaved, the order alternating between rounds.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                start = Clock::now();
                std::int64_t n = ReadThrough(drive, drivePath);
                ours.push_back(Since(start));
                if (n <= 0) {
                    std::fprintf(stderr, "read failed: %lld\n", static_cast<long long>(n));
                    return 1;
                }
            } else {
                start = Clock::now();
                if (!Unzip(archive, entry)) return 1;
                unzip.push_back(Since(start));
            }
        }
        std::printf(
            "round %d: first use %.1f ms, build %.1f ms, entry read %.1f ms, unzip -p %.1f ms\n",
            round + 1, firstUse.back(), build.back(), ours.back(), unzip.back());
    }
    std::printf(
        "median over %d rounds: first use (GET + build) %.1f ms; tree build %.1f ms "
        "(goal < 500 ms)\n",
        rounds, Median(firstUse), Median(build));
    std::printf("entry read %.1f ms vs unzip -p %.1f ms: %.2fx (goal <= 1.20x)\n", Median(ours),
                Median(unzip), Median(ours) / Median(unzip));
    return 0;
}

// Lists `path` and every folder below it, looking each entry up by its
// path; the number of entries, or -1 on a failure.
long Walk(Drive& drive, const std::string& path) {
    std::vector<DirEntry> entries;
    if (drive.List(path, entries) != 0) return -1;
    long count = 0;
    for (const auto& entry : entries) {
        const std::string child = path + "/" + entry.name;
        NodeAttr attr;
        if (drive.Stat(child, attr) != 0) return -1;
        ++count;
        if (attr.isDir) {
            long below = Walk(drive, child);
            if (below < 0) return -1;
            count += below;
        }
    }
    return count;
}

int RunWalk(const std::string& archive, int rounds) {
    ServedArchive served(archive, "walk.zip");
    test::TestServer& server = served.server;
    auto settings = served.settings;
    std::vector<double> walks;
    long count = 0;
    for (int round = 0; round < rounds; ++round) {
        zavu::testing::TempDir cache;
        TFileSystem fs(server.StudentFolder("A1", "s1"), "",
                       FileSystemOptions{cache.path(), cache.path() / "unsent", settings,
                                         test::FileServerFor(settings)});
        Drive drive(fs, 0);
        auto start = Clock::now();
        count = Walk(drive, "/walk.zip");
        walks.push_back(Since(start));
        if (count < 0) {
            std::fprintf(stderr, "the walk failed\n");
            return 1;
        }
        std::printf("round %d: %ld entries walked in %.1f ms\n", round + 1, count, walks.back());
    }
    std::printf("median over %d rounds: walk of %ld entries %.1f ms\n", rounds, count,
                Median(walks));
    return 0;
}

}  // namespace
}  // namespace zavu

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--walk")
        return zavu::RunWalk(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE ENTRY [ROUNDS]\n", argv[0]);
        return 2;
    }
    return zavu::Run(argv[1], argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
}
