/*
 * Makes a damaged zip file openable by serving libzip a joined view: the leading bytes of the
 * file, then a directory built in memory. OpenByLocalHeaders collects entries through
 * ReadLocalEntry, which calls FindDescriptor when the sizes follow the data, and CentralDirectory
 * turns the list into the tail. JoinedCallback then answers libzip's commands from a JoinedSource,
 * which holds the file descriptor, the tail and the read position. That state lives until libzip
 * sends ZIP_SOURCE_FREE, so it outlasts the opening call.
 */
#include "client/vfs/zip_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/net/socket_io.h"
#include "common/text.h"

namespace zavu {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::size_t kLocalHeaderSize = 30;
// A plain (not zip64) directory can describe this much.
constexpr std::uint64_t kMaxPlain = 0xFFFFFFFE;
constexpr std::size_t kMaxEntries = 0xFFFF;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
    // Widening before the shift matters: a top byte of 0x80 or more would otherwise reach the sign
    // bit of an int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Drops the bits above 32. Entry offsets and sizes lose nothing, because they come from 32-bit
// fields or lie below the walk's kMaxPlain limit.
void Put32(std::string& out, std::uint64_t v) {
    Put16(out, static_cast<std::uint32_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

// Succeeds when the whole range was read: a short read continues after the bytes it got, and end
// of file counts as failure.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

struct LocalEntry {
    std::uint64_t offset = 0;
    std::uint16_t versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0, size = 0;
    std::string name;
};

// The data descriptor that ends the data starting at `dataStart`: the first
// "PK\7\8" whose compressed size equals its distance from the start.
bool FindDescriptor(int fd, std::uint64_t dataStart, std::uint64_t fileSize, LocalEntry& entry,
                    std::uint64_t& next) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<unsigned char> buf(kChunk + 16);
    for (std::uint64_t at = dataStart; at < fileSize; at += kChunk) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 16, fileSize - at));
        if (want < 16 || !ReadAt(fd, buf.data(), want, at)) return false;
        // Windows overlap by 16 bytes, so a descriptor that starts at the last position of one, i
        // = 1048575, still lies whole in the buffer. The bound i < kChunk leaves later positions
        // to the next window.
        for (std::size_t i = 0; i + 16 <= want && i < kChunk; ++i) {
            if (Le32(&buf[i]) != kDescriptorSignature) continue;
            std::uint64_t distance = at + i - dataStart;
            // The signature bytes can also occur inside compressed data. With data from 100 and a
            // match at 600, the stored compressed size must be 500; the next header is then
            // expected at 616.
            if (Le32(&buf[i + 8]) != distance) continue;
            entry.crc = Le32(&buf[i + 4]);
            entry.compressedSize = distance;
            entry.size = Le32(&buf[i + 12]);
            next = at + i + 16;
            return true;
        }
    }
    return false;
}

// Reads the local header at `offset`; false at the first one that is
// missing, damaged or whose data does not lie wholly in the file.
bool ReadLocalEntry(int fd, std::uint64_t offset, std::uint64_t fileSize, LocalEntry& entry,
                    std::uint64_t& next) {
    unsigned char h[kLocalHeaderSize];
    if (offset + kLocalHeaderSize > fileSize || !ReadAt(fd, h, sizeof h, offset)) return false;
    // An intact directory after the last entry starts with another signature, so an undamaged run
    // of entries ends here as well.
    if (Le32(h) != kLocalSignature) return false;
    entry.offset = offset;
    entry.versionNeeded = Le16(h + 4);
    entry.flags = Le16(h + 6);
    entry.method = Le16(h + 8);
    entry.time = Le16(h + 10);
    entry.date = Le16(h + 12);
    entry.crc = Le32(h + 14);
    entry.compressedSize = Le32(h + 18);
    entry.size = Le32(h + 22);
    const std::size_t nameLength = Le16(h + 26), extraLength = Le16(h + 28);
    // For a header at 0 with an 8-byte name and no extra field the data starts at 38; 100
    // compressed bytes then put the next header at 138.
    const std::uint64_t dataStart = offset + kLocalHeaderSize + nameLength + extraLength;
    if (dataStart > fileSize) return false;
    entry.name.resize(nameLength);
    if (nameLength > 0 && !ReadAt(fd, entry.name.data(), nameLength, offset + kLocalHeaderSize)) {
        return false;
    }
    // With this flag the header's checksum and sizes may be zero, so the end of the data has to be
    // searched for, and the descriptor's values replace them.
    if (entry.flags & kFlagDescriptor) return FindDescriptor(fd, dataStart, fileSize, entry, next);
    // Sizes in a zip64 extra field are beyond a plain directory anyway.
    if (entry.compressedSize > kMaxPlain || entry.size > kMaxPlain) return false;
    next = dataStart + entry.compressedSize;
    return next <= fileSize;
}

// Writes 46 fixed bytes plus the name per entry, then a 22-byte end record; `start` is where the
// directory begins in the joined view. One entry with an 8-byte name gives 54 + 22 = 76 bytes.
std::string CentralDirectory(const std::vector<LocalEntry>& entries, std::uint64_t start) {
    std::string cd;
    for (const auto& e : entries) {
        std::uint16_t flags = e.flags;
        // DecodeEntryName refuses a marked name that is not valid UTF-8, but tries the code page
        // for an unmarked one.
        if ((flags & kFlagUtf8) && !IsValidUtf8(e.name)) flags &= ~kFlagUtf8;
        Put32(cd, kCentralSignature);
        Put16(cd, 20);  // made by: MS-DOS, 2.0
        Put16(cd, e.versionNeeded);
        Put16(cd, flags);
        Put16(cd, e.method);
        Put16(cd, e.time);
        Put16(cd, e.date);
        Put32(cd, e.crc);
        Put32(cd, e.compressedSize);
        Put32(cd, e.size);
        Put16(cd, static_cast<std::uint32_t>(e.name.size()));
        Put16(cd, 0);  // extra
        Put16(cd, 0);  // comment
        Put16(cd, 0);  // disk
        Put16(cd, 0);  // internal attributes
        Put32(cd, 0);  // external attributes
        Put32(cd, e.offset);
        cd += e.name;
    }
    // Taken before the end record is added, since that record gives the length of the directory
    // alone.
    const std::uint64_t size = cd.size();
    Put32(cd, kEndSignature);
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, static_cast<std::uint32_t>(entries.size()));
    Put16(cd, static_cast<std::uint32_t>(entries.size()));
    Put32(cd, size);
    Put32(cd, start);
    Put16(cd, 0);  // comment
    return cd;
}

// The bytes libzip reads: the file up to `prefix`, then `tail`.
struct JoinedSource {
    net::UniqueFd fd;
    std::uint64_t prefix = 0;
    std::string tail;
    std::uint64_t position = 0;
    zip_error_t error;

    std::uint64_t Size() const { return prefix + tail.size(); }
};

// Failures return -1 and leave the reason in `error`, which libzip fetches with ZIP_SOURCE_ERROR.
zip_int64_t JoinedCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* s = static_cast<JoinedSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Seeking keeps the position within 0 to Size(), so the subtraction cannot wrap; at
            // the end n is 0, which means end of data.
            std::uint64_t n = std::min<std::uint64_t>(length, s->Size() - s->position);
            auto* out = static_cast<char*>(data);
            std::uint64_t done = 0;
            if (s->position < s->prefix) {
                std::uint64_t fromFile = std::min(n, s->prefix - s->position);
                if (!ReadAt(s->fd.get(), out, static_cast<std::size_t>(fromFile), s->position)) {
                    zip_error_set(&s->error, ZIP_ER_READ, errno);
                    return -1;
                }
                done = fromFile;
            }
            if (done < n) {
                // A read may cross the seam: with prefix 138 and position 130, 20 bytes are 8 from
                // the file and 12 from tail offset 130 + 8 - 138 = 0.
                std::memcpy(out + done, s->tail.data() + (s->position + done - s->prefix),
                            static_cast<std::size_t>(n - done));
            }
            s->position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
            if (st == nullptr) return -1;
            zip_stat_init(st);
            st->size = s->Size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s->error);
            // Nothing may use the state after this point.
            delete s;
            return 0;
        case ZIP_SOURCE_SEEK: {
            zip_int64_t to =
                zip_source_seek_compute_offset(s->position, s->Size(), data, length, &s->error);
            if (to < 0) return -1;
            s->position = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(s->position);
        case ZIP_SOURCE_SUPPORTS:
            // Listing SEEK and TELL tells libzip that the source is seekable, which it needs to
            // open an archive from it; -1 ends the argument list.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_t* OpenByLocalHeaders(const std::string& file) {
    net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return nullptr;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    std::vector<LocalEntry> entries;
    std::uint64_t end = 0;
    for (std::uint64_t at = 0; entries.size() < kMaxEntries;) {
        LocalEntry entry;
        std::uint64_t next = 0;
        // An entry has to start where the one before ended, so the first failure ends the walk.
        // The kMaxPlain test also keeps the directory's start, which is the last accepted `next`,
        // within its 32-bit field.
        if (!ReadLocalEntry(fd.get(), at, fileSize, entry, next) || next > kMaxPlain) break;
        entries.push_back(std::move(entry));
        end = at = next;
    }
    if (entries.empty()) return nullptr;

    auto* source = new JoinedSource;
    source->fd = std::move(fd);
    source->prefix = end;
    source->tail = CentralDirectory(entries, end);
    zip_error_init(&source->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(JoinedCallback, source, &error);
    if (src == nullptr) {
        // Without a source libzip will not send ZIP_SOURCE_FREE, so the state is released by hand.
        zip_error_fini(&source->error);
        delete source;
        zip_error_fini(&error);
        return nullptr;
    }
    // On success the archive takes over the source; on failure it still belongs to this function.
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (archive == nullptr) zip_source_free(src);  // frees the state too
    zip_error_fini(&error);
    return archive;
}

}  // namespace zavu
