// Work that talks to a server off the window's thread: each task runs in
// its own thread and hands its result back to the main thread, where `done`
// runs unless the owner is gone. The destructor waits for running tasks
// (each is bounded by the client's time-out) and drops their results.
//
// Thread-safety: Run and the destructor from the main thread; tasks run in
// their own threads and touch nothing but their own values.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zavu {

class BackgroundTasks {
  public:
    BackgroundTasks() : receiver_(std::make_unique<QObject>()) {}
    ~BackgroundTasks() {
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        // Results still queued for receiver_ die with it.
    }
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    template <class Result>
    void Run(std::function<Result()> work, std::function<void(Result)> done) {
        QObject* receiver = receiver_.get();
        Adopt(std::thread([receiver, work = std::move(work), done = std::move(done)]() mutable {
            Result result = work();
            QMetaObject::invokeMethod(
                receiver,
                [done = std::move(done), result = std::move(result)]() mutable {
                    done(std::move(result));
                },
                Qt::QueuedConnection);
        }));
    }

    // Posts a task to the main thread from any thread started by Adopt.
    std::function<void(std::function<void()>)> PostToMain() {
        QObject* receiver = receiver_.get();
        return [receiver](std::function<void()> task) {
            QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
        };
    }

    // Keeps a thread so the destructor can wait for it.
    void Adopt(std::thread thread) { threads_.push_back(std::move(thread)); }

  private:
    std::unique_ptr<QObject> receiver_;
    std::vector<std::thread> threads_;
};

}  // namespace zavu
