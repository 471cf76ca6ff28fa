// The file tree's lookups and reads as the tree grows: attribute lookup of
// every entry of a loaded folder, and 4 KiB reads through an open handle,
// each at 100 and at tens of thousands of loaded nodes. The cost per call
// should not depend on the size of the tree. Also the memory a listed
// folder keeps per entry (goal: at most 300 bytes).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/vfs/drive.h"
#include "client/vfs/zavu_calls.h"
#include "support/file_server_for.h"
#include "support/server_fixture.h"

namespace zavu {
namespace {

// A real server holding `folders` folders of `perFolder` empty files each
// (or the files directly in the root when `folders` is 0), every folder
// listed, and one 1 MiB file "\big.bin".
struct Tree {
    Tree(int folders, int perFolder) {
        std::string local = server.MakeStudentFolder("A1", "s1");
        server.SetLogin("127.0.0.1", "A1", "s1");
        auto fill = [&](const std::filesystem::path& dir) {
            std::filesystem::create_directories(dir);
            for (int i = 0; i < perFolder; ++i)
                std::ofstream(dir / ("file" + std::to_string(i) + ".txt"));
        };
        if (folders == 0) {
            fill(local);
        } else {
            for (int f = 0; f < folders; ++f)
                fill(std::filesystem::path(local) / ("dir" + std::to_string(f)));
        }
        std::ofstream(std::filesystem::path(local) / "big.bin") << std::string(1 << 20, 'b');
        cache = std::filesystem::temp_directory_path() /
                ("zavu_vfs_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(cache);
        auto settings = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", server.port(), 5000, 936});
        fs = std::make_unique<ZavuCalls>(
            server.StudentFolder("A1", "s1"), "",
            FileSystemOptions{cache, cache / "unsent", settings, test::FileServerFor(settings)});
        for (int f = 0; f < folders; ++f) {
            std::vector<wire::FindData> entries;
            fs->ZavuFindFiles(0, "\\dir" + std::to_string(f) + "\\*", entries);
        }
    }
    ~Tree() {
        fs.reset();
        std::error_code ec;
        std::filesystem::remove_all(cache, ec);
    }

    test::TestServer server;
    std::filesystem::path cache;
    std::unique_ptr<ZavuCalls> fs;
};

// Attribute lookup of every entry of one loaded folder of range(0) entries.
void BM_AttributeLookup(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    Tree tree(0, entries);
    std::vector<std::string> paths;
    for (int i = 0; i < entries; ++i) paths.push_back("\\FILE" + std::to_string(i) + ".TXT");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.fs->ZavuGetFileAttributesW(0, paths[i]));
        if (++i == paths.size()) i = 0;
    }
    state.counters["nodes"] = entries;
}
BENCHMARK(BM_AttributeLookup)->Arg(100)->Arg(10000)->Unit(benchmark::kNanosecond);

// The same 100 entries looked up again and again in a folder of range(0)
// entries: the size of the folder alone, without a larger working set.
void BM_AttributeLookupSameHundred(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    Tree tree(0, entries);
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        paths.push_back("\\FILE" + std::to_string(i * (entries / 100)) + ".TXT");
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.fs->ZavuGetFileAttributesW(0, paths[i]));
        if (++i == paths.size()) i = 0;
    }
    state.counters["nodes"] = entries;
}
BENCHMARK(BM_AttributeLookupSameHundred)->Arg(100)->Arg(10000)->Unit(benchmark::kNanosecond);

// 4 KiB reads through a handle, in a tree of range(0) loaded nodes.
void BM_ReadThroughHandle(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int folders = nodes >= 1000 ? nodes / 1000 : 1;
    Tree tree(folders, nodes / folders);
    std::uint32_t h =
        tree.fs->ZavuCreateFileW(0, "\\big.bin", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<char> buf(4096);
    std::uint32_t got = 0;
    tree.fs->ZavuReadFile(0, h, buf.data(), 4096, got);  // fetch once
    std::int64_t offset = 0;
    for (auto _ : state) {
        tree.fs->ZavuSetFilePointerEx(0, h, offset, nullptr, FILE_BEGIN);
        tree.fs->ZavuReadFile(0, h, buf.data(), 4096, got);
        offset = (offset + 4096) % (1 << 20);
    }
    tree.fs->ZavuCloseHandle(0, h, false);
    state.counters["nodes"] = nodes;
    state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ReadThroughHandle)
    ->Arg(100)
    ->Arg(50000)
    ->Iterations(100000)
    ->Unit(benchmark::kNanosecond);

// 4 KiB positioned reads through one Drive handle shared by
// threads(): the reads of a multi-threaded mount.
void BM_DriveReadAtShared(benchmark::State& state) {
    static std::unique_ptr<Tree> tree;
    static std::unique_ptr<Drive> drive;
    static std::uint32_t handle = 0;
    if (state.thread_index() == 0) {
        tree = std::make_unique<Tree>(0, 100);
        drive = std::make_unique<Drive>(*tree->fs, 0);
        handle = drive->Open("/big.bin", OPEN_EXISTING).handle;
        char c;
        drive->ReadAt(handle, &c, 1, 0);  // fetch once
    }
    std::vector<char> buf(4096);
    std::int64_t offset = state.thread_index() * 4096;
    for (auto _ : state) {
        benchmark::DoNotOptimize(drive->ReadAt(handle, buf.data(), buf.size(), offset));
        offset = (offset + 4096 * 7) % (1 << 20);
    }
    state.SetBytesProcessed(state.iterations() * 4096);
    if (state.thread_index() == 0) {
        drive->Release(handle);
        drive.reset();
        tree.reset();
    }
}
BENCHMARK(BM_DriveReadAtShared)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kNanosecond);

// The heap a listed folder of range(0) entries keeps, per entry: mallinfo2's
// bytes in use (with malloc's own overhead) before and after the listing,
// once the listing's transient buffers are freed. Names like
// "document_12345.docx" under the test server's student folder: 918 bytes
// with a full ChildList and all fields in every node, 534 now. What is
// left: the node (272), its full server path and name (about 130) and the
// two hash indexes (about 85).
void BM_ListedFolderMemory(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    Tree tree(1, 0);
    const auto folder = std::filesystem::path(tree.server.LocalStudentFolder("A1", "s1")) / "dir0";
    for (int i = 0; i < entries; ++i) {
        std::ofstream(folder / ("document_" + std::to_string(i) + ".docx"));
    }
    double perEntry = 0;
    for (auto _ : state) {
        // A fresh tree each time: the folder is listed in the measured part.
        auto settings = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", tree.server.port(), 60000, 936});
        auto fs =
            std::make_unique<ZavuCalls>(tree.server.StudentFolder("A1", "s1"), "",
                                        FileSystemOptions{tree.cache, tree.cache / "unsent",
                                                          settings, test::FileServerFor(settings)});
        wire::FindData one;
        ::malloc_trim(0);
        const auto before = ::mallinfo2().uordblks;
        if (fs->Stat(0, "\\dir0\\document_0.docx", one) != ERROR_SUCCESS) {
            state.SkipWithError("the folder could not be listed");
            return;
        }
        ::malloc_trim(0);
        const auto after = ::mallinfo2().uordblks;
        perEntry = (static_cast<double>(after) - static_cast<double>(before)) / entries;
    }
    state.counters["bytes_per_entry"] = perEntry;
    state.counters["entries"] = entries;
}
BENCHMARK(BM_ListedFolderMemory)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zavu
