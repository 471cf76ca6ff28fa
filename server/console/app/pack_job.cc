/*
 * Owns at most one pack at a time and brings its callbacks from the worker to the thread of this
 * object. Start creates the job, its result callback queues WorkerEnded, and that call releases
 * the job and reports the end. Running() therefore stays true until the owning thread has handled
 * the queued call.
 */
#include "server/console/app/pack_job.h"

#include <QCoreApplication>
#include <stdexcept>

#include "server/console/core/pack_job.h"

namespace zavu {

PackJobRunner::PackJobRunner(QObject* parent) : QObject(parent) {}

PackJobRunner::~PackJobRunner() {
    Cancel();
    job_.reset();  // waits for the worker
}

void PackJobRunner::Start(const QString& folder) {
    if (Running())
        throw std::runtime_error(
            QCoreApplication::translate("Console", "正在打包，请等待它结束").toStdString());
    const std::filesystem::path path =
        std::filesystem::path(folder.toStdString()).lexically_normal();
    if (ArchivePathFor(path).empty()) {
        throw std::runtime_error(QCoreApplication::translate("Console", "无法打包这个文件夹：%1")
                                     .arg(folder)
                                     .toStdString());
    }
    // Both callbacks run on the worker; signals to this object are queued.
    job_ = std::make_unique<PackJob>(
        path,
        [this](const PackProgress& p) {
            if (p.member.empty()) return;
            emit progress(QString::fromStdString(p.member), static_cast<qint64>(p.bytesDone),
                          static_cast<qint64>(p.bytesTotal));
        },
        [this](const PackResult& result) {
            const QString archive = QString::fromStdString(result.archive.string());
            const QString message = result.status == PackResult::Status::kCancelled
                                        ? QCoreApplication::translate("Console", "打包已取消")
                                        : QString::fromStdString(result.message);
            // The job cannot be released here: its destructor waits for the worker, and this
            // callback runs on that worker.
            QMetaObject::invokeMethod(
                this,
                [this, ok = result.ok(), archive, message] { WorkerEnded(ok, archive, message); },
                Qt::QueuedConnection);
        });
}

void PackJobRunner::Cancel() {
    if (job_) job_->Cancel();
}

void PackJobRunner::Wait() {
    // The job is still set when this returns; finished follows once the event loop delivers the
    // queued call.
    if (job_) job_->Wait();
}

void PackJobRunner::WorkerEnded(bool ok, const QString& archive, const QString& error) {
    // Released before the signal, so a slot connected to finished can call Start again.
    job_.reset();
    emit finished(ok, archive, error);
}

}  // namespace zavu
