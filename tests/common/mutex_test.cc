// The annotated mutex wrappers: a wait gives the mutex up and takes it back.
#include "common/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace zavu {
namespace {

class Mailbox {
  public:
    void Put(int value) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        value_ = value;
        changed_.NotifyAll();
    }
    // Waits for a value, then takes it.
    int Take() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (value_ == 0) changed_.Wait(mu_);
        return std::exchange(value_, 0);
    }
    // Whether a notify came before the deadline; the value is still there.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline, int& seen) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        const bool woken = changed_.WaitUntil(mu_, deadline);
        seen = value_;
        return woken;
    }

  private:
    Mutex mu_;
    CondVar changed_;
    int value_ GUARDED_BY(mu_) = 0;
};

TEST(MutexTest, WaitReleasesTheMutexUntilNotified) {
    Mailbox box;
    std::thread sender([&] {
        for (int i = 1; i <= 100; ++i) box.Put(i);
    });
    int last = 0;
    while (last != 100) {
        const int value = box.Take();
        ASSERT_GT(value, last);
        last = value;
    }
    sender.join();
}

TEST(MutexTest, WaitUntilAPastDeadlineReturnsFalseHoldingTheMutex) {
    Mailbox box;
    box.Put(7);
    int seen = 0;
    EXPECT_FALSE(box.WaitUntil(std::chrono::steady_clock::now() - std::chrono::seconds(1), seen));
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(box.Take(), 7);  // the mutex was given back
}

}  // namespace
}  // namespace zavu
