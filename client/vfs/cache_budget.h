// CacheBudget: how many bytes the cache files of one file system (both
// drives) may hold together, and whose content goes first when a fetch
// needs room. Each node with a cache file is charged the bytes its file
// holds. A fetch reserves its size before it starts and is refused when it
// cannot fit; writes are charged as they grow the file and never refused
// for the budget (they are the student's work, which the server's quota
// bounds). Room is made by dropping the content of the least recently used
// nodes; the evictor, which the tree gives, drops only content the server
// holds as it is here (closed, unmodified, idle) and says so.
//
// Thread-safety: none of its own; the tree lock of its context guards it
// (GUARDED_BY there), and the evictor runs under that lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zavu {

class CacheBudget {
  public:
    // Drops the content of the node with that handle when it may go; true
    // when it did (the node then forgets its charge).
    using Evictor = std::function<bool(std::uint32_t handle)>;

    // `limit` in bytes; 0 or less: no limit.
    explicit CacheBudget(std::int64_t limit = 0) : limit_(limit) {}
    CacheBudget(const CacheBudget&) = delete;
    CacheBudget& operator=(const CacheBudget&) = delete;

    void SetEvictor(Evictor evictor) { evictor_ = std::move(evictor); }
    std::int64_t Limit() const { return limit_; }
    bool Limited() const { return limit_ > 0; }
    // Bytes charged to every node together.
    std::int64_t Used() const { return used_; }
    std::int64_t ChargeOf(std::uint32_t handle) const;

    // Sets the node's charge to `bytes` once the others leave room for it,
    // dropping least recently used content as needed. False, charging
    // nothing new, when it cannot fit.
    bool Reserve(std::uint32_t handle, std::int64_t bytes);
    // Sets the node's charge to `bytes`, making what room it can; never refuses.
    void Charge(std::uint32_t handle, std::int64_t bytes);
    // The node's content was used now: it goes last.
    void Touch(std::uint32_t handle);
    // The node holds no cache file any more.
    void Forget(std::uint32_t handle);

    // Tells the student on standard error why a file of `size` bytes
    // could not be fetched; once for a file asked again and again.
    void TellNoRoom(std::string_view path, std::int64_t size);

    // The charged nodes, least recently used first.
    std::vector<std::uint32_t> ByUse() const { return {byUse_.begin(), byUse_.end()}; }

  private:
    struct Slot {
        std::int64_t bytes = 0;
        std::list<std::uint32_t>::iterator use;
    };
    Slot& SlotOf(std::uint32_t handle);
    // Drops others' content, least recently used first, until `handle` may
    // hold `bytes`. Whether it may.
    bool MakeRoom(std::uint32_t handle, std::int64_t bytes);
    bool Fits(std::uint32_t handle, std::int64_t bytes) const;

    std::int64_t limit_;
    std::int64_t used_ = 0;
    Evictor evictor_;
    std::list<std::uint32_t> byUse_;  // least recently used first
    std::unordered_map<std::uint32_t, Slot> slots_;
    std::string lastTold_;  // the path TellNoRoom named last
};

}  // namespace zavu
