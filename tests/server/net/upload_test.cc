// Receiving one upload frame from a real loopback socket into a file, both
// by splice and by copying (a file opened for appending takes no splice).
#include "server/net/upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.h"
#include "tests/support/raw_client.h"

namespace zavu {
namespace {

// Each case splits one stream in two: pending is handed to the receiver directly, sent goes over
// the socket. stored is compared only when ok is true, so the failing cases leave it empty.
struct FrameCase {
    const char* name;
    std::string pending;  // bytes that came with the command line
    std::string sent;     // what follows on the socket
    bool ok;
    std::string stored;
};

// i * 7 alone repeats every 256 bytes, so all 4096-byte blocks would look alike and a swapped or
// doubled block would go unnoticed. The i / 4096 term shifts each block: byte 0 is 0, byte 4096 is
// 1.
std::string Data(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    return data;
}

std::vector<FrameCase> Cases() {
    const std::string big = Data(3 << 20);  // several pipe loads
    const std::string frame = test::StreamFrame(big);
    // Four 0xff bytes stand where a counted frame has its size, so only the sender's shutdown
    // marks the end of the content.
    const std::string untilClose = std::string("\xff\xff\xff\xff", 4) + big;
    return {
        {"Counted", "", frame, true, big},
        {"HeadAlreadyRead", frame.substr(0, 6), frame.substr(6), true, big},
        {"HalfHeadRead", frame.substr(0, 2), frame.substr(2), true, big},
        {"BytesBeyondTheFrame", "", test::StreamFrame("abc") + "tail", true, "abc"},
        {"Empty", "", test::StreamFrame(""), true, ""},
        {"UntilClose", "", untilClose, true, big},
        {"EarlyEnd", "", frame.substr(0, frame.size() - 1), false, ""},
        {"NoHeader", "", "\x01", false, ""},
    };
}

class ReceiveFrameTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReceiveFrameTest, Cases) {
    const bool appendOnly = GetParam();
    for (const auto& c : Cases()) {
        int port = 0;
        auto listener = test::ListenOnLoopback(port);
        ASSERT_TRUE(listener);
        auto client = test::Connect(static_cast<std::uint16_t>(port));
        net::UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(server);
        // Writing needs its own thread: 3 MiB can fill the socket buffers, and a write from the
        // test's thread would then block before the receiver starts reading.
        std::thread sender([&] {
            net::WriteAll(client.get(), c.sent.data(), c.sent.size());
            ::shutdown(client.get(), SHUT_WR);
        });
        testing::TempDir dir;
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (appendOnly ? O_APPEND : 0);
        net::UniqueFd file(::open(dir.File("f").c_str(), flags, 0600));
        bool ok = ReceiveStreamFrame(server.get(), 10000, c.pending, file.get());
        // No ASSERT may come between the thread's start and this join, since its early return
        // would destroy a joinable std::thread and end the program.
        sender.join();
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            // Comparing inside EXPECT_TRUE reports just the case name, where EXPECT_EQ would print
            // megabytes of content.
            EXPECT_TRUE(testing::ReadFile(dir.File("f")) == c.stored) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Upload, ReceiveFrameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Copied" : "Spliced";
                         });

}  // namespace
}  // namespace zavu
