#include "server/net/login_throttle.h"

#include <algorithm>

namespace zavu {
namespace {

// Past this many addresses, stale records are swept out.
constexpr std::size_t kPruneAt = 4096;
// Failures remembered beyond the free ones; the delay is at its cap by then.
constexpr std::size_t kKeptFailures = LoginThrottle::kFreeFailures + 8;

}  // namespace

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void LoginThrottle::Forget(Record& r, Clock::time_point now) const {
    while (!r.failures.empty() && now - r.failures.front() >= kWindow) r.failures.pop_front();
}

void LoginThrottle::Prune(Clock::time_point now) {
    if (records_.size() < kPruneAt) return;
    for (auto it = records_.begin(); it != records_.end();) {
        Forget(it->second, now);
        if (it->second.failures.empty() && it->second.nextTurn <= now)
            it = records_.erase(it);
        else
            ++it;
    }
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::Admit(const std::string& address) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = records_.find(address);
    if (it == records_.end()) return now;
    Record& r = it->second;
    Forget(r, now);
    auto excess = static_cast<int>(r.failures.size()) - kFreeFailures;
    if (excess < 0) return now;
    auto delay = std::min<Clock::duration>(kFirstDelay * (1LL << std::min(excess, 20)), kMaxDelay);
    auto turn = std::max(now, r.nextTurn) + delay;
    if (turn - now > kMaxDelay) return std::nullopt;
    r.nextTurn = turn;
    return turn;
}

void LoginThrottle::Failed(const std::string& address) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    Prune(now);
    Record& r = records_[address];
    Forget(r, now);
    r.failures.push_back(now);
    if (r.failures.size() > kKeptFailures) r.failures.pop_front();
}

void LoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
}

}  // namespace zavu
