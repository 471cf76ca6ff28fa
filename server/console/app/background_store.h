// Store work that may take long (Argon2id hashing for new accounts and
// password resets) runs on one worker thread, jobs in the order given, so
// the window's thread keeps drawing and answering while it runs.
//
// Thread-safety: Run, Busy and WaitForIdle are called on the thread that
// made the object (the window's thread); `work` runs on the worker and
// `done` back on the owner's thread. The destructor waits for the jobs.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>

namespace zavu {

class BackgroundStore {
  public:
    BackgroundStore();
    ~BackgroundStore();
    BackgroundStore(const BackgroundStore&) = delete;
    BackgroundStore& operator=(const BackgroundStore&) = delete;

    // `work` must not throw. `done` runs afterwards on the owner's thread,
    // unless `context` is gone by then.
    void Run(QObject* context, std::function<void()> work, std::function<void()> done);
    // A job is queued, running, or its `done` has not run yet.
    bool Busy() const { return pending_ > 0; }
    // Runs the owner's event loop until every job and its `done` finished.
    void WaitForIdle();

  private:
    QThreadPool pool_;
    QObject relay_;    // lives on the owner's thread; delivers `done`
    int pending_ = 0;  // owner's thread only
};

}  // namespace zavu
