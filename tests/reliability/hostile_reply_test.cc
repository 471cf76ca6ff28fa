// Replies from a wrong or hostile server, as the fuzzing of the client's
// readers found them: a stream frame's length is only the server's word.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>

#include "client/net/zavu_client.h"
#include "tests/support/raw_client.h"

namespace zavu::test {
namespace {

// Answers one connection with fixed bytes after its command line, then closes.
class OneReplyPeer {
  public:
    explicit OneReplyPeer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] {
            net::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::string line, rest;
            if (conn && net::ReadCommandLine(conn.get(), line, rest, 2000))
                net::WriteAll(conn.get(), reply_.data(), reply_.size(), 2000);
        });
    }
    ~OneReplyPeer() { thread_.join(); }
    int port() const { return port_; }

  private:
    std::string reply_;
    net::UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
};

// A memory stream that remembers the largest size it was told to expect.
class RecordingStream : public MemoryStream {
  public:
    void Reserve(std::int64_t size) override {
        largest = std::max(largest, size);
        MemoryStream::Reserve(size);
    }
    std::int64_t largest = 0;
};

TEST(HostileReply, AFrameLengthTakesNoMemoryBeforeItsDataArrives) {
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"an HTTP server at the configured port", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"the largest length with a few bytes", std::string("\x7f\xff\xff\xff", 4) + "abc"},
        {"a listing frame read as a stream frame", std::string("\x50\x02\x00\x00", 4)},
    };
    for (const auto& c : cases) {
        OneReplyPeer peer(c.reply);
        TZavuClient client("127.0.0.1", peer.port(), 2000);
        RecordingStream stream;
        EXPECT_FALSE(client.DoCommand("GLIST", stream)) << c.what;
        EXPECT_LE(stream.largest, 64 << 20) << c.what;
        EXPECT_EQ(stream.Data(), c.reply.substr(4)) << c.what << ": what arrived is kept";
    }
}

}  // namespace
}  // namespace zavu::test
