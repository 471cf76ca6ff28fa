// A libzip source that streams one file from disk in the chunks libzip asks
// for. Unlike zip_source_file it knows the file it stands for, so a failure
// can name it, and it reports progress and honours cancellation while
// zip_close compresses.
// Thread-safety: used by the one thread that closes the archive.
#pragma once

#include <zip.h>

#include <cstdint>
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

class FileZipSource {
  public:
    FileZipSource(std::string path, std::string member, FileZipSourceSink& sink);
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
    void Close();

    // Constant after construction.
    const std::string path_;
    const std::string member_;
    FileZipSourceSink& sink_;

    // Used only from the thread running zip_close.
    int fd_ = -1;
    zip_error_t error_;
};

}  // namespace zavu
