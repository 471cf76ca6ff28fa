// Code that Clang's thread-safety analysis must refuse: each ZAVU_MISUSE_*
// case alone is one fault; with none defined the file must compile clean.
// Compiled with -fsyntax-only by CTest (tests/common/CMakeLists.txt), so a
// wrapper that lost its annotations fails here, not silently in review.
#include <chrono>

#include "common/mutex.h"
#include "server/net/user_table.h"

namespace zavu {

class Counter {
  public:
    void Add() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        AddLocked();
        wake_.NotifyAll();
    }
    void WaitForOne() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (value_ == 0) wake_.Wait(mu_);
    }
    bool WaitBriefly() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return wake_.WaitUntil(mu_, std::chrono::steady_clock::now());
    }
    int Faulty() {
#if defined(ZAVU_MISUSE_UNLOCKED_WRITE)
        value_ = 1;
#elif defined(ZAVU_MISUSE_UNLOCKED_READ)
        return value_;
#elif defined(ZAVU_MISUSE_UNLOCKED_CALL)
        AddLocked();
#elif defined(ZAVU_MISUSE_UNLOCKED_WAIT)
        wake_.Wait(mu_);
#elif defined(ZAVU_MISUSE_LOCK_HELD_TWICE)
        MutexLock lock(mu_);
        Add();
#endif
        return 0;
    }

  private:
    void AddLocked() REQUIRES(mu_) { ++value_; }

    Mutex mu_;
    CondVar wake_;
    int value_ GUARDED_BY(mu_) = 0;
};

std::string GroupOf(TThreadSafeDic<std::string, TZavuUser>& table, const std::string& ip) {
    TZavuUser* user = table.Add(ip, std::make_unique<TZavuUser>(ip, table.TableLock()));
#if defined(ZAVU_MISUSE_USER_FIELD_UNLOCKED)
    return user->FGroup;
#else
    MutexLock lock(user->TableLock());
    return user->FGroup;
#endif
}

}  // namespace zavu
