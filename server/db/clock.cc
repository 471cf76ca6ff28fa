#include "server/db/clock.h"

#include <time.h>

namespace zavu {

namespace {

class TSystemClock final : public TClock {
  public:
    TLocalTime Now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        TLocalTime now;
        now.weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
        now.msOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                      static_cast<int>(ts.tv_nsec / 1000000);
        return now;
    }

    std::uint32_t TickCount() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
        return static_cast<std::uint32_t>(ms);
    }
};

}  // namespace

std::shared_ptr<const TClock> SystemClock() {
    static const auto clock = std::make_shared<const TSystemClock>();
    return clock;
}

}  // namespace zavu
