/*
 * Runs the student window from start to exit. The anonymous namespace gathers the platform calls
 * into one record of callables, so the window reaches cache, driver, shortcut and mount only
 * through it. RunClientWindow sets up Qt, lets the single-instance guard decide whether this run
 * may go on, then builds the window and wires the ways of ending to it. Control then stays in the
 * event loop until a quit.
 */
#include "client/console/ui/client_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSessionManager>
#include <cstdio>
#include <memory>

#include "client/console/app/termination_signals.h"
#include "client/console/core/cache_folder.h"
#include "client/console/core/mount_session.h"
#include "client/console/core/session_mount.h"
#include "client/console/core/sys_driver.h"
#include "client/console/ui/client_frm.h"
#include "client/console/ui/client_prompter.h"
#include "client/console/ui/client_style.h"
#include "client/mount/mount_point.h"
#include "platform/desktop_shortcut.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/xdg_dirs.h"
#include "translations/translator.h"

namespace zavu {

namespace {

// The environment is read once, so the config path, both cache folders and the mount step all work
// from the same snapshot. The callables own copies of what they use and can outlive this call.
ClientFrmServices SystemServices() {
    const auto env = platform::ProcessEnvironment();
    ClientFrmServices services;
    StartupServices& s = services.startup;
    s.configFile = ClientConfigPath(env);
    s.cacheDir = CacheDir(env);
    // A failed take throws only when the cache folder does not exist. If it is there, the error
    // text is dropped and the list goes back as it stands.
    s.takeCache = [cacheDir = s.cacheDir, unsentDir = UnsentDir(env)] {
        std::vector<std::filesystem::path> rescued;
        std::string error;
        // Taken only for the rescue; another run holding it keeps it.
        if (!CacheFolder::Take(cacheDir, unsentDir, rescued, error) &&
            !std::filesystem::is_directory(cacheDir)) {
            throw std::runtime_error(error);
        }
        return rescued;
    };
    s.executable = platform::ExecutablePath().string();
    s.installDriver = [] { return InstallDriverFirstStart(); };
    // Held by shared_ptr, so copies of the callable all work on one driver object.
    s.startDriverService = [driver = std::make_shared<TSysDriver>("fuse")] {
        StartDriverService(*driver);
    };
    s.createShortcut = [](const std::string& target, const std::string& name) {
        return CreateDesktopShortcut(target, name);
    };
    s.detachStaleMounts = [] { DetachDeadMounts(); };
    services.mount = SessionMountStep(env);
    services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}

}  // namespace

}  // namespace zavu

int RunClientWindow(int argc, char** argv) {
    using namespace zavu;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zavuclient"));
    QApplication::setDesktopFileName(QStringLiteral("zavuclient"));
    // Hiding to the tray closes no window; only "退出" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(ClientFont());
    QApplication::setWindowIcon(ClientIcon());
    InstallZavuTranslator(app);

    // Comes before the window exists, so a second start creates no window: it exits with 0 once
    // the first instance has answered, with 1 if that one stays silent.
    SingleInstance guard;
    if (!guard.BecomeFirst()) {
        if (guard.AskFirstToShow(OwnActivationToken())) return 0;
        std::fprintf(stderr, "zavuclient: another instance holds %s but does not answer\n",
                     qPrintable(guard.LockPath()));
        return 1;
    }

    // Declared before the window, which gets a reference to it, and so destroyed after it.
    QtClientPrompter prompter;
    TClientFrm window(SystemServices(), prompter);
    QObject::connect(&guard, &SingleInstance::showRequested, &window,
                     [&window](const QByteArray& token) {
                         // Lets the desktop allow the focus change (Wayland).
                         if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token);
                         window.ShowAndActivate();
                     });
    // Queued, so the quit runs from the event loop after the code that emitted the signal has
    // returned.
    QObject::connect(&window, &TClientFrm::exitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Ending the desktop session does what "退出" does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.EndOfSession(); });
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &window,
                     [&window] { window.EndOfSession(); });
    // Covers the quits that come by neither signal above. One run can pass through several of
    // these connections, so EndOfSession must bear being called again.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.EndOfSession(); });
    window.show();
    return app.exec();
}
