// HistoryFolder: the read-only folder "历史版本" at the root of the own
// disk, showing the student's versions that the server kept (VLIST), one
// folder per minute in which versions were kept and the file's own path
// below it: "历史版本/2026-12-16 10-42/作业/report.txt". Two versions of
// one path in one minute are "report.txt", "report (2).txt". Reading a
// file fetches that version (VGET); every change gives EROFS.
//
// Shown only when the server offers the listing, keeps at least one
// version of the student, and no real entry of that name is at the root:
// a real folder wins. Listings are kept a few seconds. A server that offers
// pages (VPAGE) is asked page by page, so that any number shows.
//
// Thread-safety: any thread; no lock is held across the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/vfs/drive.h"
#include "common/byte_stream.h"
#include "common/mutex.h"

namespace zavu {

class FileServer;

// One entry below the folder, from one VLIST line.
struct VersionEntry {
    std::string id;
    std::int64_t size = 0;
    std::int64_t time = 0;  // seconds since 1970
    std::string path;       // "/" separated, in the student's folder
};
// The line's entry; nullopt for a line of another form, a path that is
// not valid UTF-8 or holds a part that cannot be a name ("..", "\").
std::optional<VersionEntry> ParseVersionLine(std::string_view line);

class HistoryFolder {
  public:
    static constexpr std::string_view kName = "历史版本";
    static constexpr std::chrono::seconds kListKeep{5};
    // Versions read at most, whatever a server sends.
    static constexpr std::size_t kMostVersions = 500000;
    // Handles of open versions carry this bit; the tree's never do.
    static constexpr std::uint32_t kHandleBit = 0x80000000u;

    // `realEntry`: whether the own disk holds a real entry of kName at its
    // root. Files fetched for reading go to unnamed files in `tempDir`.
    HistoryFolder(FileServer& server, std::function<bool()> realEntry, std::string tempDir);

    // Whether a mount path is the folder or below it (and it is shown).
    bool Owns(std::string_view path);
    static bool IsHandle(std::uint32_t handle) { return (handle & kHandleBit) != 0; }

    int Stat(std::string_view path, NodeAttr& attr);
    int List(std::string_view path, std::vector<DirEntry>& entries);
    // Adds the folder to a listing of the root when it is shown.
    void AddToRoot(std::vector<DirEntry>& entries);
    // Reading only: a write, a create or a truncate gives -EROFS.
    OpenResult Open(std::string_view path, OpenAccess access, bool changes);
    std::int64_t ReadAt(std::uint32_t handle, void* buffer, std::size_t size, std::int64_t offset);
    int Release(std::uint32_t handle);
    // The mount path an open handle was opened by (the kernel gives handle
    // operations no path); nullopt for an unknown handle.
    std::optional<std::string> PathOf(std::uint32_t handle);

  private:
    struct Node {
        NodeAttr attr;
        std::string id;                  // a file's version
        std::vector<std::string> names;  // a folder's entries, in order
    };
    using Tree = std::map<std::string, Node, std::less<>>;  // by path below the folder

    // The tree, listed again when older than kListKeep; nullptr when the
    // server does not offer versions or keeps none.
    std::shared_ptr<const Tree> Current();
    static std::shared_ptr<Tree> Build(const std::vector<std::string>& lines);
    // Every VLIST line, page by page where the server offers pages.
    std::optional<std::vector<std::string>> AllLines();
    // "" for the folder itself, "a/b" below it; nullopt outside.
    static std::optional<std::string> Inner(std::string_view path);

    // Constant after construction.
    FileServer& server_;
    const std::function<bool()> realEntry_;
    const std::string tempDir_;

    Mutex mutex_;
    std::shared_ptr<const Tree> tree_ GUARDED_BY(mutex_);
    bool listed_ GUARDED_BY(mutex_) = false;
    std::chrono::steady_clock::time_point listedAt_ GUARDED_BY(mutex_){};
    std::map<std::uint32_t, std::shared_ptr<ByteStream>> open_ GUARDED_BY(mutex_);
    // Of the handles in open_.
    std::map<std::uint32_t, std::string> paths_ GUARDED_BY(mutex_);
    std::uint32_t nextHandle_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zavu
