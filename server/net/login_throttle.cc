/*
 * Decides when a password check may run, from recent failures and the server's overall pace. Admit
 * works out a turn for the address, the account and the server and returns the latest, or nothing
 * when one of them is too far off. It does not sleep, so the waiting is left to the caller. Failed
 * and Succeeded take the outcome, which shapes later turns.
 */
#include "server/net/login_throttle.h"

#include <algorithm>

namespace zavu {
namespace {

// Past this many records of a kind, stale ones are swept out.
constexpr std::size_t kPruneAt = 4096;
// Failures remembered beyond the free ones; the delay is at its cap by then.
constexpr std::size_t kKeptExtra = 16;

}  // namespace

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void LoginThrottle::SetLimits(const Limits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

void LoginThrottle::Forget(Record& r, const Limit& limit, Clock::time_point now) {
    while (!r.failures.empty() && now - r.failures.front() >= limit.window) r.failures.pop_front();
}

// Walks the whole map, but only once it holds 4096 records. A record whose booked turn is still
// ahead stays even without failures, or the booking would be lost.
void LoginThrottle::Prune(Records& records, const Limit& limit, Clock::time_point now) {
    if (records.size() < kPruneAt) return;
    for (auto it = records.begin(); it != records.end();) {
        Forget(it->second, limit, now);
        if (it->second.failures.empty() && it->second.nextTurn <= now)
            it = records.erase(it);
        else
            ++it;
    }
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::Turn(Record* r, const Limit& limit,
                                                                    Clock::time_point now) const {
    if (!r) return now;
    Forget(*r, limit, now);
    const int excess = static_cast<int>(r->failures.size()) - limit.freeFailures;
    if (excess < 0) return now;
    // With the default address limit, five remembered failures give excess 0 and 500 ms, six give
    // 1 s, and eight reach the 4 s cap. Holding the shift at 20 keeps the factor bounded.
    const auto delay =
        std::min<Clock::duration>(limit.firstDelay * (1LL << std::min(excess, 20)), limit.maxDelay);
    // Counts from the last booked turn, so parallel attempts queue; once the delay is at the cap,
    // an attempt made while another waits is refused.
    const auto turn = std::max(now, r->nextTurn) + delay;
    if (turn - now > limit.maxDelay) return std::nullopt;
    return turn;
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::Admit(const Attempt& attempt) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto find = [](Records& records, const std::string& key) -> Record* {
        auto it = records.find(key);
        return it == records.end() ? nullptr : &it->second;
    };
    Record* address = find(addresses_, attempt.address);
    Record* account = find(accounts_, attempt.account);
    if (account && account->stamp != attempt.stamp) {
        // The password was set since those failures: they guessed another.
        accounts_.erase(attempt.account);
        account = nullptr;
    }
    const auto addressTurn = Turn(address, limits_.address, now);
    const auto accountTurn = Turn(account, limits_.account, now);
    if (!addressTurn || !accountTurn) return std::nullopt;

    const Rate& rate = limits_.server;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                          std::max(rate.perSecond, 1);
    const auto due = std::max(serverDue_, now);
    // At 20 per second and a burst of 60, interval is 50 ms and the slack 2950 ms: sixty checks at
    // once go now, the 61st in 50 ms.
    const auto serverTurn = std::max(now, due - interval * (std::max(rate.burst, 1) - 1));
    const bool suspect = address && !address->failures.empty();
    if (serverTurn - now > (suspect ? rate.suspectQueue : rate.queue)) return std::nullopt;

    // Booked only after all three limits agree, so a refused attempt uses up no turn.
    serverDue_ = due + interval;
    if (*addressTurn > now) address->nextTurn = *addressTurn;
    if (*accountTurn > now) account->nextTurn = *accountTurn;
    return std::max({*addressTurn, *accountTurn, serverTurn});
}

void LoginThrottle::Note(Records& records, const std::string& key, const Limit& limit,
                         Clock::time_point now) {
    Record& r = records[key];
    Forget(r, limit, now);
    r.failures.push_back(now);
    if (r.failures.size() > static_cast<std::size_t>(limit.freeFailures) + kKeptExtra)
        r.failures.pop_front();
}

void LoginThrottle::Failed(const Attempt& attempt) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    Prune(addresses_, limits_.address, now);
    Prune(accounts_, limits_.account, now);
    Note(addresses_, attempt.address, limits_.address, now);
    Record& account = accounts_[attempt.account];
    // Failures against another password are dropped before this one is counted.
    if (account.stamp != attempt.stamp) account = Record{{}, {}, attempt.stamp};
    Note(accounts_, attempt.account, limits_.account, now);
}

void LoginThrottle::Succeeded(const Attempt& attempt) {
    std::lock_guard lock(mutex_);
    addresses_.erase(attempt.address);
    accounts_.erase(attempt.account);
}

}  // namespace zavu
