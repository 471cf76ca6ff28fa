/*
 * Feeds one disk file to libzip through a callback that libzip drives with commands: stat for
 * sizes and time, open, repeated reads, then close. In raw mode reads pass the file's bytes
 * through; in stored mode a small state machine wraps them in deflate blocks, and stat must
 * announce exactly the size that the reads later produce. Errors are kept in error_ until libzip
 * fetches them, while the sink hears of progress and failures and is asked about cancellation. The
 * descriptor is open only between open and close or free.
 */
#include "server/console/core/file_zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zavu {

namespace {
constexpr uint64_t kMaxStoredBlock = 65535;  // LEN is 16 bits
}  // namespace

uint64_t StoredDeflateSize(uint64_t size) {
    // Rounds up: 65535 bytes need one block (65540 in all), 65536 need two (65546). The max covers
    // size 0, which still takes one 5-byte header. ReadStoredDeflate must cut its blocks the same
    // way, or the announced size would be wrong.
    const uint64_t blocks = std::max<uint64_t>(1, (size + kMaxStoredBlock - 1) / kMaxStoredBlock);
    return size + 5 * blocks;
}

FileZipSource::FileZipSource(std::string path, std::string member, FileZipSourceSink& sink,
                             Encoding encoding)
    : path_(std::move(path)), member_(std::move(member)), sink_(sink), encoding_(encoding) {
    zip_error_init(&error_);
}

FileZipSource::~FileZipSource() {
    Close();
    zip_error_fini(&error_);
}

zip_source_t* FileZipSource::Create(zip_t* archive) {
    return zip_source_function(archive, &FileZipSource::Callback, this);
}

zip_int64_t FileZipSource::Callback(void* self, void* data, zip_uint64_t length,
                                    zip_source_cmd_t command) {
    auto* source = static_cast<FileZipSource*>(self);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // The list has to end with -1. Seeking is not offered, so libzip can only read this
            // source forward.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT:
            if (length < sizeof(zip_stat_t)) return -1;
            return source->Stat(static_cast<zip_stat_t*>(data));
        case ZIP_SOURCE_OPEN:
            return source->Open();
        case ZIP_SOURCE_READ:
            return source->Read(data, length);
        case ZIP_SOURCE_CLOSE:
            source->Close();
            source->sink_.FileFinished();
            return 0;
        case ZIP_SOURCE_ERROR:
            // After a command returns -1, libzip sends this one to learn the reason.
            return zip_error_to_data(&source->error_, data, length);
        case ZIP_SOURCE_FREE:
            // Covers a source freed while still open; unlike the close command it does not report
            // FileFinished.
            source->Close();  // the object itself belongs to the packer
            return 0;
        default:
            zip_error_set(&source->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Records the error for libzip and the message for the sink, and returns -1 so that callers can
// return the result directly.
zip_int64_t FileZipSource::Fail(int zipError, int sysError, const std::string& message) {
    zip_error_set(&error_, zipError, sysError);
    sink_.Failed(message);
    return -1;
}

// Leaves the sink's Failed uncalled, since the sink itself asked for the stop.
zip_int64_t FileZipSource::Cancel() {
    zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
    return -1;
}

zip_int64_t FileZipSource::Stat(zip_stat_t* st) {
    zip_stat_init(st);
    if (encoding_ == Encoding::kStoredDeflate && sized_) {
        // libzip takes the size for the local header from the first stat and
        // the CRC from the stat after the last read; it copies the data as is
        // because the method matches the member's.
        st->valid = ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        st->mtime = mtime_;
        st->size = size_;
        st->comp_size = StoredDeflateSize(size_);
        st->comp_method = ZIP_CM_DEFLATE;
        // Both conditions are needed: ended_ is set when the last header is made, before that
        // block's bytes have been read and added to the CRC.
        if (ended_ && blockLeft_ == 0) {
            st->valid |= ZIP_STAT_CRC;
            st->crc = crc_;
        }
        return sizeof(zip_stat_t);
    }
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        return Fail(ZIP_ER_OPEN, err, "Cannot open file \"" + path_ + "\". " + std::strerror(err));
    }
    if (encoding_ == Encoding::kStoredDeflate) {
        if (!S_ISREG(info.st_mode)) {
            return Fail(ZIP_ER_OPEN, 0, "Cannot open file \"" + path_ + "\". Not a regular file");
        }
        sized_ = true;
        size_ = static_cast<uint64_t>(info.st_size);
        mtime_ = info.st_mtime;
        // Recurses only once: sized_ is now true, so the call takes the branch at the top.
        return Stat(st);
    }
    st->valid = ZIP_STAT_MTIME;
    st->mtime = info.st_mtime;
    // Other file types get no size here; Open refuses them later.
    if (S_ISREG(info.st_mode)) {
        st->valid |= ZIP_STAT_SIZE;
        st->size = static_cast<zip_uint64_t>(info.st_size);
    }
    return sizeof(zip_stat_t);
}

zip_int64_t FileZipSource::Open() {
    // Asked before the open, so after a cancellation the remaining files are not even touched.
    if (sink_.Cancelled()) return Cancel();
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        int err = errno;
        return Fail(ZIP_ER_OPEN, err, "Cannot open file \"" + path_ + "\". " + std::strerror(err));
    }
    struct stat info {};
    // Checks the opened descriptor rather than the path, which may name another file by now.
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return Fail(ZIP_ER_OPEN, 0, "Cannot open file \"" + path_ + "\". Not a regular file");
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (encoding_ == Encoding::kStoredDeflate) {
        // A size already announced by Stat is kept even if the file has changed since; this only
        // fills it in when no stat came first.
        if (!sized_) {
            sized_ = true;
            size_ = static_cast<uint64_t>(info.st_size);
            mtime_ = info.st_mtime;
        }
        // Starts the stream over, so a source opened again yields the same layout from the first
        // header.
        produced_ = blockLeft_ = 0;
        headerLeft_ = 0;
        ended_ = false;
        crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
    }
    sink_.FileStarted(member_);
    return 0;
}

zip_int64_t FileZipSource::Read(void* data, zip_uint64_t length) {
    if (encoding_ == Encoding::kStoredDeflate) {
        return ReadStoredDeflate(static_cast<uint8_t*>(data), length);
    }
    return ReadFile(data, length);
}

// Stored blocks (RFC 1951 BTYPE 00): a byte with BFINAL and the type, then
// LEN and its complement NLEN, little-endian, then LEN bytes of the file.
zip_int64_t FileZipSource::ReadStoredDeflate(uint8_t* out, zip_uint64_t length) {
    zip_uint64_t done = 0;
    // Each turn does one of three things: pass on pending header bytes, pass on file bytes of the
    // current block, or make the next header. The progress lives in members because `length` may
    // end a call anywhere, even inside a header.
    while (done < length) {
        if (headerLeft_ > 0) {
            const size_t n = std::min<zip_uint64_t>(headerLeft_, length - done);
            // Resumes at the first byte not yet sent: with 3 of 5 left, copying starts at offset
            // 2.
            std::memcpy(out + done, header_ + sizeof header_ - headerLeft_, n);
            headerLeft_ -= n;
            done += n;
        } else if (blockLeft_ > 0) {
            // Limited to the current block, since the bytes after it must follow a new header. A
            // short read is fine; the loop comes back for the rest.
            const zip_int64_t n = ReadFile(out + done, std::min(blockLeft_, length - done));
            if (n < 0) return -1;
            // The block's length has already been promised in its header and the total in Stat, so
            // a missing byte cannot be made up.
            if (n == 0) {
                return Fail(ZIP_ER_READ, 0,
                            "Cannot read file \"" + path_ + "\". It shrank while it was packed");
            }
            crc_ = static_cast<uint32_t>(crc32_z(crc_, out + done, static_cast<z_size_t>(n)));
            blockLeft_ -= static_cast<uint64_t>(n);
            produced_ += static_cast<uint64_t>(n);
            done += static_cast<zip_uint64_t>(n);
        } else if (!ended_) {
            // For 70000 bytes the first block takes 65535 and the second 4465, which reaches size_
            // and is marked final with the header 01 71 11 8E EE. An empty file gets a final block
            // of length 0 at once.
            const uint64_t len = std::min(kMaxStoredBlock, size_ - produced_);
            ended_ = produced_ + len == size_;
            // The cast keeps the low 16 bits of the 64-bit complement.
            const auto nlen = static_cast<uint16_t>(~len);
            header_[0] = ended_ ? 1 : 0;
            header_[1] = static_cast<uint8_t>(len & 0xFF);
            header_[2] = static_cast<uint8_t>(len >> 8);
            header_[3] = static_cast<uint8_t>(nlen & 0xFF);
            header_[4] = static_cast<uint8_t>(nlen >> 8);
            headerLeft_ = sizeof header_;
            blockLeft_ = len;
        } else {
            break;  // a file grown since its stat ends at the size announced
        }
    }
    return static_cast<zip_int64_t>(done);
}

zip_int64_t FileZipSource::ReadFile(void* data, zip_uint64_t length) {
    // Asked on every read, so a large file can be stopped midway.
    if (sink_.Cancelled()) return Cancel();
    ssize_t n;
    do {
        n = read(fd_, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int err = errno;
        return Fail(ZIP_ER_READ, err, "Cannot read file \"" + path_ + "\". " + std::strerror(err));
    }
    // Also called with 0 at the end of the file.
    sink_.BytesRead(static_cast<uint64_t>(n));
    return n;
}

void FileZipSource::Close() {
    if (fd_ >= 0) {
        close(fd_);
        // Marks the descriptor as gone: the close command, the free command and the destructor may
        // all come here, and a second close could hit a number reused by another file.
        fd_ = -1;
    }
}

}  // namespace zavu
