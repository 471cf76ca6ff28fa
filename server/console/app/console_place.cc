/*
 * Records a process id and display name, reads them back, and words the message that compares two
 * such places. WritePlace stores the id and the display on two lines, and RunningPlace believes
 * the second only if the first equals the id found in the lock. WritePlace takes a finished path,
 * so its caller must pass PlacePath of the same lock for RunningPlace to find the file. A display
 * is a name, empty when there is known to be none, or nullopt when unknown, and AlreadyRunningText
 * words these cases differently.
 */
#include "server/console/app/console_place.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace zavu {

namespace {

QString DisplayText(const QString& display) {
    return display.isEmpty() ? QCoreApplication::translate("Console", "无") : display;
}

}  // namespace

ConsolePlace OwnPlace(const platform::EnvLookup& env) {
    ConsolePlace place;
    place.pid = QCoreApplication::applicationPid();
    // Qt prefers Wayland when both are set.
    const auto wayland = env("WAYLAND_DISPLAY");
    const auto x11 = env("DISPLAY");
    if (wayland && !wayland->empty()) {
        place.display = QStringLiteral("Wayland ") + QString::fromStdString(*wayland);
    } else if (x11 && !x11->empty()) {
        place.display = QStringLiteral("X11 ") + QString::fromStdString(*x11);
    } else {
        place.display = QString();
    }
    return place;
}

QString PlacePath(const QString& lockPath) {
    const QFileInfo lock(lockPath);
    // Only the last suffix is replaced: "a.b.lock" gives "a.b.place" in the same directory.
    return lock.dir().filePath(lock.completeBaseName() + QStringLiteral(".place"));
}

bool WritePlace(const QString& path, const ConsolePlace& place) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::number(place.pid) + '\n' + place.display.value_or(QString()).toUtf8() +
               '\n');
    // The write above needs no check of its own: QSaveFile remembers a failed write, and commit
    // then returns false and leaves the old file in place.
    return file.commit();
}

std::optional<ConsolePlace> RunningPlace(const QString& lockPath) {
    qint64 pid = 0;
    QString host, app;
    // getLockInfo reads who holds the lock without trying to take it.
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &app) || pid <= 0) return std::nullopt;
    ConsolePlace place;
    place.pid = pid;
    QFile file(PlacePath(lockPath));
    // A display name is short; anything longer is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4096) return place;
    const QList<QByteArray> lines = file.readAll().split('\n');
    bool number = false;
    // An empty second line still counts: "123\n\n" splits into "123" and two empty pieces, so the
    // display becomes empty, not nullopt.
    if (lines.size() >= 2 && lines[0].toLongLong(&number) == pid && number) {
        place.display = QString::fromUtf8(lines[1]);
    }
    return place;
}

QString AlreadyRunningText(const std::optional<ConsolePlace>& running, const ConsolePlace& own) {
    if (!running) {
        return QCoreApplication::translate("Console", "zavuserver 已在运行，已请它显示窗口。");
    }
    const QString pid = QString::number(running->pid);
    if (!running->display) {
        return QCoreApplication::translate("Console",
                                           "zavuserver 已在运行（进程 %1），已请它显示窗口。")
            .arg(pid);
    }
    if (running->display == own.display) {
        return QCoreApplication::translate(
                   "Console", "zavuserver 已在运行（进程 %1，显示 %2），已把它的窗口调到前面。")
            .arg(pid, DisplayText(*running->display));
    }
    return QCoreApplication::translate("Console",
                                       "zavuserver 已在运行（进程 %1，显示 %2），它的窗口在那个"
                                       "显示上，不在这里（%3）。")
        .arg(pid, DisplayText(*running->display), DisplayText(own.display.value_or(QString())));
}

}  // namespace zavu
