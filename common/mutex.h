// A mutex, its scoped lock and a condition variable that Clang's
// thread-safety analysis understands: thin wrappers over std::mutex and
// std::condition_variable, with the same cost.
//
// Write a wait as a loop over the guarded state, so that the analysis sees
// the state read under the lock (a predicate lambda would be checked on
// its own, without the lock):
//
//     MutexLock lock(mu_);
//     while (!done_) doneCv_.Wait(mu_);
//
// Thread-safety: Mutex and CondVar are thread-safe; a MutexLock belongs to
// the thread that made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.h"

namespace zavu {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mu_.lock(); }
    void Unlock() RELEASE() { mu_.unlock(); }
    // Takes the mutex only when it is free.
    bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
    // Tells the analysis that the calling thread holds this mutex, where it
    // cannot see it (a callback run under a lock its caller took). Checks
    // nothing at run time.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

  private:
    friend class CondVar;
    std::mutex mu_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
    // Takes over a mutex the caller holds (after a successful TryLock).
    MutexLock(Mutex& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
    ~MutexLock() RELEASE() { mu_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mu_;
};

// Releases a held Mutex for its scope and takes it again at the end (also
// when the scope is left by an exception).
class SCOPED_CAPABILITY MutexUnlock {
  public:
    explicit MutexUnlock(Mutex& mu) RELEASE(mu) : mu_(mu) { mu_.Unlock(); }
    // The analysis reads RELEASE() on a scope's destructor as undoing the
    // scope: here it takes the mutex again.
    ~MutexUnlock() RELEASE() { mu_.Lock(); }
    MutexUnlock(const MutexUnlock&) = delete;
    MutexUnlock& operator=(const MutexUnlock&) = delete;

  private:
    Mutex& mu_;
};

// A condition variable. Every wait on one CondVar names the same Mutex,
// held by the caller.
class CondVar {
  public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Releases mu while it waits; may wake without a notify.
    void Wait(Mutex& mu) REQUIRES(mu) {
        std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    // As Wait; false once `deadline` has passed.
    template <class Clock, class Duration>
    bool WaitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
        REQUIRES(mu) {
        std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
        const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void NotifyOne() { cv_.notify_one(); }
    void NotifyAll() { cv_.notify_all(); }

  private:
    std::condition_variable cv_;
};

}  // namespace zavu
