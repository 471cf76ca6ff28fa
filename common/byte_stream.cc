/*
 * Implements reading, writing, seeking and resizing over a string in memory and over an open file.
 * Both kinds keep their own position, which reads and writes advance, Seek may set beyond the end,
 * and SetSize pulls back when the data shrinks below it. Failures come back as return values, and
 * a failed system call leaves its cause in errno.
 */
#include "common/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace zavu {

ByteStream::~ByteStream() = default;

// std::string can throw on growth; a stream reports that as a failure.
bool MemoryStream::Write(const void* data, std::size_t size) {
    if (size == 0) return true;
    auto end = static_cast<std::uint64_t>(position_) + size;
    if (end > data_.max_size()) return false;
    try {
        // Writing beyond the end fills the gap with zero bytes: 3 bytes of data, position 5 and a
        // 2-byte write give 7 bytes.
        if (end > data_.size()) data_.resize(static_cast<std::size_t>(end));
    } catch (const std::exception&) {
        return false;
    }
    std::memcpy(data_.data() + position_, data, size);
    position_ = static_cast<std::int64_t>(end);
    return true;
}

ssize_t MemoryStream::Read(void* data, std::size_t size) {
    auto have = static_cast<std::int64_t>(data_.size());
    // Seek may have set the position beyond the end; that reads as end of data, and the
    // subtraction below stays positive.
    if (position_ >= have) return 0;
    auto n = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(have - position_));
    n = std::min<std::uint64_t>(n, std::numeric_limits<ssize_t>::max());
    std::memcpy(data, data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return static_cast<ssize_t>(n);
}

bool MemoryStream::Seek(std::int64_t position) {
    if (position < 0) return false;
    position_ = position;
    return true;
}

bool MemoryStream::SetSize(std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > data_.max_size()) return false;
    try {
        data_.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        return false;
    }
    // With position 10, a cut to 4 bytes moves it to 4; growing leaves it alone.
    position_ = std::min(position_, size);
    return true;
}

void MemoryStream::Reserve(std::int64_t size) {
    if (size <= 0 || static_cast<std::uint64_t>(size) > data_.max_size()) return;
    try {
        data_.reserve(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        // Only a hint: the data still grows as it arrives.
    }
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, int flags, mode_t mode) {
    net::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
    if (!fd) return nullptr;
    // Running out of memory here gives nullptr, like a failed open.
    return std::unique_ptr<FileStream>(new (std::nothrow) FileStream(std::move(fd)));
}

bool FileStream::Write(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may take fewer bytes than asked, so the loop goes on from there; after an error
        // the position stands behind the bytes already written.
        ssize_t n = ::pwrite(fd_.get(), p, size, position_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        position_ += n;
    }
    return true;
}

ssize_t FileStream::Read(void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::pread(fd_.get(), data, size, position_);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) position_ += n;
        // May be fewer bytes than asked for; 0 is end of file and -1 an error.
        return n;
    }
}

bool FileStream::Seek(std::int64_t position) {
    if (position < 0) return false;
    position_ = position;
    return true;
}

std::int64_t FileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return -1;
    return st.st_size;
}

bool FileStream::SetSize(std::int64_t size) {
    if (size < 0) return false;
    while (::ftruncate(fd_.get(), size) != 0) {
        if (errno != EINTR) return false;
    }
    position_ = std::min(position_, size);
    return true;
}

}  // namespace zavu
