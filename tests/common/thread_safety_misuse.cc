// Code that Clang's thread-safety analysis must refuse: each ZAVU_MISUSE_*
// case alone is one fault; with none defined the file must compile clean.
// Compiled with -fsyntax-only by CTest (tests/common/CMakeLists.txt), so a
// wrapper that lost its annotations fails here, not silently in review.
#include <chrono>
#include <functional>

#include "client/vfs/file_info.h"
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
    int AddAround(const std::function<void()>& call) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        {
            MutexUnlock unlock(mu_);
            call();
        }
        return ++value_;
    }
    int TryRead() EXCLUDES(mu_) {
        if (!mu_.TryLock()) return -1;
        MutexLock lock(mu_, std::adopt_lock);
        return value_;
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
#elif defined(ZAVU_MISUSE_WRITE_WHILE_UNLOCKED)
        MutexLock lock(mu_);
        MutexUnlock unlock(mu_);
        value_ = 1;
#elif defined(ZAVU_MISUSE_UNLOCK_NOT_HELD)
        MutexUnlock unlock(mu_);
#elif defined(ZAVU_MISUSE_ADOPT_NOT_HELD)
        MutexLock lock(mu_, std::adopt_lock);
#elif defined(ZAVU_MISUSE_READ_AFTER_FAILED_TRY)
        if (!mu_.TryLock()) return value_;
        MutexLock lock(mu_, std::adopt_lock);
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

// Every node of every tree answers to the one tree lock name.
std::string NameOf(VfsContext& context, const TFileInfo& node) {
#if defined(ZAVU_MISUSE_TREE_NODE_UNLOCKED)
    return node.FileName();
#else
    MutexLock lock(context.TreeLock());
    return node.FileName();
#endif
}

}  // namespace zavu
