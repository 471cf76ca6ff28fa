/*
 * Keeps a byte charge per handle, their running total and the handles' order of use. Reserve and
 * Charge both go through MakeRoom, which offers other handles to the evictor, oldest first.
 * Reserve gives up when that fails; Charge books the bytes anyway, so the total can pass the
 * limit. An eviction frees room here only once Forget or a smaller charge lowers the total.
 */
#include "client/vfs/cache_budget.h"

#include <algorithm>
#include <cstdio>

namespace zavu {

std::int64_t CacheBudget::ChargeOf(std::uint32_t handle) const {
    const auto it = slots_.find(handle);
    return it == slots_.end() ? 0 : it->second.bytes;
}

CacheBudget::Slot& CacheBudget::SlotOf(std::uint32_t handle) {
    auto [it, made] = slots_.try_emplace(handle);
    if (made) it->second.use = byUse_.insert(byUse_.end(), handle);
    return it->second;
}

bool CacheBudget::Fits(std::uint32_t handle, std::int64_t bytes) const {
    // The new charge replaces the old one: with limit 100, 90 used and 30 of it this handle's, 40
    // still fits (90 - 30 + 40).
    return !Limited() || used_ - ChargeOf(handle) + bytes <= limit_;
}

bool CacheBudget::MakeRoom(std::uint32_t handle, std::int64_t bytes) {
    if (Fits(handle, bytes)) return true;
    // Beyond the limit itself no eviction could help, so nothing is dropped in vain.
    if (!evictor_ || bytes > limit_) return false;
    // A copy of the order: each eviction takes its node out of the list.
    for (const std::uint32_t other : ByUse()) {
        if (other == handle || ChargeOf(other) == 0) continue;
        if (evictor_(other) && Fits(handle, bytes)) return true;
    }
    return Fits(handle, bytes);
}

bool CacheBudget::Reserve(std::uint32_t handle, std::int64_t bytes) {
    bytes = std::max<std::int64_t>(bytes, 0);
    if (!MakeRoom(handle, bytes)) return false;
    Charge(handle, bytes);
    return true;
}

void CacheBudget::Charge(std::uint32_t handle, std::int64_t bytes) {
    bytes = std::max<std::int64_t>(bytes, 0);
    if (bytes > ChargeOf(handle)) (void)MakeRoom(handle, bytes);
    Slot& slot = SlotOf(handle);
    used_ += bytes - slot.bytes;
    slot.bytes = bytes;
}

void CacheBudget::Touch(std::uint32_t handle) {
    auto it = slots_.find(handle);
    if (it == slots_.end()) return;
    // splice relinks the element without invalidating the iterator kept in the slot.
    byUse_.splice(byUse_.end(), byUse_, it->second.use);
}

void CacheBudget::Forget(std::uint32_t handle) {
    auto it = slots_.find(handle);
    if (it == slots_.end()) return;
    used_ -= it->second.bytes;
    // The list goes first: its iterator lives in the slot erased next.
    byUse_.erase(it->second.use);
    slots_.erase(it);
}

void CacheBudget::TellNoRoom(std::string_view path, std::int64_t size) {
    if (path == lastTold_) return;
    lastTold_ = path;
    constexpr std::int64_t kMiB = 1 << 20;
    const auto mib = [](std::int64_t bytes) {
        // Rounds up, so 1 byte shows as 1 MiB rather than 0.
        return static_cast<long long>((bytes + kMiB - 1) / kMiB);
    };
    if (size > limit_) {
        std::fprintf(stderr,
                     "zavuclient: %s (%lld MiB) is larger than the cache limit of %lld MiB "
                     "(CacheLimitMB in setup.ini); it cannot be read here.\n",
                     lastTold_.c_str(), mib(size), mib(limit_));
    } else {
        std::fprintf(stderr,
                     "zavuclient: no room in the cache limit of %lld MiB for %s (%lld MiB): "
                     "open files and changes not yet sent hold %lld MiB.\n",
                     mib(limit_), lastTold_.c_str(), mib(size), mib(used_));
    }
}

}  // namespace zavu
