// TZavuUser, the record the server keeps per peer IP address, and
// TThreadSafeDic, the lock-guarded table that owns those records.
//
// Thread-safety: every table operation takes the table's FLock. Records are
// never removed while the server runs, so a record pointer stays valid. The
// login fields of a record are written and read under its table's lock
// (Lock()); FIP is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/db/clock.h"

namespace zavu {

class TZavuUser {
  public:
    explicit TZavuUser(std::string ClientIP) : FIP(std::move(ClientIP)) {}

    const std::string FIP;

    // Guarded by the owning table's lock. Empty until a successful LOGIN
    // and again once the login ended.
    std::string FGroup;
    std::string FName;
    std::string FRootPath;
    // Guarded by the owning table's lock.
    LessonMark FLesson;                         // when the login began
    std::optional<std::int64_t> FSavedTime;     // LoginTime of its row in the store
    std::uint64_t FLoginSerial = 0;             // counts logins: a late end spares a newer one
    std::optional<std::uint32_t> FLastCommand;  // tick of the address's last command
};

// An owning dictionary with its own lock.
template <class Key, class Value>
class TThreadSafeDic {
  public:
    explicit TThreadSafeDic(std::size_t ACapacity = 0) { FDic.reserve(ACapacity); }
    TThreadSafeDic(const TThreadSafeDic&) = delete;
    TThreadSafeDic& operator=(const TThreadSafeDic&) = delete;

    // Adds the pair when the key is absent; otherwise the table stays as it
    // was and the offered value is discarded. Returns the value now stored.
    Value* Add(const Key& key, std::unique_ptr<Value> value) {
        std::lock_guard lock(FLock);
        auto [it, added] = FDic.try_emplace(key, std::move(value));
        return it->second.get();
    }
    void Remove(const Key& key) {
        std::lock_guard lock(FLock);
        FDic.erase(key);
    }
    // nullptr when absent.
    Value* Get(const Key& key) const {
        std::lock_guard lock(FLock);
        auto it = FDic.find(key);
        return it == FDic.end() ? nullptr : it->second.get();
    }
    std::size_t Count() const {
        std::lock_guard lock(FLock);
        return FDic.size();
    }
    // Calls f(key, value) for every pair, under the lock.
    template <class F>
    void ForEach(F f) const {
        std::lock_guard lock(FLock);
        for (const auto& [key, value] : FDic) f(key, *value);
    }
    // For fields of the values that the table's lock guards.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(FLock); }

  private:
    mutable std::mutex FLock;
    std::unordered_map<Key, std::unique_ptr<Value>> FDic;  // guarded by FLock
};

}  // namespace zavu
