#include "client/net/zavu_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "common/net/socket_io.h"
#include "common/wire/command_line.h"
#include "common/wire/commands.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"

namespace zavu {
namespace {

// Size of one piece of a file transfer.
constexpr std::size_t kPiece = 256 * 1024;
// A reply line longer than this is not a reply of this protocol.
constexpr std::size_t kMaxReplyLine = 1 << 20;
// The most a stream is told to expect before the data arrives.
constexpr std::int64_t kMaxReserve = 64 << 20;
// Bytes a server may still send after its reply before we stop waiting
// for its close and close ourselves.
constexpr std::size_t kMaxTrailing = 64 * 1024;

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
    if (host.empty() || port <= 0 || port > 65535) return {};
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
        if (!net::WaitWritable(fd.get(), timeoutMs)) continue;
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
class Exchange {
  public:
    explicit Exchange(int timeoutMs) : timeoutMs_(timeoutMs) {}

    bool Connect(const std::string& host, int port) {
        fd_ = ConnectTo(host, port, timeoutMs_);
        return static_cast<bool>(fd_);
    }

    // Sends the iovecs; `more` tells the kernel that further data follows
    // at once, so the pieces leave in as few segments as possible.
    bool Send(struct iovec* iov, int count, bool more) {
        return net::WriteAllv(fd_.get(), iov, count, timeoutMs_ > 0 ? timeoutMs_ : net::kNoTimeout,
                              more ? MSG_MORE : 0);
    }

    // Sends `size` bytes of the file from offset 0 without copying them
    // through user memory. nullopt when the file cannot be sent this way
    // and nothing was sent yet.
    std::optional<bool> SendFile(int fileFd, std::int64_t size) {
        SigPipeGuard guard;
        off_t offset = 0;
        while (offset < size) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, 1 << 30));
            ssize_t n = ::sendfile(fd_.get(), fileFd, &offset, want);
            if (n > 0) continue;
            if (n == 0) return false;  // the file shrank under us
            if (errno == EINTR) continue;
            if (errno == EAGAIN && net::WaitWritable(fd_.get(), timeoutMs_)) continue;
            if (offset == 0 && (errno == EINVAL || errno == ENOSYS)) return std::nullopt;
            return false;
        }
        return true;
    }

    ssize_t ReadSome(void* data, std::size_t size) {
        ssize_t n = net::ReadSome(fd_.get(), data, size, timeoutMs_);
        if (n == 0) sawEnd_ = true;
        return n;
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

    // Reads one stream frame into the stream at its position. On failure
    // the stream is cut to what arrived; it is untouched when not even the
    // length arrived.
    bool ReadStreamFrame(ByteStream& stream) {
        wire::LengthBytes header;
        if (!ReadExact(header.data(), header.size())) return false;
        const std::int32_t length = wire::DecodeStreamFrameLength(header);
        const std::int64_t start = stream.Position();
        // The length is only the server's word: a wrong server (an HTTP one
        // answers "HTTP", 1.2 GB) must not make us take memory for it.
        if (length > 0) stream.Reserve(start + std::min<std::int64_t>(length, kMaxReserve));
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
        if (!buffer) return false;
        std::int64_t received = 0;
        bool complete = false;
        for (;;) {
            std::size_t want = kPiece;
            if (length >= 0) {
                if (received == length) {
                    complete = true;
                    break;
                }
                want = static_cast<std::size_t>(std::min<std::int64_t>(length - received, kPiece));
            }
            ssize_t n = ReadSome(buffer.get(), want);
            if (n == 0 && length < 0) {
                complete = true;  // data until the sender closes
                break;
            }
            if (n <= 0) break;
            if (!stream.Write(buffer.get(), static_cast<std::size_t>(n))) break;
            received += n;
        }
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
    const int timeoutMs_;
    net::UniqueFd fd_;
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

bool TZavuClient::DoCommand(const std::string& cmd, std::vector<char>& buf) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        wire::LengthBytes header;
        if (!exchange.ReadExact(header.data(), header.size())) return false;
        const std::uint32_t count = wire::DecodeListingCount(header);
        if (count > 0) {
            // Grows with the data, so a wrong count costs no huge buffer.
            std::vector<char> data;
            while (data.size() < count) {
                std::size_t have = data.size();
                data.resize(std::min<std::size_t>(count, have + kPiece));
                if (!exchange.ReadExact(data.data() + have, data.size() - have)) return false;
            }
            buf.swap(data);
        }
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
            if (data.size() > kMaxReplyLine) return false;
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

bool TZavuClient::DoCommand(const std::string& cmd, ByteStream& stream) {
    return NoThrow([&] {
        Exchange exchange(timeOutMs_);
        if (!Begin(exchange, *this, cmd)) return false;
        if (!exchange.ReadStreamFrame(stream)) return false;
        exchange.AwaitClose();
        return true;
    });
}

bool TZavuClient::DoCommand(const std::string& cmd, std::vector<std::string>& list) {
    return NoThrow([&] {
        MemoryStream reply;
        if (!DoCommand(cmd, reply)) return false;
        auto lines = wire::DecodeLineList(reply.Data(), codePage_);
        if (!lines) return false;
        list = std::move(*lines);
        return true;
    });
}

bool TZavuClient::PutFile(ByteStream& stream, const std::string& fileName) {
    return NoThrow([&] {
        const std::string cmd = wire::PutCommand(fileName);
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

bool TZavuClient::GetFile(ByteStream& stream, const std::string& fileName) {
    return NoThrow([&] {
        if (!stream.Seek(0)) return false;
        return DoCommand(wire::GetCommand(fileName), stream);
    });
}

}  // namespace zavu
