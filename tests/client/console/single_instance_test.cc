// One zavuclient per session: the lock decides, a stale lock is taken
// over, a second start asks the first to show its window. The last test
// runs the built program twice.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <future>

#include "client/console/ui/client_frm.h"
#include "support/temp_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"

namespace zavu::testing {
namespace {

using test::WaitUntil;

TEST(SingleInstance, SecondStartAsksTheFirstToShowWithItsToken) {
    TempDir run;
    // The folder is what makes two instances rivals: first and second get the same one, so they
    // meet at the same lock and socket.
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
    // The mask 0077 keeps the group and other bits, so a mode such as 0600 leaves 0 and 0660 would
    // leave 060.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is the user's only";

    SingleInstance second(QString::fromStdString(run.path().string()));
    EXPECT_FALSE(second.BecomeFirst());
    // The first answers from its event loop: ask from another thread.
    auto asked = std::async(std::launch::async, [&] { return second.AskFirstToShow("tok-42"); });
    // This wait must come before get(), which blocks the thread whose event loop has to run for
    // the first instance to answer.
    ASSERT_TRUE(WaitUntil([&] { return requests == 1; }));
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(received, "tok-42");
}

TEST(SingleInstance, ALockLeftByADeadProcessIsTakenOver) {
    TempDir run;
    const QString dir = QString::fromStdString(run.path().string());
    const pid_t child = fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, the ended child is a zombie that still holds its process id and would
    // look alive.
    waitpid(child, nullptr, 0);  // its process id now names nobody
    // The probe never becomes first; it only tells the paths for this folder.
    SingleInstance probe(dir);
    QFile lock(probe.LockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The lock text is the process id, the program name and the host name, one to a line. The host
    // has to be this machine, because a process id means nothing on another one.
    lock.write(QByteArray::number(child) + "\nzavuclient\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    // Closing flushes the buffered text, so the next instance reads a complete lock.
    lock.close();
    // A killed instance also leaves its socket file behind.
    QFile(probe.ServerPath()).open(QIODevice::WriteOnly);

    SingleInstance next(dir);
    EXPECT_TRUE(next.BecomeFirst());
    QLocalSocket socket;
    socket.connectToServer(next.ServerPath());
    // No second thread is needed here: connecting takes only a listening socket, not an answer
    // from the event loop.
    EXPECT_TRUE(socket.waitForConnected(2000)) << "listening despite the old socket file";
}

TEST(SingleInstance, NoFirstInstanceAnsweringIsAFailureNotAHang) {
    TempDir run;
    SingleInstance lonely(QString::fromStdString(run.path().string()));
    QElapsedTimer clock;
    clock.start();
    // BecomeFirst was not called, so nobody listens in this folder. The 5000 ms bound below is far
    // above the 300 passed here, which leaves room for a slow machine.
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
    // The disconnect shows that the bytes were dealt with; without this wait, a count of zero
    // could just mean they had not been read yet.
    ASSERT_TRUE(WaitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(requests, 0);
}

#ifdef ZAVUCLIENT_BINARY
// The program with a temporary home and runtime folder, offscreen.
test::ChildProcess StartClient(const TempDir& home) {
    test::ChildOptions options;
    // Home, settings, cache, data and runtime folders all point into the temporary home, so the
    // user's own settings and a client already running in the session stay out of the test.
    options.env = {"HOME=" + home.path().string(),         "XDG_CONFIG_HOME=" + home.File("config"),
                   "XDG_CACHE_HOME=" + home.File("cache"), "XDG_DATA_HOME=" + home.File("data"),
                   "XDG_RUNTIME_DIR=" + home.File("run"),  "QT_QPA_PLATFORM=offscreen"};
    options.captureStderr = false;
    return test::ChildProcess({ZAVUCLIENT_BINARY}, std::move(options));
}

TEST(SingleInstance, TheProgramStartedTwiceRaisesTheFirstAndEndsWithZero) {
    TempDir home;
    ::mkdir(home.File("run").c_str(), 0700);
    // No first-start prompt: the first instance runs on its own.
    WriteFile(home.path() / "config/zavudisk/setup.ini",
              "[Setup]\nSysInited=1\nServerHost=127.0.0.9\nServerPort=1\n");
    test::ChildProcess first = StartClient(home);
    // The second start must wait for the socket; started earlier, it could win the lock itself or
    // find nobody to ask.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::filesystem::exists(home.path() /
                                           "run/ZavuDiskClientMapFile-20190501.socket");
        },
        10000));
    test::ChildProcess second = StartClient(home);
    EXPECT_EQ(second.Wait(10000), 0);
    // Checked after the second has ended, so the request to show is known not to have ended the
    // first.
    EXPECT_TRUE(first.Running()) << "the first keeps running";
    EXPECT_EQ(first.Stop(10000), 0) << "SIGTERM ends it the way 退出 does";
}
#endif

}  // namespace
}  // namespace zavu::testing
