#include "client/net/zavu_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "client/net/transfer_pace.h"
#include "common/net/socket_io.h"
#include "common/wire/command_line.h"
#include "common/wire/commands.h"
#include "common/wire/find_data.h"
#include "common/wire/line_list.h"

namespace zavu {
namespace {

using Clock = std::chrono::steady_clock;

// Size of one piece of a file transfer.
constexpr std::size_t kPiece = 256 * 1024;
// The most a stream is told to expect before the data arrives.
constexpr std::int64_t kMaxReserve = 64 << 20;
// Bytes a server may still send after its reply before we stop waiting
// for its close and close ourselves.
constexpr std::size_t kMaxTrailing = 64 * 1024;

// Set by CancelAll and never taken back (but by tests). The eventfd wakes
// every wait at once: it stays readable, so later waits end at once too.
std::atomic<bool> gCancelled{false};
const int gCancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

bool Cancelled() { return gCancelled.load(std::memory_order_relaxed); }

enum class Wake { kReady, kTimedOut, kStopped };

// Waits up to timeoutMs (-1: no limit) for `events` on the socket; kStopped
// on CancelAll or a failed poll.
Wake WaitFor(int fd, short events, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd p[2] = {{fd, events, 0}, {gCancelFd, POLLIN, 0}};
    const nfds_t count = gCancelFd >= 0 ? 2 : 1;
    for (;;) {
        if (Cancelled()) return Wake::kStopped;
        int r = ::poll(p, count, timeoutMs < 0 ? -1 : net::MsUntil(deadline));
        if (r > 0) return count == 2 && p[1].revents != 0 ? Wake::kStopped : Wake::kReady;
        if (r == 0) return Wake::kTimedOut;
        if (errno != EINTR) return Wake::kStopped;
    }
}

// The one edge where allocation failures and other exceptions become the
// protocol's silent failure.
template <typename F>
bool NoThrow(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return false;
    }
}

// A line the server would split or refuse must not go out: "\r\n" inside
// would start a second line (for PUT: make the rest of the name part of
// the file data), and an over-long line is dropped by the server, which a
// no-reply command could not notice.
bool IsSendableLine(const std::string& cmd) {
    return cmd.size() <= wire::kMaxCommandLine && cmd.find("\r\n") == std::string::npos;
}

net::UniqueFd ConnectTo(const std::string& host, int port, int timeoutMs) {
    if (host.empty() || port <= 0 || port > 65535 || Cancelled()) return {};
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    std::unique_ptr<struct addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
    for (auto* ai = found; ai != nullptr; ai = ai->ai_next) {
        net::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) return {};
        net::SetNoDelay(fd.get());
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS && errno != EINTR) continue;
        Wake wake = WaitFor(fd.get(), POLLOUT, timeoutMs);
        if (wake == Wake::kStopped) return {};
        if (wake == Wake::kTimedOut) continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
    }
    return {};
}

// sendfile has no MSG_NOSIGNAL: a server that drops the connection would
// kill the whole program with SIGPIPE. The signal is blocked in this
// thread for the call and a SIGPIPE it raised is taken back off.
class SigPipeGuard {
  public:
    SigPipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigPipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            struct timespec zero {};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigPipeGuard(const SigPipeGuard&) = delete;
    SigPipeGuard& operator=(const SigPipeGuard&) = delete;

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool wasPending_ = false;
};

// One connection carrying one command. Destruction closes at once; the
// success paths call AwaitClose first so that the server closes first.
// Every wait goes through Await: the pace's bounds and CancelAll.
class Exchange {
  public:
    explicit Exchange(int timeoutMs) : timeoutMs_(timeoutMs), pace_(timeoutMs, Clock::now()) {}

    bool Connect(const std::string& host, int port) {
        fd_ = ConnectTo(host, port, timeoutMs_);
        pace_.Restart(Clock::now());
        return static_cast<bool>(fd_);
    }

    // Sends the iovecs; `more` tells the kernel that further data follows
    // at once, so the pieces leave in as few segments as possible.
    bool Send(struct iovec* iov, int count, bool more) {
        Turn(Direction::kSending);
        for (;;) {
            net::SkipSent(iov, count, 0);  // drops empty pieces
            if (count == 0) return true;
            struct msghdr msg {};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t n =
                ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
            if (n > 0) {
                pace_.Moved(static_cast<std::uint64_t>(n), Clock::now());
                net::SkipSent(iov, count, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Await(POLLOUT)) continue;
            return false;
        }
    }

    // Sends `size` bytes of the file from offset 0 without copying them
    // through user memory. nullopt when the file cannot be sent this way
    // and nothing was sent yet.
    std::optional<bool> SendFile(int fileFd, std::int64_t size) {
        Turn(Direction::kSending);
        SigPipeGuard guard;
        off_t offset = 0;
        while (offset < size) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, 1 << 30));
            ssize_t n = ::sendfile(fd_.get(), fileFd, &offset, want);
            if (n > 0) {
                pace_.Moved(static_cast<std::uint64_t>(n), Clock::now());
                continue;
            }
            if (n == 0) return false;  // the file shrank under us
            if (errno == EINTR) continue;
            if (errno == EAGAIN && Await(POLLOUT)) continue;
            if (offset == 0 && (errno == EINVAL || errno == ENOSYS)) return std::nullopt;
            return false;
        }
        return true;
    }

    // Waits for data, then reads what is there: the byte count, 0 at the
    // end of the stream, -1 on error, time-out, a too slow peer or cancel.
    ssize_t ReadSome(void* data, std::size_t size) {
        Turn(Direction::kReceiving);
        for (;;) {
            if (!Await(POLLIN)) return -1;
            ssize_t n = ::recv(fd_.get(), data, size, MSG_DONTWAIT);
            if (n > 0) {
                pace_.Moved(static_cast<std::uint64_t>(n), Clock::now());
                return n;
            }
            if (n == 0) {
                sawEnd_ = true;
                return 0;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
    }

    bool ReadExact(void* data, std::size_t size) {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            ssize_t n = ReadSome(p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one stream frame of at most `limit` data bytes into the stream
    // at its position. On failure the stream is cut to what arrived, and
    // back to where it started when the frame passed the limit; it is
    // untouched when not even the length arrived.
    bool ReadStreamFrame(ByteStream& stream, std::int64_t limit) {
        wire::LengthBytes header;
        if (!ReadExact(header.data(), header.size())) return false;
        const std::int32_t length = wire::DecodeStreamFrameLength(header);
        const std::int64_t start = stream.Position();
        if (length > limit) {
            stream.SetSize(start);
            return false;
        }
        // The length is only the server's word: a wrong server (an HTTP one
        // answers "HTTP", 1.2 GB) must not make us take memory for it.
        if (length > 0) stream.Reserve(start + std::min<std::int64_t>(length, kMaxReserve));
        // "Until the sender closes" is honoured up to the limit: one byte
        // more shows that the sender went past it.
        const std::int64_t expected = length >= 0 ? length : limit + 1;
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
        if (!buffer) return false;
        std::int64_t received = 0;
        bool complete = false;
        while (received < expected) {
            auto want =
                static_cast<std::size_t>(std::min<std::int64_t>(expected - received, kPiece));
            ssize_t n = ReadSome(buffer.get(), want);
            if (n == 0 && length < 0) {
                complete = true;  // data until the sender closes
                break;
            }
            if (n <= 0) break;
            if (!stream.Write(buffer.get(), static_cast<std::size_t>(n))) break;
            received += n;
        }
        if (length >= 0 && received == length) complete = true;
        if (received > limit) received = 0;  // keep nothing of it
        // Exactly what arrived: this also drops a longer old content.
        stream.SetSize(start + received);
        stream.Seek(start + received);
        return complete;
    }

    // Tells the server that nothing more follows.
    void CloseWrite() { ::shutdown(fd_.get(), SHUT_WR); }

    // Waits (within the time-out) for the server to close, then closes:
    // the side that closes first keeps the TIME_WAIT, and that must be the
    // server, whose port is not used up by it. False when the connection
    // broke (reset, time-out) instead of closing: a server that died or
    // could not store an upload ends that way, never with an orderly close.
    bool AwaitClose() {
        char sink[4096];
        std::size_t trailing = 0;
        bool orderly = true;
        while (!sawEnd_ && trailing <= kMaxTrailing) {
            ssize_t n = ReadSome(sink, sizeof sink);
            if (n < 0) {
                orderly = false;
                break;
            }
            trailing += static_cast<std::size_t>(n);
        }
        fd_.reset();
        return orderly;
    }

  private:
    enum class Direction { kNone, kSending, kReceiving };

    // The wait for the first byte of the other side's part is not held
    // against the rate: a server may think before it answers.
    void Turn(Direction direction) {
        if (direction_ == direction) return;
        direction_ = direction;
        pace_.Restart(Clock::now());
    }

    // Waits until the socket is ready; false when the pace gives up, on
    // CancelAll or an error.
    bool Await(short events) {
        for (;;) {
            std::optional<int> wait = pace_.NextWait(Clock::now());
            if (!wait) return false;
            switch (WaitFor(fd_.get(), events, *wait)) {
                case Wake::kReady:
                    return true;
                case Wake::kTimedOut:
                    break;  // the pace tells whether to go on
                case Wake::kStopped:
                    return false;
            }
        }
    }

    const int timeoutMs_;
    net::UniqueFd fd_;
    TransferPace pace_;
    Direction direction_ = Direction::kNone;
    bool sawEnd_ = false;
};

// Connects and sends the command line with CR LF in one write.
bool Begin(Exchange& exchange, const TZavuClient& client, const std::string& cmd) {
    if (!IsSendableLine(cmd) || !exchange.Connect(client.ServerHost(), client.ServerPort()))
        return false;
    std::string line = wire::BuildCommandLine(cmd);
    struct iovec iov {
        line.data(), line.size()
    };
    return exchange.Send(&iov, 1, false);
}

}  // namespace

TZavuClient::TZavuClient(std::string serverHost, int serverPort, int timeOutMs, CodePage codePage)
    : serverHost_(std::move(serverHost)),
      serverPort_(serverPort),
      timeOutMs_(timeOutMs > 0 ? timeOutMs : net::kNoTimeout),
      codePage_(std::move(codePage)) {}

bool TZavuClient::DoCommand(const std::string& cmd) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        exchange.AwaitClose();
        return true;
    });
}

TZavuClient::CommandEnd TZavuClient::DoCommandEnd(const std::string& cmd) {
    CommandEnd end = CommandEnd::kNotSent;
    NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        end = exchange.AwaitClose() ? CommandEnd::kOrderly : CommandEnd::kReset;
        return true;
    });
    return end;
}

namespace {

// A listing frame's count and data, read as they arrive, so that a wrong
// count costs no huge buffer. False past kMaxListingRecords records.
template <typename Exchange>
bool ReadListingFrame(Exchange& exchange, std::vector<char>& data) {
    wire::LengthBytes header;
    if (!exchange.ReadExact(header.data(), header.size())) return false;
    const std::uint32_t count = wire::DecodeListingCount(header);
    if (count / wire::kFindRecordSize > kMaxListingRecords) return false;
    data.clear();
    while (data.size() < count) {
        std::size_t have = data.size();
        data.resize(std::min<std::size_t>(count, have + kPiece));
        if (!exchange.ReadExact(data.data() + have, data.size() - have)) return false;
    }
    return true;
}

}  // namespace

bool TZavuClient::DoCommand(const std::string& cmd, std::vector<char>& buf) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        std::vector<char> data;
        if (!ReadListingFrame(exchange, data)) return false;
        if (!data.empty()) buf.swap(data);
        exchange.AwaitClose();
        return true;
    });
}

bool TZavuClient::DoListX(const std::string& cmd, std::vector<char>& buf,
                          std::vector<std::uint32_t>& modes) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        std::vector<char> records, values;
        if (!ReadListingFrame(exchange, records) || !ReadListingFrame(exchange, values)) {
            return false;
        }
        // One value per whole record, or the reply is not a LISTX reply.
        if (records.size() % wire::kFindRecordSize != 0 ||
            values.size() != records.size() / wire::kFindRecordSize * 4) {
            return false;
        }
        std::vector<std::uint32_t> decoded(values.size() / 4);
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(values.data() + i * 4);
            decoded[i] =
                p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        }
        buf.swap(records);
        modes.swap(decoded);
        exchange.AwaitClose();
        return true;
    });
}

bool TZavuClient::DoCommand(const std::string& cmd, std::string& line) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        std::string data;
        char piece[4096];
        std::size_t end;
        while ((end = data.find("\r\n")) == std::string::npos) {
            if (data.size() > static_cast<std::size_t>(kMaxLineListBytes)) return false;
            ssize_t n = exchange.ReadSome(piece, sizeof piece);
            if (n <= 0) return false;
            data.append(piece, static_cast<std::size_t>(n));
        }
        data.resize(end);
        line = std::move(data);
        exchange.AwaitClose();
        return true;
    });
}

bool TZavuClient::DoCommand(const std::string& cmd, ByteStream& stream, std::int64_t limit) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        if (!exchange.ReadStreamFrame(stream, std::clamp<std::int64_t>(limit, 0, kMaxFrameData)))
            return false;
        exchange.AwaitClose();
        return true;
    });
}

bool TZavuClient::DoCommand(const std::string& cmd, std::vector<std::string>& list) {
    return NoThrow([&] {
        MemoryStream reply;
        if (!DoCommand(cmd, reply, kMaxLineListBytes)) return false;
        auto lines = wire::DecodeLineList(reply.Data(), codePage_);
        if (!lines) return false;
        list = std::move(*lines);
        return true;
    });
}

bool TZavuClient::PutFile(ByteStream& stream, const std::string& fileName) {
    return PutFileWithLine(stream, wire::PutCommand(fileName));
}

bool TZavuClient::PutFileWithLine(ByteStream& stream, const std::string& cmd) {
    return NoThrow([&] {
        const std::int64_t size = stream.Size();
        if (size < 0 || !IsSendableLine(cmd)) return false;
        Exchange exchange(timeOutMs_);
        if (!exchange.Connect(serverHost_, serverPort_)) return false;
        std::string line = wire::BuildCommandLine(cmd);
        auto header = wire::EncodeStreamFrameLength(static_cast<std::uint64_t>(size));
        if (!header) {
            // Too large for a frame: only the line goes out.
            struct iovec iov {
                line.data(), line.size()
            };
            // End the upload so the server drops it, and let it finish
            // before reporting: a following command must not find the
            // file still in use.
            if (exchange.Send(&iov, 1, false)) {
                exchange.CloseWrite();
                exchange.AwaitClose();
            }
            return false;
        }
        struct iovec head[2] = {{line.data(), line.size()}, {header->data(), header->size()}};

        bool sent = false;
        if (stream.Fd() >= 0 && size > 0) {
            if (!exchange.Send(head, 2, true)) return false;
            auto viaKernel = exchange.SendFile(stream.Fd(), size);
            if (viaKernel.has_value()) {
                if (!*viaKernel) return false;
                sent = true;
            } else {
                head[0].iov_len = head[1].iov_len = 0;  // already out
            }
        }
        if (!sent) {
            // Through a buffer; the first piece travels with the line.
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
            if (!buffer || !stream.Seek(0)) return false;
            std::int64_t left = size;
            bool first = true;
            do {
                auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kPiece));
                std::size_t got = 0;
                while (got < want) {
                    ssize_t n = stream.Read(buffer.get() + got, want - got);
                    if (n <= 0) return false;
                    got += static_cast<std::size_t>(n);
                }
                left -= static_cast<std::int64_t>(got);
                struct iovec iov[3] = {head[0], head[1], {buffer.get(), got}};
                if (!first) iov[0].iov_len = iov[1].iov_len = 0;
                if (!exchange.Send(iov, 3, left > 0)) return false;
                first = false;
            } while (left > 0);
        }
        stream.Seek(size);
        // Only the server's orderly close says that the file was stored.
        return exchange.AwaitClose();
    });
}

bool TZavuClient::GetFile(ByteStream& stream, const std::string& fileName, std::int64_t limit) {
    return NoThrow([&] {
        if (!stream.Seek(0)) return false;
        return DoCommand(wire::GetCommand(fileName), stream, limit);
    });
}

void TZavuClient::CancelAll() {
    gCancelled.store(true, std::memory_order_relaxed);
    const std::uint64_t one = 1;
    if (gCancelFd >= 0 && ::write(gCancelFd, &one, sizeof one) < 0) {
        // Full counter: it is readable already.
    }
}

void TZavuClient::ResetCancelForTesting() {
    std::uint64_t count = 0;
    if (gCancelFd >= 0 && ::read(gCancelFd, &count, sizeof count) < 0) {
        // Not written yet: nothing to take back.
    }
    gCancelled.store(false, std::memory_order_relaxed);
}

}  // namespace zavu
