#include "server/console/app/background_store.h"

#include <QCoreApplication>
#include <QPointer>

namespace zavu {

BackgroundStore::BackgroundStore() {
    // One at a time: jobs keep their order, and the hashing inside the
    // store already spreads over the cores.
    pool_.setMaxThreadCount(1);
}

BackgroundStore::~BackgroundStore() { pool_.waitForDone(); }

void BackgroundStore::Run(QObject* context, std::function<void()> work,
                          std::function<void()> done) {
    ++pending_;
    QPointer<QObject> target(context);
    pool_.start([this, target, work = std::move(work), done = std::move(done)]() mutable {
        work();
        QMetaObject::invokeMethod(
            &relay_,
            [this, target, done = std::move(done)] {
                --pending_;
                if (target) done();
            },
            Qt::QueuedConnection);
    });
}

void BackgroundStore::WaitForIdle() {
    while (Busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace zavu
