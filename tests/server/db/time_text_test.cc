/*
 * Checks that clock texts in 24-hour form, with or without seconds, are read as milliseconds since
 * midnight, and that anything else is refused rather than corrected.
 */
#include "server/db/time_text.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

// Milliseconds per hour, minute and second: "16:05" is 16 * H + 5 * M = 57900000.
constexpr int H = 3600000, M = 60000, S = 1000;

TEST(TimeText, ReadsTwentyFourHourForms) {
    struct Case {
        const char* text;
        int ms;
    } cases[] = {
        {"8:00", 8 * H},
        {"08:00", 8 * H},
        {"16:05", 16 * H + 5 * M},
        {"0:00", 0},
        {"23:59:59", 23 * H + 59 * M + 59 * S},
        {"9:40:30", 9 * H + 40 * M + 30 * S},
        {"7:5", 7 * H + 5 * M},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto ms = ParseTimeText(c.text);
        ASSERT_TRUE(ms.has_value());
        EXPECT_EQ(*ms, c.ms);
    }
}

TEST(TimeText, RefusesEverythingElse) {
    for (const char* text :
         {"", "8", "8:", ":30", "24:00", "8:60", "8:00:60", "008:00", "8:000", "8:00:00:00",
          " 8:00", "8:00 ", "8.00", "8:00 AM", "a:bc", "-1:00", "8:00:"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(IsTimeText(text));
    }
}

}  // namespace
}  // namespace zavu
