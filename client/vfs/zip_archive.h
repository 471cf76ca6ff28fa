// An archive file opened for reading with libzip: its entry names and
// sizes as the directory gives them, and one entry's data extracted into a
// stream. An archive whose directory libzip refuses shows the entries
// before the damage (client/vfs/zip_recovery.h).
//
// Thread-safety: every operation may be called from any thread; one lock
// serialises the use of the libzip handle.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/byte_stream.h"
#include "common/mutex.h"

namespace zavu {

class ZipArchive {
  public:
    // nullptr when the file is no archive and starts with no complete entry.
    static std::shared_ptr<ZipArchive> Open(const std::string& file);
    explicit ZipArchive(zip_t* zip, bool recovered) : zip_(zip), recovered_(recovered) {}
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The directory was made from the local headers.
    bool Recovered() const { return recovered_; }
    std::uint64_t Count() const;

    struct StoredName {
        std::string bytes;  // as stored
        bool utf8 = false;  // marked UTF-8 (or plain ASCII)
    };
    std::optional<StoredName> Name(std::uint64_t index) const;
    // The uncompressed size that the directory gives.
    std::optional<std::uint64_t> Size(std::uint64_t index) const;

    enum class Extracted {
        kOk,
        kDamaged,      // cannot be read, fails its check, or its size differs from `size`
        kWriteFailed,  // the stream refused a write (errno tells why)
    };
    // Writes entry `index` into `out` from position 0, never more than
    // `size` bytes (the size the tree shows for the entry).
    Extracted Extract(std::uint64_t index, std::uint64_t size, ByteStream& out) const;

  private:
    mutable Mutex mutex_;
    zip_t* const zip_ PT_GUARDED_BY(mutex_);
    const bool recovered_;
};

}  // namespace zavu
