// PackJobRunner: packs one folder into "<folder>.zip" beside it on a worker
// thread, so the window stays responsive. Progress and the end arrive as
// signals on the thread that owns the job (the user-interface thread).
//
// Thread-safety: Start, Cancel and Wait from the owning thread only; the
// worker talks back through queued signals.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace zavu {

class PackJob;

class PackJobRunner : public QObject {
    Q_OBJECT
  public:
    explicit PackJobRunner(QObject* parent = nullptr);
    ~PackJobRunner() override;  // cancels a running job and waits for it

    // Starts packing `folder`. Throws std::runtime_error when a job is
    // already running or the folder cannot be packed (e.g. "/").
    void Start(const QString& folder);
    bool Running() const { return job_ != nullptr; }
    void Cancel();
    // Blocks until the worker has ended (tests, shutdown).
    void Wait();

  signals:
    // Before each file: its member name; bytes done of the total.
    void progress(const QString& member, qint64 done, qint64 total);
    // The archive is complete (ok) or was removed; error says why.
    void finished(bool ok, const QString& archive, const QString& error);

  private:
    void WorkerEnded(bool ok, const QString& archive, const QString& error);

    std::unique_ptr<PackJob> job_;  // the running pack; reset when it ended
};

}  // namespace zavu
