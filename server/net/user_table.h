// TZavuUser, the record the server keeps per peer IP address, and
// TThreadSafeDic, the lock-guarded table that owns those records.
//
// Thread-safety: every table operation takes the table's FLock. Records are
// never removed while the server runs, so a record pointer stays valid. The
// login fields of a record are written and read under its table's lock,
// which the record names (TableLock()); FIP is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "server/db/clock.h"

namespace zavu {

class TZavuUser {
  public:
    // tableLock: the lock of the table that will own the record.
    TZavuUser(std::string ClientIP, Mutex& tableLock)
        : FIP(std::move(ClientIP)), tableLock_(tableLock) {}

    const std::string FIP;

    // The owning table's lock, which guards the login fields.
    Mutex& TableLock() const RETURN_CAPABILITY(tableLock_) { return tableLock_; }

    // Empty until a successful LOGIN and again once the login ended.
    std::string FGroup GUARDED_BY(tableLock_);
    std::string FName GUARDED_BY(tableLock_);
    std::string FRootPath GUARDED_BY(tableLock_);
    LessonMark FLesson GUARDED_BY(tableLock_);  // when the login began
    // LoginTime of its row in the store.
    std::optional<std::int64_t> FSavedTime GUARDED_BY(tableLock_);
    // Counts logins: a late end spares a newer one.
    std::uint64_t FLoginSerial GUARDED_BY(tableLock_) = 0;
    // Tick of the address's last command.
    std::optional<std::uint32_t> FLastCommand GUARDED_BY(tableLock_);
    // The login sent EXTLIST after its LOGIN: a client of ours, which
    // changes passwords only with PASSWD, so CHGPSW there is somebody else.
    bool FExtListed GUARDED_BY(tableLock_) = false;
    // Why the address's last login ended (LOGINSTATE's word); empty when
    // none ended since the server started.
    std::string FEndReason GUARDED_BY(tableLock_);

  private:
    Mutex& tableLock_;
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
        MutexLock lock(FLock);
        auto [it, added] = FDic.try_emplace(key, std::move(value));
        return it->second.get();
    }
    void Remove(const Key& key) {
        MutexLock lock(FLock);
        FDic.erase(key);
    }
    // nullptr when absent.
    Value* Get(const Key& key) const {
        MutexLock lock(FLock);
        auto it = FDic.find(key);
        return it == FDic.end() ? nullptr : it->second.get();
    }
    std::size_t Count() const {
        MutexLock lock(FLock);
        return FDic.size();
    }
    // Calls f(key, value) for every pair, under the table's lock (f may read
    // what the lock guards after value.TableLock().AssertHeld()).
    template <class F>
    void ForEach(F f) const {
        MutexLock lock(FLock);
        for (const auto& [key, value] : FDic) f(key, *value);
    }
    // For fields of the values that the table's lock guards; a value made
    // for the table takes it.
    Mutex& TableLock() const RETURN_CAPABILITY(FLock) { return FLock; }

  private:
    mutable Mutex FLock;
    std::unordered_map<Key, std::unique_ptr<Value>> FDic GUARDED_BY(FLock);
};

}  // namespace zavu
