#include "client/vfs/zip_archive.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "client/vfs/zip_recovery.h"

namespace zavu {
namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<ZipArchive> ZipArchive::Open(const std::string& file) {
    int error = 0;
    if (zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error)) {
        return std::make_shared<ZipArchive>(zip, false);
    }
    if (zip_t* zip = OpenByLocalHeaders(file)) return std::make_shared<ZipArchive>(zip, true);
    return nullptr;
}

ZipArchive::~ZipArchive() { zip_discard(zip_); }

std::uint64_t ZipArchive::Count() const {
    MutexLock lock(mutex_);
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<ZipArchive::StoredName> ZipArchive::Name(std::uint64_t index) const {
    MutexLock lock(mutex_);
    const char* raw = zip_get_name(zip_, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return std::nullopt;
    StoredName name{raw, true};
    if (!IsAscii(name.bytes)) {
        // libzip keeps no flag bits for us, but its strict reading converts
        // a name from CP437 unless it is marked UTF-8: only a marked name
        // comes back unchanged.
        const char* strict = zip_get_name(zip_, index, ZIP_FL_ENC_STRICT);
        name.utf8 = strict != nullptr && name.bytes == strict;
    }
    return name;
}

std::optional<std::uint64_t> ZipArchive::Size(std::uint64_t index) const {
    MutexLock lock(mutex_);
    zip_stat_t st;
    if (zip_stat_index(zip_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        return std::nullopt;
    }
    return st.size;
}

ZipArchive::Extracted ZipArchive::Extract(std::uint64_t index, std::uint64_t size,
                                          ByteStream& out) const {
    MutexLock lock(mutex_);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_, index, 0));
    if (!file) return Extracted::kDamaged;
    if (!out.Seek(0)) return Extracted::kWriteFailed;
    out.Reserve(static_cast<std::int64_t>(size));
    std::vector<char> buffer(1 << 20);
    std::uint64_t done = 0;
    while (done < size) {
        auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
        if (got <= 0) return Extracted::kDamaged;  // an error, or shorter than its size
        if (!out.Write(buffer.data(), static_cast<std::size_t>(got))) {
            return Extracted::kWriteFailed;
        }
        done += static_cast<std::uint64_t>(got);
    }
    // One more read must meet the end: that is where libzip checks the CRC,
    // and a stream that goes on is longer than its size (a bomb).
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0) return Extracted::kDamaged;
    return Extracted::kOk;
}

}  // namespace zavu
