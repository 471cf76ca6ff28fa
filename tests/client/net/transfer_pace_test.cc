// The pace rules with a made-up clock: a wait never outlasts the time-out
// after the last byte, and a whole window below the least rate gives up.
#include "client/net/transfer_pace.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zavu {
namespace {

using Clock = TransferPace::Clock;
using std::chrono::milliseconds;

constexpr int kTimeOutMs = 1000;  // a window must move 4096 bytes

// At `atMs` either bytes move, or the next wait is asked for.
struct Step {
    int atMs;
    std::uint64_t moved;            // 0: ask NextWait
    std::optional<int> expectWait;  // nullopt: given up
};

TEST(TransferPace, WaitsAndWindows) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"before the first byte only the time-out counts",
         {{0, 0, 1000}, {400, 0, 600}, {999, 0, 1}, {1000, 0, std::nullopt}}},
        {"each byte restarts the wait, within the window",
         {{0, 0, 1000}, {300, 1, {}}, {300, 0, 1000}, {900, 1, {}}, {900, 0, 400}}},
        {"a trickle fails when its window closes, not per byte",
         {{100, 1, {}}, {600, 1, {}}, {1099, 1, {}}, {1099, 0, 1}, {1100, 0, std::nullopt}}},
        {"a window that moved enough opens the next one",
         {{0, 4000, {}}, {800, 96, {}}, {1000, 0, 800}, {1500, 4000, {}}, {2000, 0, std::nullopt}}},
        {"silence after a good window is the time-out after the last byte",
         {{0, 5000, {}}, {200, 0, 800}, {1000, 0, std::nullopt}}},
    };
    const Clock::time_point origin{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferPace pace(kTimeOutMs, origin);
        for (const auto& step : c.steps) {
            const auto now = origin + milliseconds(step.atMs);
            if (step.moved > 0) {
                pace.Moved(step.moved, now);
                continue;
            }
            EXPECT_EQ(pace.NextWait(now), step.expectWait) << "at " << step.atMs << " ms";
        }
    }
}

TEST(TransferPace, RestartForgivesTheWaitForTheOtherSide) {
    const Clock::time_point origin{};
    TransferPace pace(kTimeOutMs, origin);
    pace.Moved(10, origin);  // the request went out
    pace.Restart(origin + milliseconds(900));
    EXPECT_EQ(pace.NextWait(origin + milliseconds(1500)), 400);
    pace.Moved(1, origin + milliseconds(1500));  // the window starts with the reply
    EXPECT_EQ(pace.NextWait(origin + milliseconds(1600)), 900);
}

TEST(TransferPace, NoTimeOutNeverGivesUp) {
    const Clock::time_point origin{};
    TransferPace pace(0, origin);
    pace.Moved(1, origin);
    EXPECT_EQ(pace.NextWait(origin + std::chrono::hours(5)), -1);
}

}  // namespace
}  // namespace zavu
