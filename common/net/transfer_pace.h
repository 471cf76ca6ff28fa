// TransferPace: whether a transfer on one connection still moves. Two
// rules, both measured against a time-out T (the client's ClientTimeOut, or
// the server's command time-out for an upload):
//  - no single wait lasts longer than T after the last byte moved;
//  - once bytes move, every whole window of T must move at least
//    kMinBytesPerSecond on average, so a peer that trickles a byte now and
//    then cannot hold a command (the program's exit, or the server's disk)
//    for hours.
// Pure: the caller passes the time, so the rules are tested without
// sockets. Not thread-safe; one per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zavu {

inline constexpr std::int64_t kMinBytesPerSecond = 4096;

class TransferPace {
  public:
    using Clock = std::chrono::steady_clock;

    // `timeOutMs` <= 0: no limit at all.
    TransferPace(int timeOutMs, Clock::time_point now);

    // Starts over, as for a new direction (the request went out, now the
    // reply comes): the wait for the peer's first byte is not held against
    // the rate.
    void Restart(Clock::time_point now);
    void Moved(std::uint64_t bytes, Clock::time_point now);
    // How long the next wait may last: milliseconds, -1 for no limit, or
    // nullopt when the transfer is to be given up.
    std::optional<int> NextWait(Clock::time_point now);

    // Bytes a whole window must move.
    std::uint64_t WindowMinimum() const;

  private:
    // Constant after construction.
    const std::chrono::milliseconds timeOut_;

    Clock::time_point lastMove_;
    bool windowOpen_ = false;  // a window starts with the first byte
    Clock::time_point windowEnd_;
    std::uint64_t windowBytes_ = 0;
};

}  // namespace zavu
