// A libzip source that streams one file from disk in the chunks libzip asks
// for. Unlike zip_source_file it knows the file it stands for, so a failure
// can name it, and it reports progress and honours cancellation while
// zip_close compresses. For content deflate cannot shrink it hands libzip a
// finished deflate stream of stored blocks instead of the raw bytes: the
// member is still deflate, at copying speed.
// Thread-safety: used by the one thread that closes the archive.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace zavu {

// What the sources of one archive share.
class FileZipSourceSink {
  public:
    virtual ~FileZipSourceSink() = default;
    virtual void FileStarted(const std::string& member) = 0;
    virtual void BytesRead(uint64_t count) = 0;
    virtual void FileFinished() = 0;
    virtual bool Cancelled() = 0;
    // Called once per failure with a message naming the file.
    virtual void Failed(const std::string& message) = 0;
};

// Deflate stream size of `size` bytes in stored blocks of up to 65535 bytes,
// each behind a 5-byte header; an empty file is one empty final block.
uint64_t StoredDeflateSize(uint64_t size);

class FileZipSource {
  public:
    enum class Encoding {
        kRaw,            // the file's bytes; libzip compresses them
        kStoredDeflate,  // already deflate (stored blocks); libzip copies it
    };

    FileZipSource(std::string path, std::string member, FileZipSourceSink& sink,
                  Encoding encoding = Encoding::kRaw);
    ~FileZipSource();
    FileZipSource(const FileZipSource&) = delete;
    FileZipSource& operator=(const FileZipSource&) = delete;

    // A libzip source over this object; the object must outlive the archive.
    // nullptr on failure (the archive's error tells why).
    zip_source_t* Create(zip_t* archive);

  private:
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command);
    zip_int64_t Fail(int zipError, int sysError, const std::string& message);
    zip_int64_t Cancel();
    zip_int64_t Stat(zip_stat_t* st);
    zip_int64_t Open();
    zip_int64_t Read(void* data, zip_uint64_t length);
    zip_int64_t ReadStoredDeflate(uint8_t* out, zip_uint64_t length);
    zip_int64_t ReadFile(void* data, zip_uint64_t length);
    void Close();

    // Constant after construction.
    const std::string path_;
    const std::string member_;
    FileZipSourceSink& sink_;
    const Encoding encoding_;

    // Used only from the thread running zip_close.
    int fd_ = -1;
    zip_error_t error_;
    // kStoredDeflate: the size is fixed by the first stat, as libzip writes
    // it into the local header before reading; the CRC is known at the end.
    bool sized_ = false;
    uint64_t size_ = 0;
    time_t mtime_ = 0;
    uint64_t produced_ = 0;   // file bytes passed on so far
    uint64_t blockLeft_ = 0;  // file bytes still due in the current block
    uint8_t header_[5] = {};  // the current block's header
    size_t headerLeft_ = 0;   // its bytes not yet passed on
    bool ended_ = false;      // the final block's header has been made
    uint32_t crc_ = 0;
};

}  // namespace zavu
