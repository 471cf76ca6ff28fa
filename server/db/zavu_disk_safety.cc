// Quotas (table Quota, made at the first quota stored) and the settings of
// kept versions (Config). Both are read from the file at every call.
#include <charconv>

#include "server/db/zavu_disk_db.h"

namespace zavu {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// GroupName and UserId; UserId "" is the class's own quota.
constexpr const char* kQuotaSql =
    "CREATE TABLE IF NOT EXISTS [Quota] ([GroupName] TEXT NOT NULL, [UserId] TEXT NOT NULL, "
    "[Bytes] INTEGER NOT NULL, PRIMARY KEY ([GroupName], [UserId]))";

// The whole text must be a number that fits Int. "12" gives 12 and "-5" gives -5, while "", "12x",
// " 12" and a number too large for the type give nullopt.
template <class Int>
std::optional<Int> Number(const std::string& text) {
    Int value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> TZavuDiskDb::ClassQuota(const std::string& group) {
    return StudentQuota(group, "");
}

std::optional<std::int64_t> TZavuDiskDb::StudentQuota(const std::string& group,
                                                      const std::string& userId) {
    Guard lock(FLock);
    // The table is tested first because a Select on a missing table would fail. No value means no
    // quota is stored, which is not the same as a stored 0.
    if (!TableExists("Quota") || Select("Quota", {{"GroupName", group}, {"UserId", userId}}) == 0)
        return std::nullopt;
    std::int64_t bytes = Query().FieldByName("Bytes").AsInteger();
    Query().Close();
    return bytes;
}

std::optional<std::int64_t> TZavuDiskDb::QuotaOf(const std::string& group,
                                                 const std::string& userId) {
    Guard lock(FLock);
    // The student's own quota wins even when it is 0 or larger than the class's. With 0 for the
    // student and 500 for the class, the result is 0; only a missing row falls through to 500.
    if (auto own = StudentQuota(group, userId)) return own;
    return ClassQuota(group);
}

void TZavuDiskDb::SetClassQuota(const std::string& group, std::optional<std::int64_t> bytes) {
    SetStudentQuota(group, "", bytes);
}

void TZavuDiskDb::SetStudentQuota(const std::string& group, const std::string& userId,
                                  std::optional<std::int64_t> bytes) {
    Guard lock(FLock);
    // Runs even when a quota is being cleared, so that the Delete below has a table to work on.
    ExecSql(kQuotaSql);
    const Where where{{"GroupName", group}, {"UserId", userId}};
    // Deleting first makes room under the primary key for the new row. Without bytes it ends
    // there, and QuotaOf() falls back to the class's quota for this student.
    Delete("Quota", where);
    if (bytes) Insert("Quota", {"GroupName", "UserId", "Bytes"}, {group, userId, *bytes});
}

TZavuDiskDb::SafetySettings TZavuDiskDb::Safety() {
    Guard lock(FLock);
    SafetySettings s;
    if (!TableExists("Config")) return s;
    for (Select("Config"); !Query().Eof(); Query().Next()) {
        const std::string key = Query().FieldByName("Key").AsString();
        const std::string value = Query().FieldByName("Value").AsString();
        if (key == "VersionsPath") s.versionsPath = value;
        // An unreadable number keeps the default already in s. KeepBudget differs: there an
        // unreadable value leaves the budget unset.
        if (key == "KeepDays") s.keepDays = Number<int>(value).value_or(s.keepDays);
        if (key == "KeepBudget") s.keepBudget = Number<std::int64_t>(value);
        // Only the exact text "off" turns thinning off; any other stored value turns it on.
        if (key == "KeepThinning") s.keepThinning = value != "off";
        if (key == "FreeSpacePercent")
            s.freeSpacePercent = Number<int>(value).value_or(s.freeSpacePercent);
    }
    Query().Close();
    return s;
}

// The text is stored as given. Safety() parses it on the next read, and that is where a malformed
// number falls back.
void TZavuDiskDb::SetSafetyValue(const std::string& key, const std::string& value) {
    SetConfigValue(key, value);
}

}  // namespace zavu
