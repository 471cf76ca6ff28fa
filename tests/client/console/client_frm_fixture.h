// Shared fixture of the login-window tests: a temporary home with its XDG
// folders, a prompter that answers from a script, recorded file-manager
// calls, a replaced clock setter, mount steps that record instead of mount,
// and helpers that run the event loop until something happened.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/console/core/client_config.h"
#include "client/console/ui/client_frm.h"
#include "client/console/ui/client_prompter.h"
#include "platform/desktop_shortcut.h"
#include "platform/local_clock.h"
#include "support/temp_dir.h"
#include "tests/support/qt_wait.h"

namespace zavu::testing {

// Answers each kind of question from its own queue; an unexpected question
// fails the test and gets the "cancel" answer.
class ScriptedClientPrompter : public ClientPrompter {
  public:
    void Message(QWidget*, const QString& text) override { messages.push_back(text.toStdString()); }
    void Error(QWidget*, const QString& text) override { errors.push_back(text.toStdString()); }
    std::optional<QString> InputText(QWidget*, const QString& caption, const QString& prompt,
                                     const QString& value) override {
        // Logged before the queue is looked at, so even an unexpected question leaves its caption,
        // prompt and preset value, joined by "|", for the test to compare.
        asked.push_back(caption.toStdString() + "|" + prompt.toStdString() + "|" +
                        value.toStdString());
        if (inputs.empty()) {
            ADD_FAILURE() << "unexpected input box";
            return std::nullopt;
        }
        auto answer = inputs.front();
        inputs.pop_front();
        // Two kinds of nothing meet here: an empty queue was already reported as a failure above,
        // while a scripted nullopt is a deliberate cancel and passes quietly.
        if (!answer) return std::nullopt;
        return QString::fromStdString(*answer);
    }
    // No dialog is shown. The scripted function receives the real dialog, fills in or checks its
    // fields and returns the result code that a user's click would have produced.
    int Exec(QDialog& dialog) override {
        if (dialogs.empty()) {
            ADD_FAILURE() << "unexpected modal dialog";
            return QDialog::Rejected;
        }
        // Taken off the queue before it runs, so a dialog opened from inside the answer would get
        // the next entry. It also means that an empty queue tells a waiting test that the last
        // dialog has been reached, not that its result was handled.
        auto answer = std::move(dialogs.front());
        dialogs.pop_front();
        return answer(dialog);
    }

    std::deque<std::optional<std::string>> inputs;  // nullopt: cancel
    std::deque<std::function<int(QDialog&)>> dialogs;
    std::vector<std::string> messages, errors, asked;
};

// Disks that only count: pending edits set by the test, shutdown recorded.
class FakeDisks : public MountedDisks {
  public:
    explicit FakeDisks(std::filesystem::path own) : own_(std::move(own)) {}
    std::filesystem::path OwnDiskDir() const override { return own_; }
    std::filesystem::path ResourcesDir() const override { return own_.parent_path() / "res"; }
    bool OwnMounted() const override { return ownMounted; }
    bool ResourcesMounted() const override { return resourcesMounted; }
    // Empty text stands for success, so both flags must be true; clearing either one yields the
    // error.
    std::string MountError() const override {
        return ownMounted && resourcesMounted ? "" : "mount refused";
    }
    int PendingEdits() const override { return pending; }
    std::optional<SpaceFigures> OwnSpace() const override {
        // The getters and setters for space, unsent files and the login's end share one mutex, so
        // a test can change a value while another thread reads it. Each getter returns a copy,
        // which stays valid after the lock is gone.
        std::lock_guard lock(spaceMutex_);
        return space_;
    }
    void SetSpace(std::optional<SpaceFigures> space) {
        std::lock_guard lock(spaceMutex_);
        space_ = space;
    }
    std::vector<UnsentFile> Unsent() const override {
        std::lock_guard lock(spaceMutex_);
        return unsentFiles_;
    }
    // Feeds the live list returned by Unsent(). The similarly named field unsent is separate: it
    // holds the paths that Shutdown() hands back.
    void SetUnsent(std::vector<UnsentFile> files) {
        std::lock_guard lock(spaceMutex_);
        unsentFiles_ = std::move(files);
    }
    std::optional<LoginEnd> LoginEnded() const override {
        std::lock_guard lock(spaceMutex_);
        return ended_;
    }
    void SetEnded(LoginEnd end) {
        std::lock_guard lock(spaceMutex_);
        ended_ = end;
    }
    std::vector<std::filesystem::path> Shutdown() override {
        // Counted before the pause, so the counter shows that a shutdown has begun, not that it
        // has finished.
        ++shutdowns;
        QThread::msleep(300);  // long enough for the progress window to show
        pending = 0;
        return unsent;
    }

    bool ownMounted = true;
    bool resourcesMounted = true;
    std::atomic<int> pending = 0;
    std::atomic<int> shutdowns = 0;
    // Not guarded by the mutex, so a test has to fill it before it triggers the shutdown that
    // returns it.
    std::vector<std::filesystem::path> unsent;

  private:
    std::filesystem::path own_;
    mutable std::mutex spaceMutex_;
    std::optional<SpaceFigures> space_;    // guarded by spaceMutex_
    std::vector<UnsentFile> unsentFiles_;  // guarded by spaceMutex_
    std::optional<LoginEnd> ended_;        // guarded by spaceMutex_
};

// Base of the window tests. SetUp redirects the environment and the clock, Services() builds the
// recording services, Start() opens the window and waits for its start-up, and TearDown undoes the
// redirection. Tests change fields such as fuseUsable or tray before Start(), because the service
// lambdas read them when called.
class ClientFrmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* var :
             {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            const char* old = getenv(var);
            // The value is copied at once, because the setenv calls below may invalidate the
            // pointer from getenv. A variable that was not set is kept as nullopt, so that
            // TearDown removes it instead of leaving it empty.
            saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
        setenv("XDG_CACHE_HOME", home.File("cache").c_str(), 1);
        setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.File("run").c_str(), 1);
        // The replacement reports success with 0 but leaves the machine's clock alone. The setter
        // that was active before is kept for TearDown.
        previousClock_ = platform::SetClockSetter([this](const timespec& ts) {
            std::lock_guard lock(clockMutex);
            clockSets.push_back(ts.tv_sec);
            return 0;
        });
    }

    void TearDown() override {
        // The window goes first, while the recording clock setter and the temporary folders are
        // still in force; restoring them earlier would let a live window reach the real clock and
        // the real home.
        window.reset();
        platform::SetClockSetter(std::move(previousClock_));
        for (const auto& [var, value] : saved_) {
            if (value) {
                setenv(var.c_str(), value->c_str(), 1);
            } else {
                unsetenv(var.c_str());
            }
        }
    }

    // Has to agree with the XDG_CONFIG_HOME set in SetUp, which points at "config" below the
    // temporary home.
    std::filesystem::path ConfigFile() const { return home.path() / "config/zavudisk/setup.ini"; }
    void WriteConfig(const std::string& text) const { WriteFile(ConfigFile(), text); }

    // The services of a real start, with the machine-wide parts recorded.
    ClientFrmServices Services() {
        ClientFrmServices s;
        s.startup.configFile = ConfigFile();
        s.startup.cacheDir = home.path() / "cache/zavudisk/Cache";
        s.startup.executable = "/opt/zavudisk/bin/zavuclient";
        s.startup.installDriver = [this] {
            calls.push_back("install");
            return fuseUsable;
        };
        s.startup.startDriverService = [this] { calls.push_back("service"); };
        s.startup.createShortcut = [this](const std::string& target, const std::string& name) {
            calls.push_back("shortcut");
            // The shortcut file is really written, into the temporary home named by the replaced
            // environment. Just the function that receives an argument list is replaced by one
            // that returns 0.
            return CreateDesktopShortcut(target, name, platform::ProcessEnvironment(),
                                         [](const std::vector<std::string>&) { return 0; });
        };
        s.startup.detachStaleMounts = [this] { calls.push_back("detach"); };
        // Runs off the window's thread; the tests read what it recorded once
        // the window says it is logged in (the result's queued hand-over
        // orders the two).
        s.mount = [this](const MountRequest& request) -> std::unique_ptr<MountedDisks> {
            mounts.push_back(request);
            auto disks = std::make_unique<FakeDisks>(home.path() / "own");
            // A plain pointer to the newest disks, kept for the test; the returned unique_ptr
            // hands ownership to the caller. Each further login overwrites it, so a test that
            // needs the earlier disks must save the pointer first.
            disks_ = disks.get();
            return disks;
        };
        s.openUrl = [this](const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); };
        s.trayAvailable = [this] { return tray; };
        return s;
    }

    // Creates the window and runs its start-up sequence.
    TClientFrm& Start(ClientFrmServices services) {
        window = std::make_unique<TClientFrm>(std::move(services), prompter);
        // Connected before the window is shown, so that an exit requested during start-up is
        // counted too.
        QObject::connect(window.get(), &TClientFrm::exitRequested, [this] { ++exits; });
        window->show();
        // Start-up counts as finished once Timer1 has stopped and the window is visible. A timeout
        // marks the test as failed but still returns the window.
        EXPECT_TRUE(WaitUntil([&] { return !window->Timer1->isActive() && window->isVisible(); }));
        return *window;
    }
    TClientFrm& Start() { return Start(Services()); }

    static bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
        return test::WaitUntil(done, ms);
    }
    // Lets queued work run for a while (for "nothing happens" checks).
    static void Pump(int ms = 300) {
        // The condition is never true, so the event loop runs for the whole time given.
        WaitUntil([] { return false; }, ms);
    }
    // False means that the window was still busy at the timeout, so callers have to check the
    // result.
    bool Idle() {
        return WaitUntil([this] { return !window->Busy(); });
    }

    std::vector<std::string> ClassEntries() const {
        std::vector<std::string> entries;
        for (int i = 0; i < window->GroupBox->count(); ++i) {
            entries.push_back(window->GroupBox->itemText(i).toStdString());
        }
        return entries;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < window->NameBox->count(); ++i) {
            names.push_back(window->NameBox->itemText(i).toStdString());
        }
        return names;
    }
    void Choose(const std::string& entry) {
        const int index = window->GroupBox->findText(QString::fromStdString(entry));
        // A failed ASSERT leaves just this helper; the calling test carries on with its next line.
        ASSERT_GE(index, 0) << entry;
        window->GroupBox->setCurrentIndex(index);
        // The handler is called directly after the index is set, and Idle() then waits until the
        // work it started is over, so the names can be read on return.
        window->GroupBoxChange();
        ASSERT_TRUE(Idle());
    }
    void Fill(const std::string& name, const std::string& password) {
        window->NameBox->setEditText(QString::fromStdString(name));
        window->PasswordEdit->setText(QString::fromStdString(password));
    }

    TempDir home;
    // Declared before the window, which is built with a reference to it, so it is also destroyed
    // after the window.
    ScriptedClientPrompter prompter;
    std::unique_ptr<TClientFrm> window;
    std::vector<std::string> calls, opened;
    std::vector<MountRequest> mounts;
    FakeDisks* disks_ = nullptr;
    bool fuseUsable = true;
    bool tray = true;
    // Counts over all windows of one test: a second window started by the same test adds to the
    // number left by the first.
    int exits = 0;
    // Guards clockSets, which the clock setter may fill from a thread other than the one running
    // the test.
    std::mutex clockMutex;
    std::vector<time_t> clockSets;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    platform::ClockSetter previousClock_;
};

}  // namespace zavu::testing
