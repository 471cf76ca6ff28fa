// Accounts, classes, the Setting row and the Config values.
#include "server/db/zavu_disk_db.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "server/db/class_text.h"
#include "server/db/folder_name.h"

namespace zavu {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Releases a counting semaphore slot on every way out.
class GateSlot {
  public:
    // Blocks until the gate has a free slot. The slot only refers to the gate, so the gate must
    // outlive it.
    explicit GateSlot(std::counting_semaphore<>& gate) : FGate(gate) { FGate.acquire(); }
    ~GateSlot() { FGate.release(); }
    // A copy would release the same slot a second time and raise the gate above its limit.
    GateSlot(const GateSlot&) = delete;
    GateSlot& operator=(const GateSlot&) = delete;

  private:
    std::counting_semaphore<>& FGate;
};

}  // namespace

// ---- password work outside FLock ----

std::string TZavuDiskDb::HashGated(const std::string& password) {
    // The slot is freed on return, before the caller takes FLock for its statement. That keeps the
    // lock order: no thread waits for FLock while it holds a slot.
    GateSlot slot(FHashGate);
    return HashPassword(password, FPasswordCost);
}

bool TZavuDiskDb::VerifyGated(const std::string& stored, const std::string& password) {
    // A stored plain text costs no Argon2id work, so the comparison does not queue behind running
    // hashes.
    if (!IsPasswordHash(stored)) return VerifyPassword(stored, password);
    GateSlot slot(FHashGate);
    return VerifyPassword(stored, password);
}

// Spreads the hashing over several threads that draw indexes from a shared counter. The result
// keeps the order of the input: hashes[i] belongs to passwords[i].
std::vector<std::string> TZavuDiskDb::HashAllGated(const std::vector<std::string>& passwords) {
    // Sized before the threads start, so the vector never reallocates under them and each thread
    // writes only to elements it has claimed.
    std::vector<std::string> hashes(passwords.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        // The atomic increment hands out each index once. With 3 passwords and 2 threads, the
        // indexes 0, 1 and 2 are shared out, then the threads draw 3 and 4 and stop.
        for (std::size_t i; (i = next++) < hashes.size();) {
            try {
                hashes[i] = HashGated(passwords[i]);
            } catch (...) {
                // An exception that left a jthread's function would end the process, so it is
                // parked here and rethrown on the calling thread. The lock is needed because
                // several threads may fail at once.
                std::lock_guard guard(failureLock);
                failure = std::current_exception();
            }
        }
    };
    {
        // The jthreads join when this block ends. Only after that may failure be read without its
        // lock and hashes be returned.
        std::vector<std::jthread> workers;
        // Counts from 1 because the calling thread works too. With FMaxHashes 4 and 10 passwords,
        // 3 threads start and the caller is the fourth; with one password or none, no thread
        // starts.
        for (unsigned w = 1; w < std::min<std::size_t>(FMaxHashes, hashes.size()); ++w) {
            workers.emplace_back(work);
        }
        work();
    }
    if (failure) std::rethrow_exception(failure);
    return hashes;
}

// ---- login ----

bool TZavuDiskDb::Admits(const std::string& classText, const std::string& group) {
    return ClassTextAdmits(classText, group);
}

// Judges by the class text of the last refresh, so the caller holds FLock and has run
// EnsureCurrGroup first.
bool TZavuDiskDb::Admits(const std::string& group) const { return Admits(FCurrGroupName, group); }

// Copies the matching rows out of the shared cursor, so that the slow password check can run later
// without FLock. More than one row may match; OnlyMatch deals with that.
std::vector<TZavuDiskDb::Account> TZavuDiskDb::Accounts(const std::string& group,
                                                        const std::string& userId) {
    Guard lock(FLock);
    std::vector<Account> accounts;
    Select("Users", {{"GroupName", group}, {"UserId", userId}});
    for (auto& q = Query(); !q.Eof(); q.Next()) {
        Account a;
        a.id = q.FieldByName("Id").AsInteger();
        a.userName = q.FieldByName("UserName").AsString();
        // A NULL password stays nullopt, which keeps it apart from an empty text; OnlyMatch skips
        // such accounts.
        if (!q.FieldByName("PassWord").IsNull()) a.password = q.FieldByName("PassWord").AsString();
        accounts.push_back(std::move(a));
    }
    return accounts;
}

// Joins id and stored password of every matching account and returns a hash of that text.
// std::hash promises equal results only within one run of the program, so compare stamps within a
// run and do not store them.
std::string TZavuDiskDb::PasswordStamp(const std::string& group, const std::string& userId) {
    std::string stored;
    // An account without a password still adds its id, such as "7:" and a line end, so the text is
    // empty only when no account matches.
    for (const Account& a : Accounts(group, userId))
        stored += std::to_string(a.id) + ":" + a.password.value_or("") + "\n";
    // Each hash has its own salt, so a reset gives a new one.
    return stored.empty() ? stored : std::to_string(std::hash<std::string>{}(stored));
}

// The pointer returned points into accounts, so the caller must keep that vector alive and
// unchanged while using it.
const TZavuDiskDb::Account* TZavuDiskDb::OnlyMatch(const std::vector<Account>& accounts,
                                                   const std::string& password) {
    // Exactly one account of the class and login id may carry this password:
    // every candidate is checked so that duplicates still fail.
    const Account* hit = nullptr;
    int hits = 0;
    for (const auto& a : accounts) {
        if (a.password && VerifyGated(*a.password, password)) {
            hit = &a;
            ++hits;
        }
    }
    return hits == 1 ? hit : nullptr;
}

// Works in three steps: take a snapshot under FLock, check the password on the copy, then replace
// a legacy plain text by its hash. Login calls it without FLock, so other operations go on during
// the check; CheckLogin keeps FLock throughout.
std::optional<TZavuDiskDb::LoginMatch> TZavuDiskDb::Authenticate(const std::string& group,
                                                                 const std::string& userId,
                                                                 const std::string& password,
                                                                 LoginResult::Failure* why) {
    auto fail = [why](LoginResult::Failure failure) {
        // CheckLogin passes no place for the reason, hence the null test.
        if (why) *why = failure;
        return std::nullopt;
    };
    std::vector<Account> candidates;
    LoginMatch match;
    {
        Guard lock(FLock);
        EnsureCurrGroup();
        // The class is tested before the student, so a login for a class not admitted now reports
        // kNotScheduled even if the student does not exist.
        if (!Admits(group)) return fail(LoginResult::Failure::kNotScheduled);
        candidates = Accounts(group, userId);
        if (candidates.empty()) return fail(LoginResult::Failure::kUnknownStudent);
        // Copied under the same lock as the admission test, so host and port belong to the refresh
        // that admitted the class.
        match.dataHost = FCurrDataHost;
        match.dataPort = FCurrDataPort;
    }

    const Account* hit = OnlyMatch(candidates, password);
    if (!hit) return fail(LoginResult::Failure::kWrongPassword);
    match.id = hit->id;
    match.userName = hit->userName;

    if (!IsPasswordHash(*hit->password)) {
        // Legacy plain text: store its hash now. The login stands even if
        // this fails; the next login tries again.
        try {
            std::string hash = HashGated(password);
            Guard lock(FLock);
            std::vector<std::string> names;
            std::vector<SqlValue> values;
            // The mark to change the password is passed as nullopt and stays as it was: storing
            // the same password in another form is no change by the student.
            AddPasswordColumns(hash, password == InitialPassword(), std::nullopt, names, values);
            // Only if unchanged meanwhile, so a concurrent ChangePSW wins.
            Update("Users", names, values, {{"Id", hit->id}, {"PassWord", *hit->password}});
        } catch (const std::exception&) {
        }
    }
    return match;
}

LoginResult TZavuDiskDb::Login(const std::string& group, const std::string& userId,
                               const std::string& password) {
    LoginResult result;
    // On success failure keeps its default kNone, because Authenticate writes the reason only when
    // it refuses.
    if (auto match = Authenticate(group, userId, password, &result.failure)) {
        result.ok = true;
        result.userName = std::move(match->userName);
        result.dataHost = std::move(match->dataHost);
        result.dataPort = std::move(match->dataPort);
    }
    return result;
}

bool TZavuDiskDb::CheckLogin(const std::string& aGroup, const std::string& aUserId,
                             const std::string& aPassword) {
    // Held across the whole check, hashing included. Waiting for a hash slot while holding FLock
    // is the permitted order.
    Guard lock(FLock);
    auto match = Authenticate(aGroup, aUserId, aPassword);
    if (!match) return false;
    // Authenticate ran statements of its own, so the row is selected again by its id to leave
    // Query() on it for the caller.
    return Select("Users", {{"Id", match->id}}) == 1;
}

// ---- passwords ----

void TZavuDiskDb::AddPasswordColumns(const std::string& hash, bool initial,
                                     std::optional<bool> mustChange,
                                     std::vector<std::string>& names,
                                     std::vector<SqlValue>& values) const {
    // Names and values are paired by position, so each name appended here needs its value appended
    // as well.
    names.emplace_back("PassWord");
    values.emplace_back(hash);
    if (FHasInitialColumn) {
        names.emplace_back("InitialPSW");
        // Stored as 1 or 0; IsInitialPassword tests for 1. The flag is needed because a salted
        // hash does not show which password it was made from.
        values.emplace_back(std::int64_t{initial});
    }
    if (FHasMustChangeColumn && mustChange) {
        names.emplace_back("MustChange");
        values.emplace_back(std::int64_t{*mustChange});
    }
}

// Asks for no old password and does not look at the time table; the caller decides who may do
// this.
bool TZavuDiskDb::ChangePSW(const std::string& aGroup, const std::string& aUserId,
                            const std::string& aNewPSW) {
    std::string hash = HashGated(aNewPSW);
    Guard lock(FLock);
    std::vector<std::string> names;
    std::vector<SqlValue> values;
    AddPasswordColumns(hash, aNewPSW == InitialPassword(), false, names, values);
    Update("Users", names, values, {{"GroupName", aGroup}, {"UserId", aUserId}});
    // The number of rows changed is not looked at, so a student who does not exist also gives
    // true.
    return true;
}

// Checks against a snapshot without FLock, then writes only if the stored text is still the one
// checked. If two calls start from the same old password, the first update wins; the second
// matches no row and returns false.
bool TZavuDiskDb::ChangePassword(const std::string& group, const std::string& userId,
                                 const std::string& oldPassword, const std::string& newPassword) {
    const std::vector<Account> accounts = Accounts(group, userId);
    const Account* hit = OnlyMatch(accounts, oldPassword);
    if (!hit) return false;
    std::string hash = HashGated(newPassword);
    Guard lock(FLock);
    std::vector<std::string> names;
    std::vector<SqlValue> values;
    AddPasswordColumns(hash, newPassword == InitialPassword(), false, names, values);
    // Only if unchanged since the check: a concurrent change wins.
    Update("Users", names, values, {{"Id", hit->id}, {"PassWord", *hit->password}});
    // Read under the same lock as the Update, so no other thread's statement can come between and
    // replace the count.
    return RowsAffected() > 0;
}

bool TZavuDiskDb::ResetPassword(const std::string& aGroup, const std::string& aName) {
    // Read once, so that the password hashed and the one marked as initial are the same even if
    // the setting changes meanwhile.
    std::string initial = InitialPassword();
    std::string hash = HashGated(initial);
    Guard lock(FLock);
    std::vector<std::string> names;
    std::vector<SqlValue> values;
    AddPasswordColumns(hash, true, false, names, values);
    // Goes by student name, not by login id as the other password changes do; every account of
    // that name in the class is reset.
    Update("Users", names, values, {{"GroupName", aGroup}, {"UserName", aName}});
    return RowsAffected() > 0;
}

// A hash is judged by its stored flag, since checking it against the initial password would cost
// an Argon2id run per row. A plain text is compared with the present setting, so a new initial
// password changes the answer for plain texts but not for hashes.
bool TZavuDiskDb::IsInitialPassword(const SqlQuery& row) {
    Guard lock(FLock);
    Field stored = row.FieldByName("PassWord");
    if (stored.IsNull()) return false;
    std::string text = stored.AsString();
    if (IsPasswordHash(text)) {
        // Without the column nothing tells whether a hash is of the initial password, and the
        // answer is false.
        return row.HasField("InitialPSW") && row.FieldByName("InitialPSW").AsInteger() == 1;
    }
    return text == InitialPassword();
}

bool TZavuDiskDb::IsMarkedToChange(const SqlQuery& row) {
    return row.HasField("MustChange") && row.FieldByName("MustChange").AsInteger() == 1;
}

// ---- classes and students ----

void TZavuDiskDb::GroupListAdmin(std::vector<std::string>& aList) {
    Guard lock(FLock);
    aList.clear();
    Select("Groups");
    for (auto& q = Query(); !q.Eof(); q.Next())
        aList.push_back(q.FieldByName("GroupName").AsString());
}

void TZavuDiskDb::UserList(const std::string& aGroup, std::vector<std::string>& aList) {
    Guard lock(FLock);
    Select("Users", {{"GroupName", aGroup}});
    for (auto& q = Query(); !q.Eof(); q.Next())
        aList.push_back(q.FieldByName("UserName").AsString());
}

std::vector<UserRow> TZavuDiskDb::Users(const std::string& aGroup) {
    Guard lock(FLock);
    std::vector<UserRow> rows;
    Select("Users", {{"GroupName", aGroup}});
    for (auto& q = Query(); !q.Eof(); q.Next()) {
        UserRow row;
        row.Id = q.FieldByName("Id").AsInteger();
        row.UserId = q.FieldByName("UserId").AsString();
        row.UserName = q.FieldByName("UserName").AsString();
        row.GroupName = q.FieldByName("GroupName").AsString();
        // Called with the shared cursor in mid-loop, so it must not run a statement;
        // InitialPassword comes from memory.
        row.hasInitialPassword = IsInitialPassword(q);
        row.mustChange = IsMarkedToChange(q);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Filters the batch under FLock, hashes without it, then takes it again to insert. Because the
// lock is given up in between, names are looked up a second time before each insert.
void TZavuDiskDb::AddUser(std::vector<std::string>& NameList, const std::string& aGroup,
                          const std::string& RootPath) {
    // Refuse before anything is stored.
    CheckFolderName(aGroup, "班级名称");
    for (const auto& name : NameList) {
        // Empty names pass here because the filter below drops them.
        if (!name.empty()) CheckFolderName(name, "学生姓名");
    }

    // Drop empty lines, names already in the class and repeats in the batch.
    std::string initial;
    {
        Guard lock(FLock);
        std::set<std::string> seen;
        std::vector<std::string> kept;
        for (const auto& name : NameList) {
            // insert reports false for a name already seen. From "A", "", "A", "B" with "B"
            // already in the class, only "A" is kept.
            if (name.empty() || !seen.insert(name).second) continue;
            if (Select("Users", {{"GroupName", aGroup}, {"UserName", name}}) > 0) continue;
            kept.push_back(name);
        }
        NameList = std::move(kept);
        initial = InitialPassword();
    }
    // Also spares a batch with nothing left the hashing and an empty transaction.
    if (NameList.empty()) return;

    // One salted hash per account, made without FLock.
    const std::vector<std::string> hashes =
        HashAllGated(std::vector<std::string>(NameList.size(), initial));

    Guard lock(FLock);
    auto& connection = Connection();
    // One commit serves the whole batch. FLock stays held until the end, so no other thread of
    // this store can slip a statement into the open transaction.
    connection.StartTransaction();
    try {
        std::vector<std::string> added;
        for (std::size_t i = 0; i < NameList.size(); ++i) {
            const std::string& name = NameList[i];
            // Another writer may have added the name while we hashed.
            if (Select("Users", {{"GroupName", aGroup}, {"UserName", name}}) > 0) continue;
            std::vector<std::string> names{"UserId", "UserName", "GroupName"};
            // The name also serves as the login id.
            std::vector<SqlValue> values{name, name, aGroup};
            // hashes was made from the filtered list, so index i fits both; skipping a name must
            // not shift it.
            AddPasswordColumns(hashes[i], true, false, names, values);
            Insert("Users", names, values);
            added.push_back(name);
            if (!RootPath.empty()) {
                // A folder that cannot be made leaves the account without it.
                std::error_code ec;
                // Makes the class folder too if needed, and an existing folder is no error.
                // Folders are not part of the transaction and stay if it is rolled back.
                std::filesystem::create_directories(std::filesystem::path(RootPath) / aGroup / name,
                                                    ec);
            }
        }
        NameList = std::move(added);
    } catch (...) {
        // Rows inserted before the failure are kept.
        try {
            connection.Commit();
        } catch (const DbError&) {
            connection.Rollback();
        }
        // Rethrows the failure that stopped the loop, not one from the Commit above, which has
        // been handled by then.
        throw;
    }
    connection.Commit();
}

void TZavuDiskDb::AddGroup(const std::string& aName) {
    CheckFolderName(aName, "班级名称");
    Guard lock(FLock);
    // Lookup and insert share one hold of FLock, so two threads adding the same class cannot both
    // find it absent.
    if (Select("Groups", {{"GroupName", aName}}) == 0) Insert("Groups", {"GroupName"}, {aName});
}

void TZavuDiskDb::DeleteGroup(const std::string& aName) {
    Guard lock(FLock);
    Delete("Groups", {{"GroupName", aName}});
}

void TZavuDiskDb::DeleteUser(const std::string& aName, const std::string& aGroup) {
    Guard lock(FLock);
    Delete("Users", {{"GroupName", aGroup}, {"UserName", aName}});
}

// ---- the Setting row ----

void TZavuDiskDb::GetSetting(std::string& RootPath, std::string& PublicPath, int& GroupList,
                             int& UserList, int& AutoRun) {
    Guard lock(FLock);
    // The outputs stay untouched without a row; StoredSetting relies on this to keep its defaults.
    if (Select("Setting") == 0) return;
    const auto& q = Query();
    RootPath = q.FieldByName("RootPath").AsString();
    PublicPath = q.FieldByName("PublicPath").AsString();
    GroupList = static_cast<int>(q.FieldByName("GroupList").AsInteger());
    UserList = static_cast<int>(q.FieldByName("UserList").AsInteger());
    AutoRun = static_cast<int>(q.FieldByName("AutoRun").AsInteger());
}

void TZavuDiskDb::SetSetting(const std::string& RootPath, const std::string& PublicPath,
                             int GroupList, int UserList, int AutoRun) {
    Guard lock(FLock);
    const std::vector<std::string> names{"RootPath", "PublicPath", "GroupList", "UserList",
                                         "AutoRun"};
    const std::vector<SqlValue> values{RootPath, PublicPath, std::int64_t{GroupList},
                                       std::int64_t{UserList}, std::int64_t{AutoRun}};
    if (Select("Setting") > 0) {
        // Has no condition, so if the table holds several rows they all get the same values.
        Update("Setting", names, values);
    } else {
        Insert("Setting", names, values);
    }
}

SettingRow TZavuDiskDb::StoredSetting() {
    SettingRow row;
    // The fields already hold SettingRow's defaults, and GetSetting overwrites them only when a
    // row exists.
    GetSetting(row.RootPath, row.PublicPath, row.GroupList, row.UserList, row.AutoRun);
    return row;
}

void TZavuDiskDb::SetSetting(const SettingRow& row) {
    // The three ints are matched by position alone; swapping GroupList and UserList would still
    // compile.
    SetSetting(row.RootPath, row.PublicPath, row.GroupList, row.UserList, row.AutoRun);
}

// ---- logins of the request server ----

void TZavuDiskDb::SaveLogin(const SavedLogin& login) {
    Guard lock(FLock);
    // Looking up by address first keeps one row per address: a new login from it overwrites the
    // old one.
    const Where where{{"IP", login.ip}};
    if (Select("Logins", where) > 0) {
        Update("Logins", {"GroupName", "UserId", "RootPath", "LoginTime"},
               {login.group, login.userId, login.rootPath, login.time}, where);
    } else {
        Insert("Logins", {"IP", "GroupName", "UserId", "RootPath", "LoginTime"},
               {login.ip, login.group, login.userId, login.rootPath, login.time});
    }
}

TZavuDiskDb::SavedLogin TZavuDiskDb::SavedLoginAt(const SqlQuery& q) {
    return SavedLogin{q.FieldByName("IP").AsString(), q.FieldByName("GroupName").AsString(),
                      q.FieldByName("UserId").AsString(), q.FieldByName("RootPath").AsString(),
                      q.FieldByName("LoginTime").AsInteger()};
}

std::vector<TZavuDiskDb::SavedLogin> TZavuDiskDb::SavedLogins(std::int64_t since) {
    Guard lock(FLock);
    std::vector<SavedLogin> logins;
    // A database without the Logins table counts as one with no saved logins.
    if (!TableExists("Logins")) return logins;
    for (Select("Logins"); !Query().Eof(); Query().Next()) {
        SavedLogin login = SavedLoginAt(Query());
        // The bound is inclusive: with since 1000, a login at 1000 is returned and one at 999 is
        // not.
        if (login.time >= since) logins.push_back(std::move(login));
    }
    Query().Close();
    return logins;
}

std::optional<TZavuDiskDb::SavedLogin> TZavuDiskDb::SavedLoginOf(const std::string& ip) {
    Guard lock(FLock);
    if (!TableExists("Logins") || Select("Logins", {{"IP", ip}}) == 0) return std::nullopt;
    SavedLogin login = SavedLoginAt(Query());
    Query().Close();
    return login;
}

bool TZavuDiskDb::DeleteSavedLogin(const std::string& ip) {
    Guard lock(FLock);
    if (!TableExists("Logins")) return false;
    Delete("Logins", {{"IP", ip}});
    return RowsAffected() > 0;
}

void TZavuDiskDb::DeleteSavedLogin(const SavedLogin& login) {
    Guard lock(FLock);
    if (!TableExists("Logins")) return;
    // The time tells two logins of one student apart. If the login of 1000 is to go but the
    // address logged in again at 1060, no row matches and the newer login stays.
    Delete("Logins", {{"IP", login.ip},
                      {"GroupName", login.group},
                      {"UserId", login.userId},
                      {"LoginTime", login.time}});
}

void TZavuDiskDb::DeleteSavedLogins() {
    Guard lock(FLock);
    if (TableExists("Logins")) DeleteAll("Logins");
}

// ---- Config ----

std::optional<std::string> TZavuDiskDb::ConfigValue(const std::string& key) {
    Guard lock(FLock);
    auto it = FConfig.find(key);
    if (it == FConfig.end()) return std::nullopt;
    return it->second;
}

void TZavuDiskDb::SetConfigValue(const std::string& key, const std::string& value) {
    Guard lock(FLock);
    if (Select("Config", {{"Key", key}}) > 0) {
        Update("Config", {"Value"}, {value}, {{"Key", key}});
    } else {
        Insert("Config", {"Key", "Value"}, {key, value});
    }
    // Memory follows only after the table was written, so a statement that throws leaves the old
    // value in force.
    FConfig[key] = value;
}

// The fallback serves only for an absent key. Text that is present but unreadable throws, so a
// mistyped setting is noticed rather than replaced by the default.
int TZavuDiskDb::ConfigInt(const std::string& key, int fallback) {
    auto text = ConfigValue(key);
    if (!text) return fallback;
    int value = 0;
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be one int: "80x" stops before the x, "99999999999" is out of range, and
    // a leading space or plus sign is refused too.
    if (text->empty() || ec != std::errc() || ptr != text->data() + text->size()) {
        throw DbError("Config " + key + ": '" + *text + "' is not a number", SQLITE_MISMATCH);
    }
    return value;
}

std::string TZavuDiskDb::InitialPassword() {
    // A stored empty text counts as set and is used instead of the default.
    return ConfigValue("InitialPassword").value_or(kDefaultInitialPassword);
}
std::string TZavuDiskDb::TipPictureUrl() { return ConfigValue("TipPictureUrl").value_or(""); }
int TZavuDiskDb::CodePage() { return ConfigInt("CodePage", kDefaultCodePage); }
int TZavuDiskDb::Port() { return ConfigInt("Port", kDefaultPort); }
int TZavuDiskDb::CommandTimeOut() { return ConfigInt("CommandTimeOut", kDefaultCommandTimeOut); }

void TZavuDiskDb::SetInitialPassword(const std::string& value) {
    SetConfigValue("InitialPassword", value);
}
void TZavuDiskDb::SetTipPictureUrl(const std::string& value) {
    SetConfigValue("TipPictureUrl", value);
}
void TZavuDiskDb::SetCodePage(int value) { SetConfigValue("CodePage", std::to_string(value)); }
void TZavuDiskDb::SetPort(int value) { SetConfigValue("Port", std::to_string(value)); }
void TZavuDiskDb::SetCommandTimeOut(int seconds) {
    SetConfigValue("CommandTimeOut", std::to_string(seconds));
}
std::string TZavuDiskDb::CollectPath() { return ConfigValue("CollectPath").value_or(""); }
void TZavuDiskDb::SetCollectPath(const std::string& value) { SetConfigValue("CollectPath", value); }

int TZavuDiskDb::SeedPasswordChange() {
    auto text = ConfigValue("SeedPasswordChange");
    // An absent key means the same as "on".
    if (!text || *text == "on") return kSeedChangeAlways;
    if (*text == "off") return kSeedChangeNever;
    // The fallback matters only if the key vanishes between the two reads, as FLock is not held
    // across them. The text "0" gives the same result as "off".
    int minutes = ConfigInt("SeedPasswordChange", kSeedChangeNever);
    // Keeps the text "-1" from passing as kSeedChangeAlways, which is written as "on".
    if (minutes < 0) throw DbError("Config SeedPasswordChange: '" + *text + "'", SQLITE_MISMATCH);
    return minutes;
}

void TZavuDiskDb::SetSeedPasswordChange(int minutes) {
    // Writes the words SeedPasswordChange reads back: -1 becomes "on", 0 becomes "off" and 15
    // becomes "15".
    SetConfigValue("SeedPasswordChange", minutes == kSeedChangeAlways  ? std::string("on")
                                         : minutes == kSeedChangeNever ? std::string("off")
                                                                       : std::to_string(minutes));
}

int TZavuDiskDb::LoginIdleMinutes() { return ConfigInt("LoginIdleMinutes", 0); }
void TZavuDiskDb::SetLoginIdleMinutes(int minutes) {
    SetConfigValue("LoginIdleMinutes", std::to_string(minutes));
}
int TZavuDiskDb::RestoreLoginsMinutes() {
    return ConfigInt("RestoreLoginsMinutes", kDefaultRestoreLoginsMinutes);
}
void TZavuDiskDb::SetRestoreLoginsMinutes(int minutes) {
    SetConfigValue("RestoreLoginsMinutes", std::to_string(minutes));
}
// Only 1 switches it on; other numbers count as off, and text that is no number throws.
bool TZavuDiskDb::SysLogToAll() { return ConfigInt("SysLogToAll", 0) == 1; }
void TZavuDiskDb::SetSysLogToAll(bool value) { SetConfigValue("SysLogToAll", value ? "1" : "0"); }

// Does not use ConfigInt, because the time is 64 bits wide (a 32-bit int ends in 2038) and
// unreadable text here means no known time instead of an error.
std::optional<std::int64_t> TZavuDiskDb::LastAlive() {
    auto text = ConfigValue("LastAlive");
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (text->empty() || ec != std::errc() || ptr != text->data() + text->size())
        return std::nullopt;
    return value;
}
void TZavuDiskDb::SetLastAlive(std::int64_t unixTime) {
    SetConfigValue("LastAlive", std::to_string(unixTime));
}

}  // namespace zavu
