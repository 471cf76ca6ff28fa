// One teacher's console per session: a second start shows the running
// window and ends with 0 instead of failing on the taken port.
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "platform/single_instance.h"
#include "tests/server/console/console_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"

namespace zavu::testing {
namespace {

using test::WaitUntil;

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
    ASSERT_TRUE(WaitUntil([&] { return Main().isVisible(); }));
    EXPECT_TRUE(asked.get());
    EXPECT_FALSE(Main().isMinimized());

    // The student program's guard is another one: both may run side by side.
    SingleInstance client(QString::fromStdString(dir.File("run")));
    EXPECT_TRUE(client.BecomeFirst());
}

#ifdef ZAVUSERVER_BINARY
// The program with a temporary home and runtime folder, offscreen; ended
// as a logout would end it.
test::ChildProcess StartServer(const TempDir& home) {
    test::ChildOptions options;
    options.env = {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.File("config"),
                   "XDG_DATA_HOME=" + home.File("data"), "XDG_RUNTIME_DIR=" + home.File("run"),
                   "QT_QPA_PLATFORM=offscreen"};
    options.captureStderr = false;
    options.endSignal = SIGTERM;
    return test::ChildProcess({ZAVUSERVER_BINARY}, std::move(options));
}

TEST(ServerProgramTest, StartedTwiceTheSecondEndsWithZeroAndTheFirstRuns) {
    TempDir home;
    ::mkdir(home.File("run").c_str(), 0700);
    test::ChildProcess first = StartServer(home);
    const std::string socket =
        home.File("run") + "/" + SingleInstance::kServerName + std::string(".socket");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); })) << socket;
    test::ChildProcess second = StartServer(home);
    EXPECT_EQ(second.Wait(15000), 0);
    EXPECT_TRUE(first.Running()) << "the first keeps running";
}
#endif

}  // namespace
}  // namespace zavu::testing
