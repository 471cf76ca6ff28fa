/*
 * Checks how a server's time text is parsed and turned into an instant for the system clock. Text
 * goes through a strict parser, is read as local time in the current zone, and reaches the
 * installed setter as seconds and nanoseconds. The fixture's setter stores these values and
 * answers with a result the test can choose.
 */
#include "platform/local_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace zavu::platform {
namespace {

// Runs each test in a fixed time zone with a fake clock setter installed, so
// the machine's clock is never touched.
class LocalClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied because setenv may invalidate the pointer from getenv. An empty
        // optional means TZ was not set, and TearDown then removes it again.
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        UseZone("CST-8");  // China Standard Time, UTC+8, no daylight saving
        previous_ = SetClockSetter([this](const timespec& ts) {
            received_.push_back(ts);
            return result_;
        });
    }
    void TearDown() override {
        // The fixture's setter holds a pointer to this object, so it must be taken out before the
        // object is destroyed.
        SetClockSetter(previous_);
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed TZ at once.
        tzset();
    }

    std::optional<std::string> savedTz_;
    ClockSetter previous_;
    std::vector<timespec> received_;
    // What the fake setter returns: 0 for success, otherwise an errno value.
    int result_ = 0;
};

TEST_F(LocalClockTest, ParsesServerTimeLines) {
    // Single digits are accepted, and missing time parts count as zero. Spaces around the text and
    // between date and time do not matter.
    struct Case {
        const char* text;
        LocalDateTime expected;
    } cases[] = {
        {"2024-03-05 08:07:06", {2024, 3, 5, 8, 7, 6, 0}},
        {"2024-12-31 23:59:59.999", {2024, 12, 31, 23, 59, 59, 999}},
        {"2024-3-5 8:7:6", {2024, 3, 5, 8, 7, 6, 0}},
        {"2024-02-29 12:00", {2024, 2, 29, 12, 0, 0, 0}},
        {"2024-02-29", {2024, 2, 29, 0, 0, 0, 0}},
        {" 2024-01-01  00:00:00 ", {2024, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        LocalDateTime t = ParseLocalDateTime(c.text);
        const LocalDateTime& e = c.expected;
        EXPECT_TRUE(t.year == e.year && t.month == e.month && t.day == e.day && t.hour == e.hour &&
                    t.minute == e.minute && t.second == e.second && t.millisecond == e.millisecond)
            << c.text;
    }
}

TEST_F(LocalClockTest, RejectsTextThatIsNotADateAndTime) {
    // A fraction needs exactly three digits, so ".5" is refused and not read as 500 ms. Days are
    // checked against the month and leap year, and an hour without minutes is not enough.
    for (const char* text :
         {"", "   ", "garbage", "2024/03/05 08:07:06", "24-03-05 08:07:06", "2024-13-01 00:00:00",
          "2023-02-29 00:00:00", "2024-04-31 00:00:00", "2024-00-10 00:00:00",
          "2024-01-01 24:00:00", "2024-01-01 10:60:00", "2024-01-01 10:00:60",
          "2024-01-01 10:00:00.5", "2024-01-01 10:00:00.1234", "2024-01-01 10", "2024-01-01 10:",
          "2024-01-01 10:00:00 x", "2024-01-01T10:00:00", "2024-001-01 00:00:00"}) {
        EXPECT_THROW(ParseLocalDateTime(text), std::invalid_argument) << text;
    }
    try {
        SetLocalClock("not a time");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'not a time' is not a valid date and time");
    }
    // The text is parsed before the setter is called, so bad input never reaches the clock.
    EXPECT_TRUE(received_.empty());
}

TEST_F(LocalClockTest, SetsTheInstantTheLocalTextStandsFor) {
    EXPECT_TRUE(SetLocalClock("2024-03-05 08:07:06.250"));
    UseZone("UTC0");
    EXPECT_TRUE(SetLocalClock("2024-03-05 08:07:06"));
    ASSERT_EQ(received_.size(), 2u);
    // 2024-03-05 00:07:06 UTC is 1709597226.
    EXPECT_EQ(received_[0].tv_sec, 1709597226);
    EXPECT_EQ(received_[0].tv_nsec, 250'000'000);
    // The same text read in UTC is 8 hours, 28800 seconds, later than in UTC+8. The zone is thus
    // looked up at each call and not remembered from the first.
    EXPECT_EQ(received_[1].tv_sec, 1709597226 + 8 * 3600);
    EXPECT_EQ(received_[1].tv_nsec, 0);
}

TEST_F(LocalClockTest, RefusedChangeIsIgnored) {
    result_ = EPERM;
    EXPECT_FALSE(SetLocalClock("2024-03-05 08:07:06"));
    // The setter was called once: a refusal is reported as false, with no exception and no second
    // try.
    EXPECT_EQ(received_.size(), 1u);
}

TEST_F(LocalClockTest, SetterCanBeSwappedAndRestored) {
    int other = 0;
    // Installing a setter returns the one before it, here the fixture's recorder. The comma
    // expression counts the call and then returns 0 for success.
    ClockSetter mine = SetClockSetter([&](const timespec&) { return ++other, 0; });
    SetLocalClock("2024-03-05 08:07:06");
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(received_.empty());
    SetClockSetter(mine);
    SetLocalClock("2024-03-05 08:07:06");
    // Only the call made after restoring is recorded; the earlier one went to the other setter.
    EXPECT_EQ(received_.size(), 1u);
}

}  // namespace
}  // namespace zavu::platform
