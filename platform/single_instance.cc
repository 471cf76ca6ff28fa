/*
 * Lets one process per runtime folder and name win a lock file and answer later starts over a
 * local socket. A process that does not get the lock can connect to the holder, send one "show"
 * line with an activation token and wait for the confirmation line. The holder turns such a line
 * into a signal and closes the connection. Serving needs a running event loop, whereas asking
 * blocks the caller.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace zavu {

namespace {

const QByteArray kShow = "show ";
const QByteArray kShown = "shown\n";

QString RuntimeDir(const QString& given) {
    if (!given.isEmpty()) return given;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace

SingleInstance::SingleInstance(QString runtimeDir, QString name, QObject* parent)
    : QObject(parent), runtimeDir_(RuntimeDir(runtimeDir)), name_(std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::ServeOne);
}

SingleInstance::~SingleInstance() {
    // The socket closes while the lock is still held, so a successor cannot yet be listening on
    // the same path.
    server_.close();
    if (lock_) lock_->unlock();
}

QString SingleInstance::ServerPath() const {
    return QDir(runtimeDir_).filePath(name_ + QStringLiteral(".socket"));
}

QString SingleInstance::LockPath() const {
    return QDir(runtimeDir_).filePath(name_ + QStringLiteral(".lock"));
}

bool SingleInstance::BecomeFirst() {
    if (runtimeDir_.isEmpty() || !QDir().mkpath(runtimeDir_)) return true;
    lock_ = std::make_unique<QLockFile>(LockPath());
    // Staleness by process id only: a first instance may run for days.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            lock_.reset();
            return false;
        }
        lock_.reset();  // permission or other trouble: run unguarded
        return true;
    }
    // A socket file left by a killed first instance would block listen().
    QLocalServer::removeServer(ServerPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(ServerPath());
    return true;
}

bool SingleInstance::AskFirstToShow(const QByteArray& activationToken, int waitMs) const {
    QElapsedTimer clock;
    clock.start();
    // The time limit is checked between attempts, so there is one attempt even with waitMs 0, and
    // a slow last attempt can run past the limit.
    do {
        QLocalSocket socket;
        socket.connectToServer(ServerPath());
        if (socket.waitForConnected(1000)) {
            // simplified() turns newlines inside the token into spaces, so the request stays one
            // line.
            socket.write(kShow + activationToken.simplified() + '\n');
            socket.flush();
            QByteArray reply;
            while (!reply.endsWith('\n') && socket.waitForReadyRead(2000)) {
                reply += socket.readAll();
            }
            if (reply == kShown) return true;
        }
        QThread::msleep(100);  // the first instance may still be starting
    } while (clock.elapsed() < waitMs);
    return false;
}

void SingleInstance::ServeOne() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line; anything longer is not one of ours.
            if (socket->bytesAvailable() > 4096) {
                socket->abort();
                return;
            }
            // Data may arrive in pieces; without a full line yet, the next readyRead comes back
            // here.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine().trimmed();
            if (!line.startsWith(kShow.trimmed())) {
                socket->abort();
                return;
            }
            // With an empty token the trimmed line is "show", 4 bytes, and mid(5) gives an empty
            // token; "show abc" gives "abc".
            emit showRequested(line.mid(kShow.size()));
            socket->write(kShown);
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

QByteArray OwnActivationToken() {
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
    return token;
}

}  // namespace zavu
