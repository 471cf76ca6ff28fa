// fio's data-integrity check: random writes with crc32c headers verified
// through the mount, then verified again from what the server stored, after
// the client's cache was emptied.
#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

using FioIntegrity = MountFixture;

std::string FioCommand(const std::string& extra) {
    return "fio --name=integrity --filename=fio.dat --size=24m --rw=randwrite"
           " --bsrange=4k-128k --ioengine=psync --iodepth=1 --verify=crc32c"
           " --verify_fatal=1 --randseed=4242 --fallocate=none --end_fsync=1"
           " --output-format=terse " +
           extra;
}

TEST_F(FioIntegrity, WrittenBytesSurviveTheRoundTripThroughTheServer) {
    if (Sh("command -v fio", tmp_.path()).status != 0) GTEST_SKIP() << "fio is not installed";
    Mount();
    ShResult written = Sh(FioCommand("--do_verify=1"));
    ASSERT_EQ(written.status, 0) << written.output;
    Unmount();
    EXPECT_EQ(fs::file_size(ServerOwn() / "fio.dat"), 24u << 20);

    fs::remove_all(Options().cacheDir);
    Mount();
    ShResult verified = Sh(FioCommand("--verify_only"));
    EXPECT_EQ(verified.status, 0) << verified.output;
}

}  // namespace
}  // namespace zavu::test
