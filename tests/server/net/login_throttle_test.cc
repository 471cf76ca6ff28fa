// The per-address slowing of failed logins, on a clock the test moves.
#include "server/net/login_throttle.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

class LoginThrottleTest : public ::testing::Test {
  protected:
    // The wait Admit asks for, or -1 ms when it refuses.
    Clock::duration Wait(const std::string& address) {
        auto turn = throttle.Admit(address);
        return turn ? *turn - now : -1ms;
    }
    void Fail(const std::string& address, int times) {
        for (int i = 0; i < times; ++i) throttle.Failed(address);
    }

    Clock::time_point now = Clock::time_point() + 1h;
    LoginThrottle throttle{[this] { return now; }};
};

TEST_F(LoginThrottleTest, DelayGrowsWithFailuresUpToItsCap) {
    struct Case {
        int failures;
        Clock::duration wait;
    };
    const Case cases[] = {{0, 0ms},    {4, 0ms},    {5, 500ms},  {6, 1000ms},
                          {7, 2000ms}, {8, 4000ms}, {9, 4000ms}, {40, 4000ms}};
    for (const auto& c : cases) {
        LoginThrottle fresh{[this] { return now; }};
        for (int i = 0; i < c.failures; ++i) fresh.Failed("10.0.0.1");
        auto turn = fresh.Admit("10.0.0.1");
        ASSERT_TRUE(turn) << c.failures;
        EXPECT_EQ(*turn - now, c.wait) << c.failures;
    }
}

TEST_F(LoginThrottleTest, AttemptsOfOneAddressTakeTurns) {
    Fail("10.0.0.1", 6);  // 1 s each
    EXPECT_EQ(Wait("10.0.0.1"), 1000ms);
    EXPECT_EQ(Wait("10.0.0.1"), 2000ms);
    EXPECT_EQ(Wait("10.0.0.1"), 3000ms);
    EXPECT_EQ(Wait("10.0.0.1"), 4000ms);
    EXPECT_EQ(Wait("10.0.0.1"), -1ms);  // would wait past the cap: refused
    now += 4s;                          // the queue has gone by
    EXPECT_EQ(Wait("10.0.0.1"), 1000ms);
}

TEST_F(LoginThrottleTest, OtherAddressesSuccessAndTimeClearIt) {
    Fail("10.0.0.1", 8);
    EXPECT_EQ(Wait("10.0.0.2"), 0ms);
    Fail("10.0.0.2", 4);
    EXPECT_EQ(Wait("10.0.0.2"), 0ms);

    throttle.Succeeded("10.0.0.1");
    EXPECT_EQ(Wait("10.0.0.1"), 0ms);

    Fail("10.0.0.3", 5);
    now += 59s;
    EXPECT_EQ(Wait("10.0.0.3"), 500ms);
    now += 2s;  // the failures are more than a minute old
    EXPECT_EQ(Wait("10.0.0.3"), 0ms);
}

}  // namespace
}  // namespace zavu
