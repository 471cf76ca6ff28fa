// Slows password guessing per peer address. After kFreeFailures failed
// logins within kWindow, each further attempt from that address waits its
// turn: a delay that doubles with every failure up to kMaxDelay, and the
// attempts of one address one after another. An attempt that would wait
// longer than kMaxDelay is refused at once. A successful login clears its
// address; other addresses are never slowed, so a class logging in together
// is not held up by one student's typing.
//
// Thread-safe: one lock of its own, held only to book a turn, never while
// anybody waits.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zavu {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr Clock::duration kWindow = std::chrono::minutes(1);
    static constexpr Clock::duration kFirstDelay = std::chrono::milliseconds(500);
    static constexpr Clock::duration kMaxDelay = std::chrono::seconds(4);

    explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now);

    // When this attempt from `address` may be checked (now, when it is not
    // slowed); nullopt when it is refused without a check.
    std::optional<Clock::time_point> Admit(const std::string& address);
    void Failed(const std::string& address);
    void Succeeded(const std::string& address);

  private:
    struct Record {
        std::deque<Clock::time_point> failures;  // within kWindow, oldest first
        Clock::time_point nextTurn{};
    };
    void Forget(Record& r, Clock::time_point now) const;
    void Prune(Clock::time_point now);

    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;  // guarded by mutex_
};

}  // namespace zavu
