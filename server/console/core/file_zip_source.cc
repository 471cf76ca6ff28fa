#include "server/console/core/file_zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zavu {

FileZipSource::FileZipSource(std::string path, std::string member, FileZipSourceSink& sink)
    : path_(std::move(path)), member_(std::move(member)), sink_(sink) {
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
            return zip_error_to_data(&source->error_, data, length);
        case ZIP_SOURCE_FREE:
            source->Close();  // the object itself belongs to the packer
            return 0;
        default:
            zip_error_set(&source->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_int64_t FileZipSource::Fail(int zipError, int sysError, const std::string& message) {
    zip_error_set(&error_, zipError, sysError);
    sink_.Failed(message);
    return -1;
}

zip_int64_t FileZipSource::Cancel() {
    zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
    return -1;
}

zip_int64_t FileZipSource::Stat(zip_stat_t* st) {
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) {
        int err = errno;
        return Fail(ZIP_ER_OPEN, err, "Cannot open file \"" + path_ + "\". " + std::strerror(err));
    }
    zip_stat_init(st);
    st->valid = ZIP_STAT_MTIME;
    st->mtime = info.st_mtime;
    if (S_ISREG(info.st_mode)) {
        st->valid |= ZIP_STAT_SIZE;
        st->size = static_cast<zip_uint64_t>(info.st_size);
    }
    return sizeof(zip_stat_t);
}

zip_int64_t FileZipSource::Open() {
    if (sink_.Cancelled()) return Cancel();
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        int err = errno;
        return Fail(ZIP_ER_OPEN, err, "Cannot open file \"" + path_ + "\". " + std::strerror(err));
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return Fail(ZIP_ER_OPEN, 0, "Cannot open file \"" + path_ + "\". Not a regular file");
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    sink_.FileStarted(member_);
    return 0;
}

zip_int64_t FileZipSource::Read(void* data, zip_uint64_t length) {
    if (sink_.Cancelled()) return Cancel();
    ssize_t n;
    do {
        n = read(fd_, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int err = errno;
        return Fail(ZIP_ER_READ, err, "Cannot read file \"" + path_ + "\". " + std::strerror(err));
    }
    sink_.BytesRead(static_cast<uint64_t>(n));
    return n;
}

void FileZipSource::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace zavu
