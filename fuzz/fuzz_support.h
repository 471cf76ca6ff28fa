// What the client-side fuzz targets share: failing loudly, the name rule a
// listing must keep, a scratch folder for the cache, and a walk through a
// drive the way a file manager goes through it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "client/vfs/drive.h"

namespace zavu::fuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

inline bool NameFitsFileSystem(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A temporary folder holding "cache", made on first use and removed when the
// process ends. Only one per process: the targets call it from one place.
inline const std::filesystem::path& ScratchFolder(const char* prefix) {
    static const std::filesystem::path dir = [prefix] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) Fail("mkdtemp");
        std::filesystem::create_directories(std::filesystem::path(pattern) / "cache");
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// Each input starts from an empty cache, as a new run of the client does.
inline void EmptyCache(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir / "cache", ec))
        std::filesystem::remove_all(e.path(), ec);
}

// Lists every folder down to `maxDepth`, checks every listed name, stats
// every entry and hands each file to `readFile` with the size it shows.
using ReadFile = std::function<void(Drive&, const std::string& path, std::int64_t size)>;
inline void Walk(Drive& drive, const std::string& path, int depth, int maxDepth,
                 const ReadFile& readFile) {
    std::vector<DirEntry> entries;
    if (drive.List(path, entries) != 0) return;
    for (const auto& e : entries) {
        if (!NameFitsFileSystem(e.name)) Fail("the drive lists a name no file system can hold");
        std::string child = (path == "/" ? "/" : path + "/") + e.name;
        NodeAttr attr;
        if (drive.Stat(child, attr) != 0) continue;
        if (attr.isDir) {
            if (depth < maxDepth) Walk(drive, child, depth + 1, maxDepth, readFile);
        } else {
            readFile(drive, child, attr.size);
        }
    }
}

}  // namespace zavu::fuzz
