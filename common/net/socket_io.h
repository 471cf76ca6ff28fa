// Blocking socket helpers shared by the request server and the protocol
// client. A time-out bounds each single wait for the socket, never a whole
// transfer; -1 waits without limit. Stateless; safe from any thread.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "common/wire/command_line.h"

namespace zavu::net {

inline constexpr int kNoTimeout = -1;

// Owns a file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Sends everything (no SIGPIPE); false on any error or time-out.
bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs = kNoTimeout);
// `flags` adds send flags such as MSG_MORE.
bool WriteAllv(int fd, struct iovec* iov, int count, int timeoutMs = kNoTimeout, int flags = 0);
// Moves past `sent` bytes of the iovecs (a partial sendmsg), dropping the
// ones that went out whole.
void SkipSent(struct iovec*& iov, int& count, std::size_t sent);

// Waits up to timeoutMs for data, then reads what is there. Returns the
// byte count, 0 at end of stream, -1 on error or time-out.
ssize_t ReadSome(int fd, void* data, std::size_t size, int timeoutMs = kNoTimeout);
// Reads exactly `size` bytes; false on end of stream, error or time-out.
bool ReadExact(int fd, void* data, std::size_t size, int timeoutMs = kNoTimeout);

// Waits until the fd is readable (or writable); false on time-out or error.
bool WaitReadable(int fd, int timeoutMs);
bool WaitWritable(int fd, int timeoutMs);

void SetNoDelay(int fd);

// Reads one command line from the socket. On success `line` holds it and
// `rest` the bytes that already followed it. False when the peer closed,
// an error happened or the line grew past the limit.
bool ReadCommandLine(int fd, std::string& line, std::string& rest, int timeoutMs = kNoTimeout);
// The same, but the whole line must have arrived by `deadline`.
bool ReadCommandLine(int fd, std::string& line, std::string& rest,
                     std::chrono::steady_clock::time_point deadline);

// Milliseconds left until `deadline` (0 once it has passed), for one wait.
int MsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace zavu::net
