/*
 * Reads the machine's clocks for the Clock interface: real time for dates and seconds, monotonic
 * time for ticks.
 */
#include "server/db/clock.h"

#include <time.h>

namespace zavu {

namespace {

class MachineClock final : public Clock {
  public:
    LocalTime Now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        LocalTime now;
        // tm_wday has Sunday as 0; Monday to Saturday are 1 to 6 already.
        now.weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
        // 08:30:15.250 gives 30615 seconds, so 30615250.
        now.msOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                      static_cast<int>(ts.tv_nsec / 1000000);
        now.year = local.tm_year + 1900;
        now.month = local.tm_mon + 1;
        now.day = local.tm_mday;
        return now;
    }

    std::uint32_t TickCount() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
        // Keeps the low 32 bits, which wrap after about 49.7 days; unsigned subtraction still
        // gives shorter intervals correctly across the wrap.
        return static_cast<std::uint32_t>(ms);
    }

    std::int64_t UnixTime() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
    static const auto clock = std::make_shared<const MachineClock>();
    return clock;
}

}  // namespace zavu
