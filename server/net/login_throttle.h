// Slows password guessing: every password check (LOGIN, PASSWD) asks here
// first. Three limits apply at once:
//  - per peer address: after kFreeFailures failures within a minute, each
//    further attempt from that address waits its turn, a delay that doubles
//    with every failure up to 4 s;
//  - per account (class and login id), from any address: after
//    kFreeFailures failures within 15 minutes, the same up to 30 s, so
//    guesses spread over many addresses are slowed too. A change of the
//    stored password (the teacher's reset) clears it, so a classmate's
//    guessing cannot keep a child out for the lesson;
//  - for the whole server, a number of checks per second with a burst
//    (a class logging in together fits in it). Attempts from addresses that
//    failed lately may queue only briefly; the others queue longer, so a
//    flood of guesses neither runs through nor crowds real logins out.
// An attempt that would wait longer than a limit allows is refused at once,
// unchecked. A successful check clears its address and account.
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

    // After `freeFailures` failures within `window`, each further attempt
    // waits `firstDelay`, doubled with every further failure up to
    // `maxDelay`, and the attempts take turns.
    struct Limit {
        int freeFailures = kFreeFailures;
        Clock::duration window, firstDelay, maxDelay;
    };
    // Password checks of the whole server: `perSecond` on average and
    // `burst` at once; beyond that an attempt waits for a free turn, at most
    // `suspectQueue` when its address failed within its window, else
    // `queue`.
    struct Rate {
        int perSecond = 20;
        int burst = 60;
        Clock::duration suspectQueue = std::chrono::seconds(1);
        Clock::duration queue = std::chrono::seconds(10);
    };
    struct Limits {
        Limit address{kFreeFailures, std::chrono::minutes(1), std::chrono::milliseconds(500),
                      std::chrono::seconds(4)};
        Limit account{kFreeFailures, std::chrono::minutes(15), std::chrono::seconds(1),
                      std::chrono::seconds(30)};
        Rate server;
    };

    // One password check: who asks, for which account, and that account's
    // stored password as it stands now (any text that changes when the
    // password is set; empty for an unknown account).
    struct Attempt {
        std::string address, account, stamp;
    };

    // With the default Limits.
    explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now);

    // For tests that cannot wait real seconds.
    void SetLimits(const Limits& limits);

    // When this attempt may be checked (now, when it is not slowed);
    // nullopt when it is refused without a check.
    std::optional<Clock::time_point> Admit(const Attempt& attempt);
    void Failed(const Attempt& attempt);
    void Succeeded(const Attempt& attempt);

  private:
    struct Record {
        std::deque<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point nextTurn{};
        std::string stamp;  // accounts: the password the failures were against
    };
    using Records = std::unordered_map<std::string, Record>;
    // The turn `r` gives an attempt now (now itself when it is not slowed);
    // nullopt when it would wait past the limit.
    std::optional<Clock::time_point> Turn(Record* r, const Limit& limit,
                                          Clock::time_point now) const;
    static void Forget(Record& r, const Limit& limit, Clock::time_point now);
    static void Note(Records& records, const std::string& key, const Limit& limit,
                     Clock::time_point now);
    static void Prune(Records& records, const Limit& limit, Clock::time_point now);

    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    Limits limits_;      // guarded by mutex_
    Records addresses_;  // guarded by mutex_
    Records accounts_;   // guarded by mutex_
    // The server's rate as a virtual schedule: when the next check would be
    // due if every booked one kept its pace (guarded by mutex_).
    Clock::time_point serverDue_{};
};

}  // namespace zavu
