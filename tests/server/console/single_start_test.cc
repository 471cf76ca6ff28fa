// One teacher's console per session: a second start shows the running
// window and ends with 0 instead of failing on the taken port.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <future>

#include "platform/single_instance.h"
#include "tests/server/console/console_fixture.h"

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

TEST_F(ConsoleTest, ASecondStartBringsTheHiddenWindowBack) {
    Start();
    SingleInstance first(QString::fromStdString(dir.File("run")),
                         QString::fromUtf8(SingleInstance::kServerName));
    ASSERT_TRUE(first.BecomeFirst());
    program->ShowOnRequestOf(first);
    Main().HideToTray();
    ASSERT_FALSE(Main().isVisible());

    SingleInstance second(QString::fromStdString(dir.File("run")),
                          QString::fromUtf8(SingleInstance::kServerName));
    EXPECT_FALSE(second.BecomeFirst());
    auto asked = std::async(std::launch::async, [&] { return second.AskFirstToShow({}); });
    ASSERT_TRUE(Pump([&] { return Main().isVisible(); }));
    EXPECT_TRUE(asked.get());
    EXPECT_FALSE(Main().isMinimized());

    // The student program's guard is another one: both may run side by side.
    SingleInstance client(QString::fromStdString(dir.File("run")));
    EXPECT_TRUE(client.BecomeFirst());
}

#ifdef ZAVUSERVER_BINARY
pid_t StartServer(const TempDir& home) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.File("run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(ZAVUSERVER_BINARY, "zavuserver", static_cast<char*>(nullptr));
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

TEST(ServerProgramTest, StartedTwiceTheSecondEndsWithZeroAndTheFirstRuns) {
    TempDir home;
    ::mkdir(home.File("run").c_str(), 0700);
    const pid_t first = StartServer(home);
    const std::string socket =
        home.File("run") + "/" + SingleInstance::kServerName + std::string(".socket");
    ASSERT_TRUE(Pump([&] { return std::filesystem::exists(socket); })) << socket;
    const pid_t second = StartServer(home);
    const int secondExit = WaitExit(second, 15000);
    const int firstState = WaitExit(first, 0);
    kill(first, SIGTERM);
    WaitExit(first, 10000);
    if (secondExit < 0) kill(second, SIGKILL);
    EXPECT_EQ(secondExit, 0);
    EXPECT_EQ(firstState, -1) << "the first keeps running";
}
#endif

}  // namespace
}  // namespace zavu::testing
