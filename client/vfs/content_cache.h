// ContentCache: where the content of one file node is (on the server, emptied
// before it was fetched, or here) and the cache file that holds it here,
// <cache folder>/<node handle>.cache, made new (0600, empty). The bytes the
// file holds are charged to the file system's CacheBudget as they change,
// and a read marks the content used. Reads and writes
// are positioned (pread/pwrite at the caller's offset), never through a
// file position, and every failure comes back as the errno the file system
// gave, as a value; the node passes it on in its Status.
//
// Thread-safety: none of its own; its node's tree lock guards it
// (GUARDED_BY there). One exception, by design: an upload reads the file
// through Stream() with the tree lock released. That is sound because the
// file, once made, stays open under the same descriptor while its node
// lives (only an archive node closes it, when it turns into a folder, with
// no transfer running), reads under the lock go on beside the upload with
// pread at their own offsets, and whatever changes the file (WriteAt,
// Resize, Clear) waits until the node's upload has ended (ServerSync).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "client/vfs/cache_budget.h"
#include "common/byte_stream.h"

namespace zavu {

class ContentCache {
  public:
    enum class Where : std::uint8_t {
        kServer,   // on the server only, not fetched yet
        kDropped,  // emptied by an opening before it was fetched
        kLocal,    // in the cache file (fetched, or the node was made here)
    };

    // What a call did: bytes moved or a size in `value`, and 0 or an errno.
    struct Result {
        std::int64_t value = 0;
        int error = 0;
        explicit operator bool() const { return error == 0; }
    };

    explicit ContentCache(Where where = Where::kLocal) : where_(where) {}
    ~ContentCache();
    ContentCache(const ContentCache&) = delete;
    ContentCache& operator=(const ContentCache&) = delete;

    // The cache file of the node with that handle.
    static std::filesystem::path FileFor(const std::filesystem::path& folder, std::uint32_t handle);

    Where Location() const { return where_; }
    void SetLocation(Where where) { where_ = where; }
    bool Local() const { return where_ == Where::kLocal; }
    // The open cache file, or none before Create.
    ByteStream* Stream() const { return file_.get(); }

    // Makes the node's cache file, new and empty, unless it is open
    // already; its bytes are charged to `budget` from then on (none: not
    // counted). 0 or the errno.
    int Create(const std::filesystem::path& folder, std::uint32_t handle,
               CacheBudget* budget = nullptr);
    // Makes the file hold the content here: creates it when missing, at
    // `size` bytes (the node's size); a dropped content becomes local and
    // empty. `value` is the size the content has then, also on a failure.
    Result HoldLocal(const std::filesystem::path& folder, std::uint32_t handle, std::int64_t size,
                     CacheBudget* budget = nullptr);
    // Before a fetch of `size` bytes into the file: room in the budget,
    // else ENOSPC. After it, Settle charges what arrived (ENOSPC when that
    // does not fit; the caller then keeps none of it).
    int Reserve(std::int64_t size);
    int Settle();
    // Drops the content to make room: the file is removed and the content
    // is on the server only again.
    void Evict(const std::filesystem::path& folder);
    // Up to `size` bytes from `offset`: fewer at the end, none past it.
    Result ReadAt(void* buffer, std::size_t size, std::int64_t offset) const;
    // All `size` bytes at `offset`, or the errno; a gap before it reads as
    // zero bytes. A failure may leave part of it written.
    Result WriteAt(const void* buffer, std::size_t size, std::int64_t offset);
    // Cuts or grows (with zero bytes) the file. 0 or the errno.
    int Resize(std::int64_t size);
    // Empties the file, if made; a content still on the server is dropped.
    // On a failure nothing changes.
    int Clear();
    // The server holds another content now: the file keeps nothing and the
    // next read fetches again.
    void ServerChanged();
    // Closes the file; it stays on disk, charged (an archive reader opens
    // it itself).
    void Close() { file_.reset(); }
    // Removes the file (its node goes and nothing of it waits to be sent).
    void Discard(const std::filesystem::path& folder);

  private:
    void ChargeUpTo(std::int64_t size);

    std::unique_ptr<FileStream> file_;
    CacheBudget* budget_ = nullptr;  // set when the file is made
    std::uint32_t handle_ = 0;       // 0 until the file is made
    Where where_;
};

}  // namespace zavu
