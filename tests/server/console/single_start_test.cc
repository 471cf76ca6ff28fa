// One teacher's console per session: a second start shows the running
// window, says where it runs and ends with 0 instead of failing on the
// taken port.
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLockFile>
#include <future>
#include <map>

#include "platform/single_instance.h"
#include "server/console/app/console_place.h"
#include "tests/server/console/console_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"

namespace zavu::testing {
namespace {

using test::WaitUntil;

// Two guards over the same folder and server name stand in for two starts of the program. The
// first is tied to the window by ShowOnRequestOf, the second is refused and asks the first to show
// it instead.
TEST_F(ConsoleTest, ASecondStartBringsTheHiddenWindowBack) {
    Start();
    SingleInstance first(QString::fromStdString(dir.File("run")),
                         QString::fromUtf8(SingleInstance::kServerName));
    ASSERT_TRUE(first.BecomeFirst());
    program->ShowOnRequestOf(first);
    // Hidden before the request, so that the window can become visible again only through the
    // second guard's asking.
    Main().HideToTray();
    ASSERT_FALSE(Main().isVisible());

    SingleInstance second(QString::fromStdString(dir.File("run")),
                          QString::fromUtf8(SingleInstance::kServerName));
    EXPECT_FALSE(second.BecomeFirst());
    // The request runs on a thread of its own, which leaves this one free to wait for the window.
    // get() comes after that wait, because blocking here first would keep the window's thread from
    // answering.
    auto asked = std::async(std::launch::async, [&] { return second.AskFirstToShow({}); });
    ASSERT_TRUE(WaitUntil([&] { return Main().isVisible(); }));
    EXPECT_TRUE(asked.get());
    EXPECT_FALSE(Main().isMinimized());

    // The student program's guard is another one: both may run side by side.
    SingleInstance client(QString::fromStdString(dir.File("run")));
    // Same folder as the two guards above but the constructor's default name, so the lock already
    // held does not stop it.
    EXPECT_TRUE(client.BecomeFirst());
}

// The wording depends on what is known of the running console. Without a place not even the
// process is named, and without a display only the process is. An equal display means the window
// came forward, a different one that it cannot be seen here. An empty string is a known absence of
// a display, unlike nullopt, and so differs from "X11 :1".
TEST(ConsolePlaceTest, TheSecondStartSaysWhereTheFirstRuns) {
    const ConsolePlace here{7, QStringLiteral("X11 :1")};
    struct Case {
        std::optional<ConsolePlace> running;
        const char* text;
    } cases[] = {
        {std::nullopt, "zavuserver 已在运行，已请它显示窗口。"},
        {ConsolePlace{42, std::nullopt}, "zavuserver 已在运行（进程 42），已请它显示窗口。"},
        {ConsolePlace{42, QStringLiteral("X11 :1")},
         "zavuserver 已在运行（进程 42，显示 X11 :1），已把它的窗口调到前面。"},
        {ConsolePlace{42, QStringLiteral("Wayland wayland-0")},
         "zavuserver 已在运行（进程 42，显示 Wayland wayland-0），它的窗口在那个显示上，"
         "不在这里（X11 :1）。"},
        {ConsolePlace{42, QString()},
         "zavuserver 已在运行（进程 42，显示 无），它的窗口在那个显示上，不在这里（X11 :1）。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlreadyRunningText(c.running, here).toStdString(), c.text);
    }
}

// The process number comes from the held lock, while the display comes from the place file and
// counts only if that file names the same process.
TEST(ConsolePlaceTest, OnlyThePlaceOfTheLockHolderCounts) {
    TempDir dir;
    const QString lockPath = QString::fromStdString(dir.File("console.lock"));
    EXPECT_EQ(RunningPlace(lockPath), std::nullopt) << "no console runs";
    QLockFile lock(lockPath);
    // A timeout of 0 tries once without waiting. The lock then records this test's own process,
    // which is why its pid is expected below.
    ASSERT_TRUE(lock.tryLock(0));
    const std::int64_t pid = QCoreApplication::applicationPid();
    // Left by an earlier console: its display says nothing about this one.
    ASSERT_TRUE(WritePlace(PlacePath(lockPath), {pid + 1, QStringLiteral("X11 :5")}));
    std::optional<ConsolePlace> place = RunningPlace(lockPath);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->pid, pid);
    EXPECT_EQ(place->display, std::nullopt);

    // The same file again, now with the holder's pid, so its display is accepted.
    ASSERT_TRUE(WritePlace(PlacePath(lockPath), {pid, QStringLiteral("X11 :0")}));
    place = RunningPlace(lockPath);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->display, QStringLiteral("X11 :0"));
    // The mask leaves out the special mode bits. What remains must be exactly 0600: neither group
    // nor others may read the place.
    EXPECT_EQ(std::filesystem::status(PlacePath(lockPath).toStdString()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// WAYLAND_DISPLAY wins when both are set, but an empty value counts as unset and DISPLAY decides.
// With neither, the display is an empty string.
TEST(ConsolePlaceTest, TheDisplayComesFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        QString display;
    } cases[] = {
        {{{"DISPLAY", ":0"}}, QStringLiteral("X11 :0")},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         QStringLiteral("Wayland wayland-0")},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, QStringLiteral("X11 :0")},
        {{}, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnPlace(platform::MapEnvironment(c.env)).display, c.display)
            << c.display.toStdString();
    }
}

#ifdef ZAVUSERVER_BINARY
// The program with a temporary home and runtime folder, offscreen; ended
// as a logout would end it.
test::ChildProcess StartServer(const TempDir& home, const std::string& display) {
    test::ChildOptions options;
    // Starts given the same home share the runtime folder and thus compete for one guard.
    // WAYLAND_DISPLAY is emptied so that DISPLAY alone names the place. The offscreen platform
    // opens no X display, so the number given need not exist.
    options.env = {"HOME=" + home.path().string(),
                   "XDG_CONFIG_HOME=" + home.File("config"),
                   "XDG_DATA_HOME=" + home.File("data"),
                   "XDG_RUNTIME_DIR=" + home.File("run"),
                   "QT_QPA_PLATFORM=offscreen",
                   "LANG=C.UTF-8",
                   "LC_ALL=C.UTF-8",
                   "DISPLAY=" + display,
                   "WAYLAND_DISPLAY="};
    options.captureStderr = false;
    options.endSignal = SIGTERM;
    return test::ChildProcess({ZAVUSERVER_BINARY}, std::move(options));
}

TEST(ServerProgramTest, StartedTwiceTheSecondSaysWhereTheFirstRunsAndEndsWithZero) {
    TempDir home;
    ::mkdir(home.File("run").c_str(), 0700);
    test::ChildProcess first = StartServer(home, ":7");
    const std::string socket =
        home.File("run") + "/" + SingleInstance::kServerName + std::string(".socket");
    // The socket shows that the first start has taken its role. Without this wait the second could
    // get there before it, and the two would swap parts.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); })) << socket;
    // Another seat or a remote desktop: the first's window is not seen here.
    test::ChildProcess second = StartServer(home, ":8");
    EXPECT_EQ(second.Wait(15000), 0);
    EXPECT_EQ(second.Stdout(), "zavuserver 已在运行（进程 " + std::to_string(first.pid()) +
                                   "，显示 X11 :7），它的窗口在那个显示上，不在这里（X11 :8）。\n");
    EXPECT_TRUE(first.Running()) << "the first keeps running";
}
#endif

}  // namespace
}  // namespace zavu::testing
