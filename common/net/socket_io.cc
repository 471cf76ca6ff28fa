/*
 * Socket reads and writes that finish partial transfers, retry after signals and bound each wait
 * with poll. WriteAll wraps its buffer in one iovec for WriteAllv, which loops over sendmsg and
 * SkipSent until nothing is left. Reading builds on ReadSome: ReadExact repeats it for a fixed
 * size, and both ReadCommandLine forms feed its chunks to a parser through ReadLineWith, differing
 * only in how they work out the next wait.
 */
#include "common/net/socket_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zavu::net {
namespace {

bool WaitFor(int fd, short events, int timeoutMs) {
    struct pollfd p {
        fd, events, 0
    };
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        // A positive result can also mean an error or hang-up on the socket; the send or recv that
        // follows reports it.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool WaitReadable(int fd, int timeoutMs) { return WaitFor(fd, POLLIN, timeoutMs); }
bool WaitWritable(int fd, int timeoutMs) { return WaitFor(fd, POLLOUT, timeoutMs); }

bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs) {
    struct iovec iov {
        const_cast<void*>(data), size
    };
    return WriteAllv(fd, &iov, 1, timeoutMs);
}

// Uses up the caller's iovec array: entries are changed in place as bytes go out, so it can't be
// sent again as it stands.
bool WriteAllv(int fd, struct iovec* iov, int count, int timeoutMs, int flags) {
    while (count > 0) {
        if (iov->iov_len == 0) {
            ++iov, --count;
            continue;
        }
        struct msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        // With a time-out the send must not block by itself, or poll could not bound the wait.
        // MSG_DONTWAIT does this per call and leaves the socket's mode alone.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | flags | (timeoutMs >= 0 ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd, timeoutMs)) continue;
            return false;
        }
        SkipSent(iov, count, static_cast<std::size_t>(n));
    }
    return true;
}

// With lengths 10 and 20 and 15 bytes sent, the first entry is dropped and the second starts 5
// bytes in with 15 left.
void SkipSent(struct iovec*& iov, int& count, std::size_t sent) {
    while (count > 0 && sent >= iov->iov_len) {
        sent -= iov->iov_len;
        ++iov, --count;
    }
    if (count > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
        iov->iov_len -= sent;
    }
}

ssize_t ReadSome(int fd, void* data, std::size_t size, int timeoutMs) {
    for (;;) {
        if (timeoutMs >= 0 && !WaitReadable(fd, timeoutMs)) return -1;
        ssize_t n = ::recv(fd, data, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && timeoutMs < 0) {
            WaitReadable(fd, -1);
            continue;
        }
        // poll may report data that recv then does not find, so the wait starts again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
    }
}

bool ReadExact(int fd, void* data, std::size_t size, int timeoutMs) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        // Every piece gets the full time-out anew. On failure, the bytes read so far stay in the
        // buffer and are gone from the socket.
        ssize_t n = ReadSome(fd, p, size, timeoutMs);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
    // Rounded up, so 0.4 ms left gives 1 and not 0, which would count as expired. The upper bound
    // keeps the value within int.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

namespace {

// Differs from -1, which ReadSome takes as a wait without limit.
constexpr int kExpired = -2;

// Asks waitMs before each read, so a deadline shrinks the wait with every chunk. A chunk may run
// past the line's end; those bytes have left the socket, and the caller must take them from
// `rest`.
template <class Wait>
bool ReadLineWith(int fd, std::string& line, std::string& rest, Wait waitMs) {
    wire::CommandLineParser parser;
    char buffer[4096];
    for (;;) {
        int timeoutMs = waitMs();
        if (timeoutMs == kExpired) return false;
        ssize_t n = ReadSome(fd, buffer, sizeof buffer, timeoutMs);
        if (n <= 0) return false;
        switch (parser.Feed({buffer, static_cast<std::size_t>(n)})) {
            case wire::CommandLineParser::State::kComplete:
                line = parser.line();
                rest = parser.rest();
                return true;
            case wire::CommandLineParser::State::kTooLong:
                return false;
            case wire::CommandLineParser::State::kNeedMore:
                break;
        }
    }
}

}  // namespace

bool ReadCommandLine(int fd, std::string& line, std::string& rest, int timeoutMs) {
    return ReadLineWith(fd, line, rest, [timeoutMs] { return timeoutMs; });
}

bool ReadCommandLine(int fd, std::string& line, std::string& rest,
                     std::chrono::steady_clock::time_point deadline) {
    return ReadLineWith(fd, line, rest, [deadline] {
        int ms = MsUntil(deadline);
        return ms > 0 ? ms : kExpired;
    });
}

}  // namespace zavu::net
