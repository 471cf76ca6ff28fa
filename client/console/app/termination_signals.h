// SIGTERM, SIGINT, SIGHUP and SIGQUIT (kEndSignals) as a Qt signal in the main thread, so a
// session manager or a "kill" ends the program the way "退出" does: edits
// sent, disks unmounted. The handler only writes a byte to a pipe.
//
// Thread-safety: create one, in the main thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zavu {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void terminationRequested();

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zavu
