// A seekable byte stream, the target of downloads and the source of
// uploads: bytes in memory or an open file. No operation raises; failures
// are false or -1. A stream object is not thread-safe; use it from one
// thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/net/socket_io.h"

namespace zavu {

class ByteStream {
  public:
    virtual ~ByteStream();

    // Writes at the position and moves it on; writing past the end grows
    // the stream (a gap reads as zero bytes).
    virtual bool Write(const void* data, std::size_t size) = 0;
    // Reads from the position and moves it on; 0 at the end, -1 on error.
    virtual ssize_t Read(void* data, std::size_t size) = 0;
    virtual std::int64_t Position() const = 0;
    // Any position >= 0 is allowed, also past the end.
    virtual bool Seek(std::int64_t position) = 0;
    virtual std::int64_t Size() const = 0;
    // Grows (with zero bytes) or cuts the stream; the position stays unless
    // it would lie past the new end, then it moves to the end.
    virtual bool SetSize(std::int64_t size) = 0;
    // A hint that the stream is about to grow to `size` bytes.
    virtual void Reserve(std::int64_t size) { (void)size; }
    // The open file behind the stream, or -1. Lets uploads and downloads
    // move file data without copying it through user memory.
    virtual int Fd() const { return -1; }
};

class MemoryStream : public ByteStream {
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::string data) : data_(std::move(data)) {}

    bool Write(const void* data, std::size_t size) override;
    ssize_t Read(void* data, std::size_t size) override;
    std::int64_t Position() const override { return position_; }
    bool Seek(std::int64_t position) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    bool SetSize(std::int64_t size) override;
    // Takes the memory in one step (touched only as data arrives) instead
    // of growing it piece by piece.
    void Reserve(std::int64_t size) override;

    // The bytes themselves; a caller that resizes them keeps the position
    // valid itself.
    std::string& Data() { return data_; }
    const std::string& Data() const { return data_; }

  private:
    std::string data_;
    std::int64_t position_ = 0;
};

// A file opened with open(2). The stream keeps its own position and uses
// pread/pwrite, so the file descriptor's offset carries no meaning.
class FileStream : public ByteStream {
  public:
    // nullptr when the file cannot be opened (errno tells why).
    static std::unique_ptr<FileStream> Open(const std::string& path, int flags, mode_t mode = 0644);
    // Takes over an open file descriptor.
    explicit FileStream(net::UniqueFd fd) : fd_(std::move(fd)) {}

    bool Write(const void* data, std::size_t size) override;
    ssize_t Read(void* data, std::size_t size) override;
    std::int64_t Position() const override { return position_; }
    bool Seek(std::int64_t position) override;
    std::int64_t Size() const override;
    bool SetSize(std::int64_t size) override;
    int Fd() const override { return fd_.get(); }

  private:
    net::UniqueFd fd_;
    std::int64_t position_ = 0;
};

}  // namespace zavu
