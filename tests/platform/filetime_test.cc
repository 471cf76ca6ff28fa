#include "platform/filetime.h"

#include <gtest/gtest.h>

namespace zavu::platform {
namespace {

TEST(FileTimeTest, NowIsCurrentTimeSince1601) {
    wire::FileTime ft = 0;
    ASSERT_TRUE(GetNowFileTime(ft));
    const time_t now = time(nullptr);
    // FILETIME of the Unix epoch plus seconds since then, within 5 s.
    const uint64_t expected = 116444736000000000ULL + static_cast<uint64_t>(now) * 10'000'000ULL;
    EXPECT_LT(ft > expected ? ft - expected : expected - ft, 5ULL * 10'000'000ULL);
}

}  // namespace
}  // namespace zavu::platform
