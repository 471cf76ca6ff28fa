/*
 * Decides how long a transfer may wait next. The caller asks NextWait before each wait and reports
 * progress through Moved; both share the time of the last byte and the byte count of the current
 * window.
 */
#include "common/net/transfer_pace.h"

#include <algorithm>

namespace zavu {

TransferPace::TransferPace(int timeOutMs, Clock::time_point now)
    : timeOut_(std::max(timeOutMs, 0)), lastMove_(now) {}

void TransferPace::Restart(Clock::time_point now) {
    lastMove_ = now;
    windowOpen_ = false;
    windowBytes_ = 0;
}

void TransferPace::Moved(std::uint64_t bytes, Clock::time_point now) {
    if (bytes == 0) return;
    lastMove_ = now;
    if (!windowOpen_) {
        windowOpen_ = true;
        windowEnd_ = now + timeOut_;
        windowBytes_ = 0;
    }
    windowBytes_ += bytes;
}

// For a time-out of 30000 ms this is 4096 * 30000 / 1000 = 122880 bytes.
std::uint64_t TransferPace::WindowMinimum() const {
    return static_cast<std::uint64_t>(kMinBytesPerSecond) *
           static_cast<std::uint64_t>(timeOut_.count()) / 1000;
}

std::optional<int> TransferPace::NextWait(Clock::time_point now) {
    if (timeOut_.count() == 0) return -1;
    if (windowOpen_ && now >= windowEnd_) {
        if (windowBytes_ < WindowMinimum()) return std::nullopt;
        // The window moved enough: the next one starts now.
        windowEnd_ = now + timeOut_;
        windowBytes_ = 0;
    }
    Clock::time_point until = lastMove_ + timeOut_;
    if (now >= until) return std::nullopt;
    // The nearer limit wins: with a time-out of 10 s, a window ending at 10 s and the last byte at
    // 7 s, the wait at 7 s is 3000 ms, not 10000.
    if (windowOpen_) until = std::min(until, windowEnd_);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace zavu
