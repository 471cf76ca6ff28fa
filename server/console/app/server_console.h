// TServerConsole: the teacher's program without its windows. Starts the
// store and the request server, holds the in-memory settings and carries out
// the main window's actions on them, so the widgets only display.
//
// Thread-safety: user-interface thread only. Store calls take the store's
// FLock themselves; the request server gets settings through its link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/console/app/server_link.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/server_settings.h"

namespace zavu {

// A start-up failure; what() is the reason shown to the teacher.
class TStartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TConsoleOptions {
    std::string dbPath;            // empty: TZavuDiskDb::DefaultDbPath()
    std::optional<int> port;       // empty: the Config table's Port
    TZavuDiskDbOptions dbOptions;  // tests choose a cheap password hash
    std::string autoRunName = "zavuDiskServer";
};

class TServerConsole {
  public:
    enum class AddGroupResult { kAdded, kEmpty, kExists };

    explicit TServerConsole(TConsoleOptions options = {},
                            std::unique_ptr<TRequestServerLink> server = MakeRequestServerLink());
    ~TServerConsole();
    TServerConsole(const TServerConsole&) = delete;
    TServerConsole& operator=(const TServerConsole&) = delete;

    // Opens (or on the first start creates) the store, starts the request
    // server on the stored port and loads the settings. Throws TStartError
    // naming the database or the port; nothing after the failure runs.
    void Start();
    // Stops the request server ("退出").
    void Stop();

    TZavuDiskDb& Db() { return *FDb; }
    bool Started() const { return FDb != nullptr; }
    int Port() const;
    const std::string& DbPath() const { return FDbPath; }

    // ---- settings ----
    const TServerSettings& Settings() const { return FSettings; }
    void SetRootPath(const std::string& path);
    void SetPublicPath(const std::string& path);
    void SetStudentList(bool on);
    // The "开机自启动" box: writes or deletes the autostart entry when the
    // state differs from AutoRun. Throws std::runtime_error when the entry
    // cannot be changed (AutoRun then keeps its value).
    void SetAutoRun(bool on);
    // "保存".
    void Save();
    // The set folders that do not exist now (e.g. a disk not mounted), as
    // messages for the teacher; empty when all is well.
    std::vector<std::string> MissingFolders() const;

    // ---- time table ----
    bool TimeTableEmpty();
    void SetPaused(bool paused);
    bool Paused() const;
    // The current class after a refresh, "" when none.
    std::string CurrentGroupName();
    std::vector<TTimeTableRow> TimeTableRows();
    // Throws std::invalid_argument when a time is not H:MM or H:MM:SS.
    void AddTimeTable(int week, const std::string& begin, const std::string& end,
                      const std::string& group);
    void DeleteTimeTable(std::int64_t id);
    void DeleteTimeTableAll();
    // A weekday (1 Monday .. 7 Sunday) that stands for today until the end of the run.
    void SetCurrWeekTemp(int week);
    // The address of the tip picture, empty when none is set.
    std::string TipPictureUrl();

    // ---- classes and students ----
    std::vector<std::string> Groups();
    // Empty text or a class equal to an existing one ignoring letter case
    // adds nothing. Throws TInvalidNameError for a name that is no folder.
    AddGroupResult AddGroup(const std::string& name);
    void DeleteGroup(const std::string& name);
    std::vector<TUserRow> Users(const std::string& group);
    // One name per line; returns the names actually added.
    std::vector<std::string> AddUsers(const std::string& lines, const std::string& group);
    void DeleteUser(const std::string& name, const std::string& group);
    // Throws std::runtime_error when the account no longer exists.
    void ResetPassword(const std::string& group, const std::string& name);

  private:
    // Constant after construction.
    const TConsoleOptions FOptions;
    const std::string FDbPath;

    std::unique_ptr<TRequestServerLink> FServer;
    std::unique_ptr<TZavuDiskDb> FDb;
    TServerSettings FSettings;
};

}  // namespace zavu
