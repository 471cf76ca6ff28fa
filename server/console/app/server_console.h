// ServerConsole: the teacher's program without its windows. Starts the
// store and the request server, holds the in-memory settings and carries out
// the main window's actions on them, so the widgets only display.
//
// Thread-safety: user-interface thread only. Store calls take the store's
// FLock themselves; the request server gets settings through its link. The
// slow ones (hashing for new accounts and resets) run on one worker thread
// and report back on the user-interface thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/admin/student_cards.h"
#include "server/console/app/background_store.h"
#include "server/console/app/server_link.h"
#include "server/db/student_batch.h"
#include "server/db/timetable_check.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/server_settings.h"

namespace zavu {

// A start-up failure; what() is the reason shown to the teacher.
class StartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ConsoleOptions {
    std::string dbPath;           // empty: TZavuDiskDb::DefaultDbPath()
    std::optional<int> port;      // empty: the Config table's Port
    ZavuDiskDbOptions dbOptions;  // tests choose a cheap password hash
    std::string autoRunName = "zavuDiskServer";
};

// What one bulk add did: the names stored, the lines refused (kept for the
// teacher to correct), how many names the class already held or were typed
// twice, and a store failure ("" when none).
struct AddUsersOutcome {
    std::vector<std::string> added;
    std::vector<RefusedLine> refused;
    std::size_t repeats = 0;
    std::string error;
};

// What the add-students dialog says after a batch with refused lines.
std::string RefusedText(const AddUsersOutcome& outcome);

// The Config settings as the settings dialog shows them (the port as text).
struct ServerConfig {
    std::string initialPassword;
    std::string port;
    std::string tipPictureUrl;
};

// Tells the windows, on the user-interface thread, that an admin command
// (another process) changed the store; the console has taken the change in
// by then, so the windows only read again what they show.
class StoreChangeSignal : public QObject {
    Q_OBJECT
  signals:
    void changed();
};

class ServerConsole {
  public:
    enum class AddGroupResult { kAdded, kEmpty, kExists };

    explicit ServerConsole(ConsoleOptions options = {},
                           std::unique_ptr<RequestServerLink> server = MakeRequestServerLink());
    ~ServerConsole();
    ServerConsole(const ServerConsole&) = delete;
    ServerConsole& operator=(const ServerConsole&) = delete;

    // Opens (or on the first start creates) the store, starts the request
    // server on the stored port and loads the settings. Throws StartError
    // naming the database; nothing after that failure runs. A port that
    // cannot be listened on is no reason to stop: the window then lets the
    // teacher choose another one for the next start (ListenError()).
    void Start();
    // Stops the request server ("退出").
    void Stop();
    // changed() follows each change another process made to the store,
    // within about a second (the store's watcher runs from Start).
    StoreChangeSignal& Changes() { return *changes_; }

    TZavuDiskDb& Db() { return *db_; }
    bool Started() const { return db_ != nullptr; }
    int Port() const;
    const std::string& DbPath() const { return dbPath_; }
    // Why the request server does not listen, naming the port; "" when it does.
    const std::string& ListenError() const { return listenError_; }
    // This machine's IPv4 addresses that students can reach (no loopback).
    static std::vector<std::string> Addresses();
    // The line the window shows: where students find this server, or why
    // it does not listen.
    std::string AddressText() const;

    // ---- settings ----
    const ServerSettings& Settings() const { return settings_; }
    void SetRootPath(const std::string& path);
    void SetPublicPath(const std::string& path);
    // The "显示学生列表" box; stored at once, like the two below.
    void SetStudentList(bool on);
    // The "开机自启动" box: writes or deletes the autostart entry when the
    // state differs from AutoRun. Throws std::runtime_error when the entry
    // cannot be changed (AutoRun then keeps its value).
    void SetAutoRun(bool on);
    // "保存": also the two folders, which count only from here.
    void Save();
    // The set folders that do not exist now (e.g. a disk not mounted), as
    // messages for the teacher; empty when all is well.
    std::vector<std::string> MissingFolders() const;

    // ---- time table ----
    bool TimeTableEmpty();
    // The "暂停课程表设置" box: at once, and stored for the next start.
    void SetPaused(bool paused);
    // An empty time table admits every class, until this program ends or
    // the pause box is used; nothing is stored, so rows added later count
    // at the next start.
    void PauseEmptyTimeTable();
    bool Paused() const;
    // The current class after a refresh, "" when none.
    std::string CurrentGroupName();
    // In words, which classes may log in now for that current class text.
    std::string CurrentClassText(const std::string& current) const;
    std::vector<TimeTableRow> TimeTableRows();
    // Checks the row as `timetable add` does and stores it unless refused;
    // the check tells why it was refused or which rows it overlaps.
    TimeTableRowCheck AddTimeTable(int week, const std::string& begin, const std::string& end,
                                   const std::string& group);
    void DeleteTimeTable(std::int64_t id);
    void DeleteTimeTableAll();
    // A weekday (1 Monday .. 7 Sunday) that stands for today until the end of the run.
    void SetCurrWeekTemp(int week);
    // The address of the tip picture, empty when none is set.
    std::string TipPictureUrl();

    // ---- Config settings ----
    ServerConfig Config();
    // Checks every value first and throws std::invalid_argument naming the
    // first bad one, storing nothing. Returns a notice for the teacher ("" when
    // none): a new port takes effect at the next start.
    std::string SaveConfig(const ServerConfig& config);

    // ---- classes and students ----
    std::vector<std::string> Groups();
    // Empty text or a class equal to an existing one ignoring letter case
    // adds nothing. Throws InvalidNameError for a name that NameProblem
    // refuses as a class name.
    AddGroupResult AddGroup(const std::string& name);
    void DeleteGroup(const std::string& name);
    std::vector<UserRow> Users(const std::string& group);
    std::size_t StudentCount(const std::string& group);
    // What "－" asks before it deletes the class: how many students it holds.
    std::string DeleteGroupQuestion(const std::string& group);
    // One name per line: every valid name is stored, refused lines come back
    // with their reason. The hashing runs off the window's thread; `done`
    // runs on it afterwards unless `context` is gone.
    void AddUsersAsync(QObject* context, const std::string& lines, const std::string& group,
                       std::function<void(AddUsersOutcome)> done);
    // The same, waiting for the result (tools and tests).
    AddUsersOutcome AddUsers(const std::string& lines, const std::string& group);
    void DeleteUser(const std::string& name, const std::string& group);
    // Resets every named student of the class, off the window's thread
    // like AddUsersAsync; `done` gets "" or the reasons, one a line, of
    // those that failed (e.g. the account no longer exists); the others
    // are reset all the same.
    void ResetPasswordAsync(QObject* context, const std::string& group,
                            std::vector<std::string> names, std::function<void(std::string)> done);
    // Login cards of the class as `student cards` makes them, for this
    // server's first address and the port it listens on.
    CardResult MakeCards(const std::string& group, std::vector<std::string> names, bool all,
                         const std::string& pdf);
    // Store work is still running (the window waits before the next).
    bool Busy() const { return background_.Busy(); }
    void WaitForIdle() { background_.WaitForIdle(); }

  private:
    // Writes the switches of the window into the Setting row, leaving the
    // stored folders alone.
    void StoreSwitches();
    // What another process changed: the list switches and the code page
    // (the folders stay as the window has them); then changed().
    void TakeInStoreChange();

    // Constant after construction.
    const ConsoleOptions options_;
    const std::string dbPath_;

    std::unique_ptr<RequestServerLink> server_;
    // Before db_: the store's watcher posts to it until the destructor
    // removes the listener.
    std::unique_ptr<StoreChangeSignal> changes_ = std::make_unique<StoreChangeSignal>();
    std::unique_ptr<TZavuDiskDb> db_;
    std::uint64_t storeListener_ = 0;
    ServerSettings settings_;
    std::string listenError_;
    // Last member: destroyed first, so running jobs end before the store.
    BackgroundStore background_;
};

}  // namespace zavu
