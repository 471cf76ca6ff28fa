// TZavuDiskDb: the class-room store. Students and their password hashes,
// classes, the one row of server settings, the Config key/value settings and
// the weekly time table that decides which class may log in now.
//
// The SQL layer is an inside detail: callers get values back from every
// operation and never see the cursor or the lock.
//
// Changes another connection commits (an admin command in another process)
// reach a running server through one mechanism: TakeInChanges, run by the
// watcher thread about twice a second, notices them by SQLite's
// data_version, reloads every cached value (the Config values, the current
// class and the pause) and then tells the listeners (the request server, the
// console), which reload what they keep of their own.
//
// Thread-safety: every operation takes the re-entrant FLock for its work and
// hands back copies. Argon2id work (Login, ChangePSW, AddUser, ResetPassword) runs outside
// FLock, at most MaxConcurrentHashes() at once, so a burst of logins neither
// blocks the store nor needs more memory than cores x hash memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "server/db/clock.h"
#include "server/db/password_hash.h"
#include "server/db/password_rule.h"
#include "server/db/simple_db.h"

namespace zavu {

struct LoginResult {
    // Why a LOGIN failed, for the teacher's login log (never for the peer).
    enum class Failure { kNone, kWrongPassword, kUnknownStudent, kNotScheduled };
    bool ok = false;
    Failure failure = Failure::kNone;
    std::string userName, dataHost, dataPort;
};

// One row of Users as the console lists it (no password).
struct UserRow {
    std::int64_t Id = 0;
    std::string UserId, UserName, GroupName;
    bool hasInitialPassword = false;
    bool mustChange = false;  // marked to choose a new password at the next login
};

// One student of a login card run. A student who gets a password keeps
// it only as the hash; `password` lives as long as the card is drawn.
struct CardAccount {
    std::int64_t id = 0;
    std::string userId, userName;
    std::string password;                 // fresh digits; empty: the student chose one
    std::string hash;                     // of `password`, for GiveCardPasswords
    std::optional<std::string> previous;  // the stored PassWord it replaces
};

struct CardPlan {
    std::vector<CardAccount> accounts;
    std::vector<std::string> unknown;  // names asked for that the class lacks
};

// One row of TimeTable, every column as text except the keys.
struct TimeTableRow {
    std::int64_t Id = 0;
    std::int64_t Week = 0;
    std::string BeginTime, EndTime, GroupName, ServerIP, ServerPort;
};

// The result of the last current-class refresh.
struct CurrGroup {
    std::string GroupName, DataHost, DataPort;
};

// What the time table says of one class now.
struct ClassSchedule {
    enum class State { kOpen, kClosed, kUnknown };
    State state = State::kUnknown;
    // kClosed only: the next start of one of its periods within 7 days,
    // "YYYY-MM-DD HH:MM" local time; empty when there is none.
    std::string nextStart;
};

// The one row of Setting; the defaults are what a store without the row
// means: the class list on, the student list off (as the console starts).
struct SettingRow {
    std::string RootPath, PublicPath;
    int GroupList = 0;  // the student-list switch: 1 lets ULIST answer
    int UserList = 1;   // the class-list switch: 1 lets GLIST answer
    int AutoRun = 0;
};

struct ZavuDiskDbOptions {
    std::shared_ptr<const Clock> clock;  // SystemClock() when empty
    PasswordCost passwordCost = PasswordCost::Production();
    unsigned maxConcurrentHashes = 0;  // 0: std::thread::hardware_concurrency()
};

class TZavuDiskDb : protected TSimpleDb {
  public:
    static constexpr const char* kDefaultInitialPassword = "750284";
    static constexpr int kDefaultCodePage = 936;
    static constexpr int kDefaultPort = 18783;
    static constexpr int kDefaultCommandTimeOut = 30;  // seconds
    static constexpr std::uint32_t kRefreshIntervalMs = 60000;

    // Opens an existing database file. Throws DbError for a missing file, a
    // file that is not SQLite, or one that lacks Users, Groups, Setting or
    // TimeTable. Creates the Config table (with defaults) when missing and
    // possible; without it the defaults apply.
    explicit TZavuDiskDb(std::string DbFileName, ZavuDiskDbOptions options = {});
    ~TZavuDiskDb() override;

    // First start: makes a new database file (and its folder) holding Users,
    // Groups, Setting, TimeTable and Config. Throws if the file exists.
    static void CreateDatabase(const std::string& DbFileName);
    // $XDG_DATA_HOME/zavudisk/zavuDisk.db, default ~/.local/share/zavudisk/.
    static std::string DefaultDbPath();
    // Creates the file when it does not exist, then opens it.
    static std::unique_ptr<TZavuDiskDb> OpenOrCreate(const std::string& DbFileName,
                                                     ZavuDiskDbOptions options = {});

    using TSimpleDb::Filename;
    unsigned MaxConcurrentHashes() const { return FMaxHashes; }

    // ---- accounts ----

    // The LOGIN check: the class admitted now, exactly one account of that
    // class and login id whose password matches. The hash is checked without
    // FLock (so call it without holding Lock()); a legacy plain-text password
    // is replaced by its hash. SQL failures and unreadable time-table rows
    // throw DbError.
    LoginResult Login(const std::string& group, const std::string& userId,
                      const std::string& password);
    // Stores a hash of aNewPSW for (class, login id). Always true.
    bool ChangePSW(const std::string& aGroup, const std::string& aUserId,
                   const std::string& aNewPSW);
    // Stores a hash of newPassword when oldPassword is the password of
    // exactly one account of (class, login id), whatever the time table
    // says; false (nothing stored) otherwise, also when the password was
    // changed meanwhile. Call without holding Lock().
    bool ChangePassword(const std::string& group, const std::string& userId,
                        const std::string& oldPassword, const std::string& newPassword);
    // A text that changes whenever the stored password of (class, login id)
    // is set (a reset to the same initial password included); empty when
    // there is no such account. Not the password nor its hash.
    std::string PasswordStamp(const std::string& group, const std::string& userId);
    // Sets (class, student name) back to InitialPassword(); false when no
    // such account exists.
    bool ResetPassword(const std::string& aGroup, const std::string& aName);
    // Clears aList, then every class name in table order.
    void GroupListAdmin(std::vector<std::string>& aList);
    // Appends the student names of aGroup in table order.
    void UserList(const std::string& aGroup, std::vector<std::string>& aList);
    // Adds a batch of students with InitialPassword() and makes their folders
    // RootPath/aGroup/name (skipped when RootPath is empty; a folder that
    // cannot be made is ignored). Empty lines, names already in the class and
    // repeats within the batch are dropped; NameList ends holding the names
    // added. Throws InvalidNameError, storing nothing, when the class or a
    // name cannot be a folder.
    void AddUser(std::vector<std::string>& NameList, const std::string& aGroup,
                 const std::string& RootPath);
    // Digits of a card password.
    static constexpr std::size_t kCardPasswordDigits = 6;
    // The accounts of a login card run: the students `names` (in that
    // order, each once) or, when empty, the whole class in table order.
    // Fresh passwords, hashed here without FLock, go to the students named,
    // to all with `all`, and otherwise to those whose password the system
    // gave (the initial one, or an earlier card's that was never changed).
    // Stores nothing.
    CardPlan PlanCards(const std::string& group, const std::vector<std::string>& names, bool all);
    // Stores the plan's passwords, each marked to be changed at the next
    // login, in one transaction. False, storing nothing, when one of these
    // passwords changed since PlanCards.
    bool GiveCardPasswords(const CardPlan& plan);
    // Adds the class unless present. Throws InvalidNameError for a name
    // that cannot be a folder.
    void AddGroup(const std::string& aName);
    // Removes the class; its students and folders stay.
    void DeleteGroup(const std::string& aName);
    // Removes the account; its folder stays.
    void DeleteUser(const std::string& aName, const std::string& aGroup);
    // Accounts of one class in table order.
    std::vector<UserRow> Users(const std::string& aGroup);

    // ---- the Setting row ----

    // Reads the first row; with an empty table the outputs keep their values.
    void GetSetting(std::string& RootPath, std::string& PublicPath, int& GroupList, int& UserList,
                    int& AutoRun);
    // Updates every row, or inserts the first one.
    void SetSetting(const std::string& RootPath, const std::string& PublicPath, int GroupList,
                    int UserList, int AutoRun);
    // The first row, or SettingRow's defaults when there is none; a change
    // of one value keeps the others as they are or would be.
    SettingRow StoredSetting();
    void SetSetting(const SettingRow& row);

    // ---- Config values (defaults when absent) ----
    // Read from memory (loaded at open), so reading one never disturbs
    // Query(); the setters write through to the table.

    std::string InitialPassword();
    std::string TipPictureUrl();
    int CodePage();  // throws DbError when the stored text is not a number
    int Port();
    // Seconds a connection has to send its whole command line.
    int CommandTimeOut();
    void SetInitialPassword(const std::string& value);
    void SetTipPictureUrl(const std::string& value);
    void SetCodePage(int value);
    void SetPort(int value);
    void SetCommandTimeOut(int seconds);
    // Where collected work goes; empty (the default): "collected" beside
    // the student root.
    std::string CollectPath();
    void SetCollectPath(const std::string& value);

    // The seed's CHGPSW (no old password): kSeedChangeAlways for the whole
    // login, kSeedChangeNever, or N > 0: within N minutes after the LOGIN.
    // Stored as "on", "off" or N; other text throws DbError.
    static constexpr int kSeedChangeAlways = -1;
    static constexpr int kSeedChangeNever = 0;
    int SeedPasswordChange();
    void SetSeedPasswordChange(int minutes);
    // Minutes without any command after which a login ends; 0: never.
    int LoginIdleMinutes();
    void SetLoginIdleMinutes(int minutes);
    // Saved logins come back only after an outage shorter than this; 0:
    // never.
    static constexpr int kDefaultRestoreLoginsMinutes = 5;
    int RestoreLoginsMinutes();
    void SetRestoreLoginsMinutes(int minutes);
    // Whether GETSYSLOG answers every address, not only this machine's.
    bool SysLogToAll();
    void SetSysLogToAll(bool value);
    // When a running server last said it was alive (the clock's
    // UnixTime); nullopt when none ever did or the text is not a number.
    std::optional<std::int64_t> LastAlive();
    void SetLastAlive(std::int64_t unixTime);

    // ---- password rules (zavu_disk_passwords.cc) ----
    // Config MinPasswordLength: characters a password set from now on must
    // have (default kDefaultMinPasswordLength, 1 to kMaxMinPasswordLength).
    int MinPasswordLength();
    void SetMinPasswordLength(int length);
    // CheckNewPassword and CheckInitialPassword with this store's length
    // and initial password.
    std::optional<PasswordProblem> NewPasswordProblem(const std::string& password);
    std::optional<PasswordProblem> InitialPasswordProblem(const std::string& password);

    // ---- quotas and kept versions (zavu_disk_safety.cc) ----
    // Read from the table at every call, not from memory, so that a value
    // another process stored applies to the next upload. Bytes; nullopt:
    // none. A student's own quota comes before the class's.
    std::optional<std::int64_t> QuotaOf(const std::string& group, const std::string& userId);
    std::optional<std::int64_t> ClassQuota(const std::string& group);
    std::optional<std::int64_t> StudentQuota(const std::string& group, const std::string& userId);
    // nullopt removes the quota. The table is made when missing.
    void SetClassQuota(const std::string& group, std::optional<std::int64_t> bytes);
    void SetStudentQuota(const std::string& group, const std::string& userId,
                         std::optional<std::int64_t> bytes);
    struct SafetySettings {
        std::string versionsPath;  // empty: "versions" beside the student root
        int keepDays = 14;         // versions older than this go
        // Bytes of versions per student; nullopt: the student's quota, or
        // kDefaultKeepBudget without one.
        std::optional<std::int64_t> keepBudget;
        bool keepThinning = true;  // fewer versions of a file as they age
        int freeSpacePercent = 2;  // below this much free, uploads are refused
    };
    static constexpr std::int64_t kDefaultKeepBudget = 100LL << 20;
    // Config VersionsPath, KeepDays, KeepBudget, KeepThinning, FreeSpacePercent, read
    // from the table; a value that is not a number keeps its default.
    SafetySettings Safety();
    void SetSafetyValue(const std::string& key, const std::string& value);

    // ---- logins of the request server ----

    // A student's login from one address, kept so that a restart of the
    // server (a rebooted teacher machine) does not turn the uploads the
    // clients still hold into refused ones. `time`: seconds since 1970.
    struct SavedLogin {
        std::string ip, group, userId, rootPath;
        std::int64_t time = 0;
    };
    // Replaces the address's saved login.
    void SaveLogin(const SavedLogin& login);
    // The saved logins made at `since` or later.
    std::vector<SavedLogin> SavedLogins(std::int64_t since);
    // The address's saved login, if any.
    std::optional<SavedLogin> SavedLoginOf(const std::string& ip);
    // Removes the address's saved login; false when there was none.
    bool DeleteSavedLogin(const std::string& ip);
    // Removes this very login (address, class, id and time), not a newer one.
    void DeleteSavedLogin(const SavedLogin& login);
    void DeleteSavedLogins();

    // ---- roster and login log (zavu_disk_roster.cc) ----

    // A saved login with the last time its address sent a command.
    struct LoginRow {
        SavedLogin login;
        std::int64_t lastSeen = 0;  // seconds since 1970; the login time at first
    };
    std::vector<LoginRow> LoginRows();
    // Notes a command of the address's login made at loginTime (a newer
    // login of the address is left alone).
    void NoteActivity(const std::string& ip, std::int64_t loginTime, std::int64_t when);

    // One LOGIN as the teacher's log keeps it; never the password.
    struct LoginLogRow {
        std::int64_t time = 0;  // seconds since 1970
        std::string ip, group, userId, result;
    };
    static constexpr std::int64_t kLoginLogDays = 30;
    // Appends the row and drops rows older than kLoginLogDays.
    void AddLoginLog(const LoginLogRow& row);
    // Rows at `since` or later (of `group` unless empty), oldest first.
    std::vector<LoginLogRow> LoginLog(std::int64_t since, const std::string& group = {});

    // Config ForceFirstChange: a student with the initial password chooses
    // a new one before working (default off).
    bool ForceFirstChange();
    void SetForceFirstChange(bool on);
    // The classes the time table admits now, in table order: none between
    // lessons, several while it is paused or when a row names several.
    std::vector<std::string> ClassesNow();
    // The account (class, login id) is marked to choose a new password
    // (a card's), or ForceFirstChange is on and it still has the initial
    // password.
    bool MustChangePassword(const std::string& group, const std::string& userId);

    // ---- time table and current class ----

    // Brings CurrGroupName/CurrDataHost/CurrDataPort up to date: at once on
    // the first call and after SetCurrWeekTemp, then at most once a minute.
    // A row whose times cannot be read throws DbError.
    void EnsureCurrGroup();
    // EnsureCurrGroup and a copy of its result, under FLock.
    CurrGroup CurrentGroup();
    // open: admitted now (as by Login); closed, with the next start of a
    // period that admits it; unknown: no such class.
    ClassSchedule Schedule(const std::string& group);
    // Now, and `seconds` before now, in the week of the time table.
    LessonMark MarkNow();
    LessonMark MarkBefore(std::int64_t seconds);
    // Whether a period whose class text does not admit `group` began after
    // `since` (a week or more ago: whether any such period exists). False
    // while the time table is paused. Throws DbError as EnsureCurrGroup.
    bool OtherClassBegan(const std::string& group, const LessonMark& since);
    const Clock& GetClock() const { return *FClock; }
    // Throws std::invalid_argument when a time is not H:MM or H:MM:SS.
    void AddTimeTable(int Week, const std::string& BeginTime, const std::string& EndTime,
                      const std::string& GroupName);
    void DeleteTimeTable(std::int64_t aID);
    void DeleteTimeTableAll();
    std::vector<TimeTableRow> TimeTableRows();

    void SetCurrWeekTemp(int Value);
    int CurrWeekTemp() const;
    // The pause of this run only (a start with --pause-timetable, an empty
    // time table at start); nothing is stored.
    void SetStopTimeTable(bool Value);
    // Whether the time table is paused now (every class admitted): this
    // run's pause or the stored one.
    bool StopTimeTable() const;
    // Config PauseTimeTable: the teacher's pause ("timetable pause", the
    // console's box), kept over restarts.
    static constexpr const char* kPauseKey = "PauseTimeTable";
    bool StoredPause() const;
    void SetStoredPause(bool on);

    // ---- changes another connection made (zavu_disk_changes.cc) ----

    using ChangeListener = std::function<void()>;
    // The listener runs on the thread that calls TakeInChanges, after the
    // store has reloaded, without FLock; it may call the store but must not
    // add or remove listeners. Returns the id RemoveChangeListener takes.
    std::uint64_t AddChangeListener(ChangeListener listener);
    // Waits for a call of the listener under way. Not from a listener.
    void RemoveChangeListener(std::uint64_t id);
    // When another connection committed since the last look: reloads the
    // cached values, makes the next use of the time table re-read it and
    // calls the listeners; true then. Throws DbError when the store cannot
    // be read now (the change is then taken in at the next call).
    bool TakeInChanges();
    // Runs TakeInChanges every `interval` on a thread of its own until
    // StopWatching or the destructor; failures wait for the next round.
    static constexpr std::chrono::milliseconds kWatchInterval{500};
    void WatchChanges(std::chrono::milliseconds interval = kWatchInterval);
    void StopWatching();

  private:
    // The LOGIN check on FLock (caller holds it); on true Query() is left on
    // the matching Users row.
    bool CheckLogin(const std::string& aGroup, const std::string& aUserId,
                    const std::string& aPassword);
    // For the current row of a Users select: whether the account still has
    // the password it was given from InitialPassword. Runs no statement.
    bool IsInitialPassword(const SqlQuery& row);
    // For the current row of a Users select: marked to choose a new
    // password at the next login.
    static bool IsMarkedToChange(const SqlQuery& row);
    // The password hash column, and the initial-password flag and the
    // must-change mark (nullopt: left as it is) where the table has those
    // columns, appended to a statement's columns.
    void AddPasswordColumns(const std::string& hash, bool initial, std::optional<bool> mustChange,
                            std::vector<std::string>& names, std::vector<SqlValue>& values) const;
    // Argon2id hashes of `passwords`, on as many threads as the hash gate
    // has slots; throws the first failure.
    std::vector<std::string> HashAllGated(const std::vector<std::string>& passwords);
    struct LoginMatch {
        std::int64_t id = 0;
        std::string userName, dataHost, dataPort;
    };
    struct Account {
        std::int64_t id = 0;
        std::string userName;
        std::optional<std::string> password;  // NULL never matches
    };
    // A period's start in the week, with its class text.
    struct PeriodStart {
        int weekMs = 0;
        std::string groupName;
    };

    // The accounts of (class, login id); FLock held.
    std::vector<Account> Accounts(const std::string& group, const std::string& userId);
    // The one account whose password matches, checked without FLock;
    // nullptr for none or several.
    const Account* OnlyMatch(const std::vector<Account>& accounts, const std::string& password);
    static bool Admits(const std::string& classText, const std::string& group);
    int WeekdayNow(const LocalTime& local) const;

    void CheckSchema();
    // Reads the Config table into FConfig (empty without the table); FLock held.
    void LoadConfig();
    // The LoginLog table and Logins.LastSeen, when missing and possible.
    void AddRosterTables();
    // The current row of a Logins select.
    static SavedLogin SavedLoginAt(const SqlQuery& q);
    std::optional<LoginMatch> Authenticate(const std::string& group, const std::string& userId,
                                           const std::string& password,
                                           LoginResult::Failure* why = nullptr);
    bool Admits(const std::string& group) const;
    // Argon2id work, gated by FHashGate.
    std::string HashGated(const std::string& password);
    bool VerifyGated(const std::string& stored, const std::string& password);
    std::optional<std::string> ConfigValue(const std::string& key);
    void SetConfigValue(const std::string& key, const std::string& value);
    int ConfigInt(const std::string& key, int fallback);

    // Constant after construction.
    const std::shared_ptr<const Clock> FClock;
    const PasswordCost FPasswordCost;
    const unsigned FMaxHashes;
    bool FHasInitialColumn = false;     // Users.InitialPSW present
    bool FHasMustChangeColumn = false;  // Users.MustChange present

    // Bounds concurrent Argon2id computations. Lock order: a slot is never
    // held while waiting for FLock (FLock may be held while waiting for one).
    std::counting_semaphore<> FHashGate;

    mutable std::recursive_mutex FLock;
    // Guarded by FLock (as are the inherited connection and query).
    std::map<std::string, std::string> FConfig;  // the Config table's rows
    std::uint32_t FCurrTick = 0;
    bool FNeedRefresh = true;  // first call and a new temporary weekday
    int FCurrWeekTemp = -1;
    bool FStopTimeTable = false;
    std::string FCurrGroupName;
    std::string FCurrDataHost;
    std::string FCurrDataPort;
    std::vector<PeriodStart> FPeriodStarts;  // every row, as of the last refresh
    std::int64_t FDataVersion = 0;           // as TakeInChanges last took it in

    // The listeners; FListenerLock is held while they run, never with FLock
    // waited for inside it by this class.
    std::mutex FListenerLock;
    std::map<std::uint64_t, ChangeListener> FListeners;
    std::uint64_t FNextListener = 1;
    std::jthread FWatcher;  // owned by the thread that starts and stops it
};

}  // namespace zavu
