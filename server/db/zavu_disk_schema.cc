// Opening checks, first-start creation and the default location of the
// class-room database.
#include <filesystem>
#include <thread>

#include "platform/environment.h"
#include "platform/xdg_dirs.h"
#include "server/db/zavu_disk_db.h"

namespace zavu {

namespace {

// Existing installations carry this exact TimeTable definition.
constexpr const char* kLoginsSql =
    "CREATE TABLE [Logins] ([IP] TEXT PRIMARY KEY, [GroupName] TEXT, [UserId] TEXT, "
    "[RootPath] TEXT, [LoginTime] INTEGER)";
// Unlike the other table texts this one ends with its own semicolon, so CreateDatabase() adds none
// after it.
constexpr const char* kTimeTableSql =
    "CREATE TABLE [TimeTable]\n"
    "(\n"
    "[Id] INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "[Week] INTEGER,\n"
    "[BeginTime] DATETIME,\n"
    "[EndTime] DATETIME,\n"
    "[GroupName] VARCHAR(36),\n"
    "[ServerIP] VARCHAR(36),\n"
    "[ServerPort] INTEGER\n"
    ");";

constexpr const char* kUsersSql =
    "CREATE TABLE [Users] ([Id] INTEGER PRIMARY KEY AUTOINCREMENT, [UserId] VARCHAR(36), "
    "[UserName] VARCHAR(36), [PassWord] VARCHAR(128), [GroupName] VARCHAR(36), "
    "[InitialPSW] INTEGER, [MustChange] INTEGER)";
constexpr const char* kGroupsSql = "CREATE TABLE [Groups] ([GroupName] VARCHAR(36))";
constexpr const char* kSettingSql =
    "CREATE TABLE [Setting] ([RootPath] VARCHAR(255), [PublicPath] VARCHAR(255), "
    "[GroupList] INTEGER, [UserList] INTEGER, [AutoRun] INTEGER)";

// Two statements without a closing semicolon; the caller adds one if more follows. The numbers are
// written as text because Value is a TEXT column. The defaults are pasted between single quotes,
// so a default containing a quote would break the statement.
std::string ConfigSql() {
    return std::string("CREATE TABLE [Config] ([Key] TEXT PRIMARY KEY, [Value] TEXT);") +
           "INSERT INTO Config (Key, Value) VALUES ('InitialPassword', '" +
           TZavuDiskDb::kDefaultInitialPassword + "'), ('TipPictureUrl', ''), ('CodePage', '" +
           std::to_string(TZavuDiskDb::kDefaultCodePage) + "'), ('Port', '" +
           std::to_string(TZavuDiskDb::kDefaultPort) + "'), ('CommandTimeOut', '" +
           std::to_string(TZavuDiskDb::kDefaultCommandTimeOut) + "')";
}

// hardware_concurrency() may return 0 when the count is unknown. The result is at least 1, since a
// gate with no slots would let no hash through. A request of 3 gives 3; a request of 0 on eight
// cores gives 8.
unsigned HashSlots(unsigned requested) {
    if (requested > 0) return requested;
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

}  // namespace

TZavuDiskDb::TZavuDiskDb(std::string DbFileName, ZavuDiskDbOptions options)
    : TSimpleDb(std::move(DbFileName)),
      FClock(options.clock ? std::move(options.clock) : SystemClock()),
      FPasswordCost(options.passwordCost),
      FMaxHashes(HashSlots(options.maxConcurrentHashes)),
      FHashGate(static_cast<std::ptrdiff_t>(FMaxHashes)) {
    InitPasswordHashing();
    CheckSchema();
    FDataVersion = DataVersion();
}

// The watching has to end here, while the members and the base class still exist; they are
// destroyed right after this body.
TZavuDiskDb::~TZavuDiskDb() { StopWatching(); }

// The four tables checked first are required, and a missing one makes the constructor throw.
// Everything after them is optional: a failed addition is swallowed and the database opens without
// it.
void TZavuDiskDb::CheckSchema() {
    try {
        for (const char* table : {"Users", "Groups", "Setting", "TimeTable"}) {
            if (!TableExists(table)) {
                throw DbError(Filename() + ": the database has no table " + table);
            }
        }
    } catch (const DbError& e) {
        // SQLite reads the file's header only when it is first used, so a file of another kind
        // shows up at this first table check. Other errors, the missing table among them, pass on
        // unchanged.
        if (e.Code() == SQLITE_NOTADB) {
            throw DbError(Filename() + ": not a zavuDisk database (" + e.what() + ")", e.Code());
        }
        throw;
    }
    // Additions of our own; a file we may not change still opens with the
    // defaults.
    bool hasConfig = TableExists("Config");
    if (!hasConfig) {
        try {
            // The transaction keeps the table and its default rows together, so a Config without
            // its defaults is never left behind.
            ExecSql("begin;" + ConfigSql() + ";commit;");
            hasConfig = true;
        } catch (const DbError&) {
            // A failure after "begin" leaves the transaction open, and it must be closed before
            // the next statements. If "begin" itself failed, there is nothing to roll back.
            if (Connection().InTransaction()) Connection().Rollback();
        }
    }
    if (hasConfig) LoadConfig();
    if (!TableExists("Logins")) {
        try {
            ExecSql(kLoginsSql);
        } catch (const DbError&) {
            // A file we may not change: logins are not kept over a restart.
        }
    }
    // Comes after the attempt to create Logins, because it adds a column to that table.
    AddRosterTables();
    // Columns of our own on Users; without them (a file we may not change)
    // the initial password is told by comparing, and nothing is marked.
    auto addColumn = [this](const char* column) {
        // True means the column can be used, whether it was there before or has just been added.
        // The name is pasted into the SQL, so only fixed names belong here.
        if (ColumnExists("Users", column)) return true;
        try {
            ExecSql(std::string("ALTER TABLE Users ADD COLUMN ") + column + " INTEGER");
            return true;
        } catch (const DbError&) {
            return false;
        }
    };
    FHasInitialColumn = addColumn("InitialPSW");
    FHasMustChangeColumn = addColumn("MustChange");
}

void TZavuDiskDb::CreateDatabase(const std::string& DbFileName) {
    CreateFile(DbFileName, std::string(kUsersSql) + ";" + kGroupsSql + ";" + kSettingSql + ";" +
                               kTimeTableSql + ConfigSql());
}

std::string TZavuDiskDb::DefaultDbPath() {
    return (platform::XdgDataHome(platform::ProcessEnvironment()) / "zavudisk" / "zavuDisk.db")
        .string();
}

std::unique_ptr<TZavuDiskDb> TZavuDiskDb::OpenOrCreate(const std::string& DbFileName,
                                                       ZavuDiskDbOptions options) {
    std::error_code ec;
    // Only a file that is not there is created. An existing file with missing tables goes on to
    // the constructor, which refuses it and leaves it in place. With ec given, a failed lookup
    // does not throw but counts as not there.
    if (!std::filesystem::exists(DbFileName, ec)) CreateDatabase(DbFileName);
    return std::make_unique<TZavuDiskDb>(DbFileName, std::move(options));
}

}  // namespace zavu
