// One running instance of a program per user session (zavuclient, and the
// teacher's zavuserver). A lock file in the runtime folder decides who is
// first (a crashed holder's lock is recognised by its process id); the
// first listens on a local socket beside it, accessible to the user only,
// and a later start asks it there to show its window.
//
// Thread-safety: main thread only (uses the Qt event loop).
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace zavu {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // The student program's name, from "{ZavuDiskClientMapFile-20190501}".
    static constexpr const char* kClientName = "ZavuDiskClientMapFile-20190501";
    // The teacher's console.
    static constexpr const char* kServerName = "ZavuDiskServerConsole";

    // `runtimeDir` empty: $XDG_RUNTIME_DIR (Qt's runtime location). The
    // lock and socket files are named after `name`.
    explicit SingleInstance(QString runtimeDir = {}, QString name = QString(kClientName),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket and lock paths: the name with ".socket" and ".lock".
    QString ServerPath() const;
    QString LockPath() const;

    // True when this process is the first instance: it holds the lock and
    // listens. Also true when the runtime folder cannot be used at all, so
    // a broken guard never keeps the program from starting.
    bool BecomeFirst();

    // Asks the first instance to show its window, passing on the desktop's
    // activation token; true once it confirmed. Retries while the first
    // instance is still starting, up to `waitMs`.
    bool AskFirstToShow(const QByteArray& activationToken, int waitMs = 5000) const;

  signals:
    // In the first instance: another start asked for the window.
    void showRequested(const QByteArray& activationToken);

  private:
    void ServeOne();

    const QString runtimeDir_;
    const QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

// The activation token this process was started with (Wayland or X11
// startup notification), empty when none.
QByteArray OwnActivationToken();

}  // namespace zavu
