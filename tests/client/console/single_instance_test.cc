// One zavuclient per session: the lock decides, a stale lock is taken
// over, a second start asks the first to show its window. The last test
// runs the built program twice.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <future>

#include "client/console/ui/client_frm.h"
#include "support/temp_dir.h"

namespace zavu::testing {
namespace {

bool Pump(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TEST(SingleInstance, SecondStartAsksTheFirstToShowWithItsToken) {
    TempDir run;
    SingleInstance first(QString::fromStdString(run.path().string()));
    ASSERT_TRUE(first.BecomeFirst());
    QByteArray received;
    int requests = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&](const QByteArray& token) {
        received = token;
        ++requests;
    });
    struct stat st {};
    ASSERT_EQ(::stat(first.ServerPath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is the user's only";

    SingleInstance second(QString::fromStdString(run.path().string()));
    EXPECT_FALSE(second.BecomeFirst());
    // The first answers from its event loop: ask from another thread.
    auto asked = std::async(std::launch::async, [&] { return second.AskFirstToShow("tok-42"); });
    ASSERT_TRUE(Pump([&] { return requests == 1; }));
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(received, "tok-42");
}

TEST(SingleInstance, ALockLeftByADeadProcessIsTakenOver) {
    TempDir run;
    const QString dir = QString::fromStdString(run.path().string());
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);  // its process id now names nobody
    SingleInstance probe(dir);
    QFile lock(probe.LockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(child) + "\nzavuclient\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    lock.close();
    // A killed instance also leaves its socket file behind.
    QFile(probe.ServerPath()).open(QIODevice::WriteOnly);

    SingleInstance next(dir);
    EXPECT_TRUE(next.BecomeFirst());
    QLocalSocket socket;
    socket.connectToServer(next.ServerPath());
    EXPECT_TRUE(socket.waitForConnected(2000)) << "listening despite the old socket file";
}

TEST(SingleInstance, NoFirstInstanceAnsweringIsAFailureNotAHang) {
    TempDir run;
    SingleInstance lonely(QString::fromStdString(run.path().string()));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(lonely.AskFirstToShow({}, 300));
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(SingleInstance, GarbageOnTheSocketIsDropped) {
    TempDir run;
    SingleInstance first(QString::fromStdString(run.path().string()));
    ASSERT_TRUE(first.BecomeFirst());
    int requests = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++requests; });
    QLocalSocket socket;
    socket.connectToServer(first.ServerPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("hello\n");
    socket.flush();
    ASSERT_TRUE(Pump([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(requests, 0);
}

#ifdef ZAVUCLIENT_BINARY
// Runs the program with a temporary home and runtime folder, offscreen.
pid_t StartClient(const TempDir& home) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
        setenv("XDG_CACHE_HOME", home.File("cache").c_str(), 1);
        setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.File("run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(ZAVUCLIENT_BINARY, "zavuclient", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid, int ms) {
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > ms) return -1;
        QThread::msleep(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstance, TheProgramStartedTwiceRaisesTheFirstAndEndsWithZero) {
    TempDir home;
    ::mkdir(home.File("run").c_str(), 0700);
    // No first-start prompt: the first instance runs on its own.
    WriteFile(home.path() / "config/zavudisk/setup.ini",
              "[Setup]\nSysInited=1\nServerHost=127.0.0.9\nServerPort=1\n");
    const pid_t first = StartClient(home);
    ASSERT_TRUE(Pump(
        [&] {
            return std::filesystem::exists(home.path() /
                                           "run/ZavuDiskClientMapFile-20190501.socket");
        },
        10000));
    const pid_t second = StartClient(home);
    EXPECT_EQ(WaitExit(second, 10000), 0);
    EXPECT_EQ(WaitExit(first, 0), -1) << "the first keeps running";
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first, 10000), 0) << "SIGTERM ends it the way 退出 does";
}
#endif

}  // namespace
}  // namespace zavu::testing
