// The slowing of password checks per address, per account and for the
// whole server, on a clock the test moves.
#include "server/net/login_throttle.h"

#include <gtest/gtest.h>

#include <functional>

namespace zavu {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using Attempt = LoginThrottle::Attempt;

class LoginThrottleTest : public ::testing::Test {
  protected:
    // The wait Admit asks for, or -1 ms when it refuses.
    Clock::duration Wait(const Attempt& attempt) {
        auto turn = throttle.Admit(attempt);
        return turn ? *turn - now : -1ms;
    }
    // An attempt from `address` on an account of its own, so that only the
    // address's limit counts.
    Attempt FromAddress(const std::string& address) {
        return {address, "own account " + std::to_string(++serial), "s"};
    }
    // An attempt on `account` from an address of its own.
    Attempt OnAccount(const std::string& account, const std::string& stamp = "s") {
        return {"10.1.0." + std::to_string(++serial), account, stamp};
    }
    void FailFrom(const std::string& address, int times) {
        for (int i = 0; i < times; ++i) throttle.Failed(FromAddress(address));
    }
    void FailOn(const std::string& account, int times, const std::string& stamp = "s") {
        for (int i = 0; i < times; ++i) throttle.Failed(OnAccount(account, stamp));
    }

    int serial = 0;
    Clock::time_point now = Clock::time_point() + 1h;
    LoginThrottle throttle{[this] { return now; }};
};

TEST_F(LoginThrottleTest, DelayGrowsWithFailuresUpToItsCap) {
    struct Case {
        int failures;
        Clock::duration address, account;
    };
    const Case cases[] = {{0, 0ms, 0ms},    {4, 0ms, 0ms},     {5, 500ms, 1s},
                          {6, 1000ms, 2s},  {7, 2000ms, 4s},   {8, 4000ms, 8s},
                          {9, 4000ms, 16s}, {10, 4000ms, 30s}, {40, 4000ms, 30s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        LoginThrottle fresh{[this] { return now; }};
        for (int i = 0; i < c.failures; ++i) {
            fresh.Failed({"10.0.0.1", "a" + std::to_string(i), "s"});
            fresh.Failed({"10.0.1." + std::to_string(i), "7A\nli", "s"});
        }
        auto turn = fresh.Admit({"10.0.0.1", "other", "s"});
        ASSERT_TRUE(turn);
        EXPECT_EQ(*turn - now, c.address);
        turn = fresh.Admit({"10.0.2.1", "7A\nli", "s"});  // from any address
        ASSERT_TRUE(turn);
        EXPECT_EQ(*turn - now, c.account);
    }
}

TEST_F(LoginThrottleTest, AttemptsOfOneAddressTakeTurns) {
    FailFrom("10.0.0.1", 6);  // 1 s each
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), 1000ms);
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), 2000ms);
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), 3000ms);
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), 4000ms);
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), -1ms);  // would wait past the cap: refused
    now += 4s;                                       // the queue has gone by
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), 1000ms);
}

// Guesses spread over many addresses still queue for the one account.
TEST_F(LoginThrottleTest, AttemptsOnOneAccountTakeTurnsFromAnyAddress) {
    FailOn("7A\nli", 5);  // 1 s each
    EXPECT_EQ(Wait(OnAccount("7A\nli")), 1s);
    EXPECT_EQ(Wait(OnAccount("7A\nli")), 2s);
    for (int i = 3; i <= 30; ++i) ASSERT_EQ(Wait(OnAccount("7A\nli")), i * 1s);
    EXPECT_EQ(Wait(OnAccount("7A\nli")), -1ms);   // past 30 s: refused unchecked
    EXPECT_EQ(Wait(OnAccount("7A\nwang")), 0ms);  // a classmate is not slowed
    now += 30s;
    EXPECT_EQ(Wait(OnAccount("7A\nli")), 1s);
}

TEST_F(LoginThrottleTest, OtherAddressesSuccessAndTimeClearIt) {
    FailFrom("10.0.0.1", 8);
    EXPECT_EQ(Wait(FromAddress("10.0.0.2")), 0ms);
    FailFrom("10.0.0.2", 4);
    EXPECT_EQ(Wait(FromAddress("10.0.0.2")), 0ms);

    throttle.Succeeded(FromAddress("10.0.0.1"));
    EXPECT_EQ(Wait(FromAddress("10.0.0.1")), 0ms);

    FailFrom("10.0.0.3", 5);
    now += 59s;
    EXPECT_EQ(Wait(FromAddress("10.0.0.3")), 500ms);
    now += 2s;  // the failures are more than a minute old
    EXPECT_EQ(Wait(FromAddress("10.0.0.3")), 0ms);
}

// A classmate's guessing cannot keep a child out: the teacher's reset (a
// new stored password) clears the account, and so does the child's own
// success; otherwise 15 minutes do.
TEST_F(LoginThrottleTest, AResetPasswordSuccessOrTimeClearTheAccount) {
    struct Case {
        const char* what;
        std::function<void()> clear;
        const char* stamp;  // of the next attempt
    } cases[] = {
        {"reset", [] {}, "after reset"},
        {"success", [this] { throttle.Succeeded(OnAccount("7A\nli")); }, "s"},
        {"15 minutes", [this] { now += 15min; }, "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailOn("7A\nli", 10);
        ASSERT_EQ(Wait(OnAccount("7A\nli")), 30s);
        now += 30s;
        c.clear();
        EXPECT_EQ(Wait(OnAccount("7A\nli", c.stamp)), 0ms);
        throttle.Succeeded(OnAccount("7A\nli", c.stamp));
    }
    // Failures against the new password count afresh.
    FailOn("7A\nli", 5, "after reset");
    EXPECT_EQ(Wait(OnAccount("7A\nli", "after reset")), 1s);
}

// The whole server checks a burst at once (a class logging in together),
// then at its rate. Addresses that failed lately queue briefly, so a flood
// of them is turned away while a class still gets in.
TEST_F(LoginThrottleTest, TheServerRateLetsAClassInThroughAFlood) {
    const LoginThrottle::Rate rate;  // 20 a second, 60 at once
    for (int i = 0; i < rate.burst; ++i)
        ASSERT_EQ(Wait(FromAddress("10.2.0." + std::to_string(i))), 0ms);
    EXPECT_EQ(Wait(FromAddress("10.2.1.1")), 50ms);

    // A flood from addresses that each failed once keeps at most a second
    // of turns booked; the rest is refused unchecked.
    now += 1h;
    int floodAdmitted = 0;
    for (int i = 0; i < 250; ++i) throttle.Failed(FromAddress("10.3.0." + std::to_string(i)));
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 250; ++i) {
            const auto wait = Wait(FromAddress("10.3.0." + std::to_string(i)));
            if (wait >= 0ms) ++floodAdmitted;
            EXPECT_LE(wait, 4s);
        }
    }
    EXPECT_LE(floodAdmitted, rate.burst + rate.perSecond + 1);
    // A class of 40 arriving now: every one gets a turn, within 4 s.
    for (int i = 0; i < 40; ++i) {
        const auto wait = Wait(FromAddress("10.4.0." + std::to_string(i)));
        EXPECT_GE(wait, 0ms) << i;
        EXPECT_LE(wait, 4s) << i;
    }
}

}  // namespace
}  // namespace zavu
