// A file the student saved stays readable on the drive while the server
// is away, with either kind of server: the listing after the save shows
// the server's own size and time of the bytes sent, which is no change
// made on the server.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "client/vfs/file_info.h"
#include "tests/client/mount/server_kinds.h"

namespace zavu::test {
namespace {

using DriveOutage = EitherServer;

TEST_P(DriveOutage, AFileJustSavedReadsWhileTheServerIsDown) {
    Put(ServerOwn() / "old.txt", "fetched before the outage");
    Mount();
    const std::string text = "saved a moment ago\n";
    const int fd = ::open((own_ / "essay.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::close(fd), 0);
    ASSERT_EQ(Slurp(ServerOwn() / "essay.txt"), text);
    ASSERT_EQ(Slurp(own_ / "old.txt"), "fetched before the outage");

    // A file manager lists the folder again once the tree's listing is old.
    std::this_thread::sleep_for(TFileInfo::kRelistAfter + std::chrono::seconds(1));
    ShResult listed = Sh("ls -l");
    ASSERT_EQ(listed.status, 0) << listed.output;
    const auto serverTime = fs::last_write_time(ServerOwn() / "essay.txt");

    StopServer();
    EXPECT_EQ(Slurp(own_ / "essay.txt"), text);
    EXPECT_EQ(Slurp(own_ / "old.txt"), "fetched before the outage");
    // The drive shows the time the server stores.
    const auto shown = fs::last_write_time(own_ / "essay.txt");
    EXPECT_LT(std::chrono::abs(shown - serverTime), std::chrono::microseconds(1));
    Unmount();
}

INSTANTIATE_TEST_SUITE_P(Servers, DriveOutage, ::testing::Values(false, true), ServerKindName);

}  // namespace
}  // namespace zavu::test
