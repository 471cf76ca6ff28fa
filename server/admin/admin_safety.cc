/*
 * Answers the admin commands for kept versions, restores, space quotas and the settings behind
 * them. A caller first asks IsSafetyCommand whether the words belong here, then hands the same
 * words to RunSafetyCommand, which builds a SafetyAdmin for that one call and lets Run pick the
 * handler. Handlers check their words and look up class and student before they write anything, so
 * a thrown AdminUsageError (wrong command line) or AdminRefusal (the request cannot be met) takes
 * the place of a failure code. Results go to the given stream, and the returned number is 0, or 2
 * for a folder that came back only in part.
 */
#include "server/admin/admin_safety.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "server/admin/admin_text.h"
#include "server/db/folder_name.h"
#include "server/versions/restore.h"
#include "server/versions/safety_net.h"
#include "server/versions/size_text.h"
#include "server/versions/student_safety.h"

namespace zavu {
namespace {

std::string Quote(const std::string& text) { return "“" + text + "”"; }

// Puts values[0] in place of %1, values[1] in place of %2, and so on. It works from the highest
// mark down: with %1 ahead of %2 in the template, a name containing "%1" that was put in for %2
// stands behind the real %1, so find still meets the real one first. Only the first occurrence of
// a mark is replaced, and a value without a mark is dropped.
std::string Fill(std::string text, const std::vector<std::string>& values) {
    for (std::size_t i = values.size(); i-- > 0;) {
        const std::string mark = "%" + std::to_string(i + 1);
        // Two characters are replaced, so marks have one digit and a template can use at most nine
        // values.
        if (auto at = text.find(mark); at != std::string::npos) text.replace(at, 2, values[i]);
    }
    return text;
}

// The counts include the command words themselves: "versions class name" is 3 and an added path
// makes 4.
void NeedArgs(const std::vector<std::string>& args, std::size_t low, std::size_t high) {
    if (args.size() < low || args.size() > high)
        throw AdminUsageError(AdminTr("AdminCli", "参数个数不对"));
}

// A student's name as one field of a listing line: a tab or line break in
// it would forge another field or line.
std::string Shown(std::string text) {
    // The cast matters where char is signed: the bytes of a Chinese name in UTF-8 are 0x80 and
    // above, would compare as negative, and would all turn into '?'.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// "YYYY-MM-DD HH:MM:SS" local time, or "YYYY-MM-DD HH:MM": the last second
// of that minute. nullopt for other text or a time that does not exist.
std::optional<std::int64_t> RestoreTime(const std::string& text) {
    // The 59 stays when no seconds are given, so "2024-05-01 10:30" means 10:30:59.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 59, used = 0;
    const bool withSeconds = text.size() == 19;
    if (text.size() != 16 && !withSeconds) return std::nullopt;
    // Checks each character against the shape: a '0' there stands for any digit, everything else
    // must match exactly. The 16-character form is simply the start of the 19-character one, so
    // one shape serves both. After this loop the number parsing below cannot meet signs, blanks or
    // letters.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char shape = "0000-00-00 00:00:00"[i];
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape == '0' ? !digit : text[i] != shape) return std::nullopt;
    }
    std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n", &year, &month, &day, &hour, &minute, &used);
    // The seconds start at offset 17, behind "YYYY-MM-DD HH:MM:".
    if (withSeconds) second = std::atoi(text.c_str() + 17);
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    // mktime normalizes its argument in place, so the fields as typed are kept for the comparison
    // below.
    const std::tm asked = local;
    const std::time_t t = std::mktime(&local);
    // mktime moves 02-30 to March and 10:61 to 11:01: such times do not exist.
    if (t == static_cast<std::time_t>(-1) || local.tm_mon != asked.tm_mon ||
        local.tm_mday != asked.tm_mday || local.tm_hour != asked.tm_hour ||
        local.tm_min != asked.tm_min || local.tm_sec != asked.tm_sec)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// Any operation other than "delete" and "move" is shown as an overwrite.
std::string ActionText(const std::string& op) {
    if (op == "delete") return AdminTr("AdminCli", "已删除");
    if (op == "move") return AdminTr("AdminCli", "已移动");
    return AdminTr("AdminCli", "已覆盖");
}

// Lives for one command and keeps only references, so the store and the stream must outlive it.
class SafetyAdmin {
  public:
    SafetyAdmin(TZavuDiskDb& db, std::ostream& out) : db_(db), out_(out) {}

    // Relies on IsSafetyCommand having accepted the words: a[0] and a[1] are read without a size
    // check, and what remains at the end can only be "student usage".
    int Run(const std::vector<std::string>& a) {
        if (a[0] == "versions") return Versions(a);
        if (a[0] == "restore") return Restore(a);
        if (a[0] == "class") return ClassQuota(a);
        if (a[0] == "settings") return Setting(a);
        if (a[1] == "quota") return StudentQuota(a);
        return Usage(a);
    }

  private:
    // `configured`: a VersionsPath to check instead of the stored one.
    SafetyPlaces Where(std::optional<std::string> configured = std::nullopt) {
        auto places = SafetyPlacesOf(db_, std::move(configured));
        // Turning the empty result into a refusal here means that callers always hold usable
        // places.
        if (!places)
            throw AdminRefusal(
                AdminTr("AdminCli", "版本文件夹没有设置好（不能在学生文件夹或资源文件夹里）"));
        return *places;
    }

    // The path as versions name it: "/" separated, no "." or empty parts.
    static std::string Normal(const std::string& path) {
        // A path that leaves no parts is refused, so the result is never empty and the student's
        // whole folder cannot be named this way.
        auto parts = SplitRelativePath(path);
        if (!parts || parts->empty())
            throw AdminRefusal(Fill(AdminTr("AdminCli", "路径%1不在学生文件夹里"), {Quote(path)}));
        std::string joined;
        for (const auto& part : *parts) joined += (joined.empty() ? "" : "/") + part;
        return joined;
    }

    // Class and student from the store; the owner by login id.
    Owner NeedOwner(const std::string& group, const std::string& name) {
        return {group, NeedStudent(group, name)};
    }

    int Versions(const std::vector<std::string>& a) {
        NeedArgs(a, 3, 4);
        Owner owner = NeedOwner(a[1], a[2]);
        // Empty means that no path was given; Normal never returns an empty string, so the two
        // cases cannot be confused.
        const std::string only = a.size() == 4 ? Normal(a[3]) : "";
        std::vector<Version> versions = StudentVersions(Where(), owner);
        if (!only.empty()) {
            // A file's versions, or those of every file below a folder.
            std::erase_if(versions, [&](const Version& v) {
                // The added "/" keeps the match to whole folder names: "work" takes "work/a.txt"
                // but not "work2/a.txt".
                return v.path != only && !v.path.starts_with(only + "/");
            });
            // Finding nothing under a named path is a refusal, while a student without any
            // versions is a normal, empty answer with result 0.
            if (versions.empty())
                throw AdminRefusal(Fill(AdminTr("AdminCli", "%1没有保留的版本"), {Quote(only)}));
        }
        if (versions.empty()) out_ << AdminTr("AdminCli", "没有保留的版本") << '\n';
        // Newest first: the one a teacher looks for is mostly the last.
        for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
            // The id comes first because it is what "restore --id" takes.
            out_ << v->id << '\t' << LocalTimeText(v->time) << '\t' << ActionText(v->op) << '\t'
                 << SizeText(v->size) << '\t' << Shown(v->path) << '\n';
        }
        return 0;
    }

    // Options are read and checked before the store is asked, so a wrong command line is reported
    // ahead of an unknown class or student.
    int Restore(const std::vector<std::string>& a) {
        if (a.size() < 4) throw AdminUsageError(AdminTr("AdminCli", "参数个数不对"));
        std::optional<std::int64_t> until;
        std::optional<std::string> newName, id;
        // The words 0 to 3 are the command, class, student and path; from 4 on they come in pairs
        // of option and value.
        for (std::size_t i = 4; i < a.size(); i += 2) {
            if (i + 1 >= a.size()) throw AdminUsageError(AdminTr("AdminCli", "参数个数不对"));
            // The !until test, like its counterparts for --id and --as, sends a repeated option to
            // the last branch, where it is refused instead of silently replacing the first.
            if (a[i] == "--time" && !until) {
                until = RestoreTime(a[i + 1]);
                if (!until)
                    throw AdminUsageError(Fill(
                        AdminTr("AdminCli", "时间%1不是 YYYY-MM-DD HH:MM:SS 或 YYYY-MM-DD HH:MM"),
                        {Quote(a[i + 1])}));
            } else if (a[i] == "--id" && !id) {
                id = a[i + 1];
            } else if (a[i] == "--as" && !newName) {
                if (!IsValidFolderName(a[i + 1]))
                    throw AdminRefusal(
                        Fill(AdminTr("AdminCli", "%1不能作为文件名"), {Quote(a[i + 1])}));
                newName = a[i + 1];
            } else {
                throw AdminUsageError(Fill(AdminTr("AdminCli", "未知选项%1"), {Quote(a[i])}));
            }
        }
        if (id && until) throw AdminUsageError(AdminTr("AdminCli", "--id 和 --time 只能用一个"));
        Owner owner = NeedOwner(a[1], a[2]);
        const std::string path = Normal(a[3]);

        SafetyPlaces places = Where();
        const std::vector<Version> versions = StudentVersions(places, owner);
        std::optional<Version> version;
        if (id) {
            for (const Version& v : versions)
                if (v.id == *id) version = v;
            // The id must also belong to the given path, so a mistyped id cannot bring back some
            // other file.
            if (!version || version->path != path)
                throw AdminRefusal(
                    Fill(AdminTr("AdminCli", "%1没有编号为%2的版本"), {Quote(path), Quote(*id)}));
        } else {
            version = PickVersion(versions, path, until);
        }
        if (!version) {
            // The folder is tried only when no version of a file at exactly this path was found.
            // With --id this point is not reached, as a missing id was refused above.
            if (!PickFolderVersions(versions, path, until).empty())
                return RestoreFolderAt(places, owner, path, until, newName);
            throw AdminRefusal(
                Fill(AdminTr("AdminCli", "%1在这个时间以前没有保留的版本（versions 列出有哪些）"),
                     {Quote(path)}));
        }
        auto written = RestoreStudentVersion(places, owner, *version, newName);
        if (!written)
            throw AdminRefusal(
                Fill(AdminTr("AdminCli", "不能恢复%1：%2"), {Quote(path), std::strerror(errno)}));
        out_ << Fill(AdminTr("AdminCli", "已把%1（%2）恢复为%3"),
                     {Quote(path), LocalTimeText(version->time), Quote(*written)})
             << '\n';
        return 0;
    }

    // A folder as it was: 0 when every file came back, 2 when some did not.
    int RestoreFolderAt(const SafetyPlaces& places, const Owner& owner, const std::string& path,
                        std::optional<std::int64_t> until,
                        const std::optional<std::string>& newName) {
        auto done = RestoreStudentFolder(places, owner, path, until, newName);
        if (!done)
            throw AdminRefusal(
                Fill(AdminTr("AdminCli", "不能恢复%1：%2"), {Quote(path), std::strerror(errno)}));
        // Each file that failed gets its own line, and the closing line with the new folder's name
        // follows in either case.
        for (const std::string& failed : done->failed)
            out_ << Fill(AdminTr("AdminCli", "未能恢复%1"), {Quote(Shown(failed))}) << '\n';
        out_ << Fill(AdminTr("AdminCli", "已把文件夹%1恢复为%2"),
                     {Quote(path), Quote(Shown(done->folder))})
             << '\n';
        return done->failed.empty() ? 0 : 2;
    }

    // An empty result means "no limit", and only the word "none" gives it; text that ParseSize
    // cannot read throws instead, so a typing error never lifts a quota.
    static std::optional<std::int64_t> Size(const std::string& text) {
        if (text == "none") return std::nullopt;
        auto bytes = ParseSize(text);
        if (!bytes)
            throw AdminUsageError(
                Fill(AdminTr("AdminCli", "%1不是大小（例如 500M、2G 或 none）"), {Quote(text)}));
        return bytes;
    }

    void NeedClass(const std::string& group) {
        std::vector<std::string> groups;
        db_.GroupListAdmin(groups);
        for (const auto& g : groups)
            if (g == group) return;
        throw AdminRefusal(Fill(AdminTr("AdminCli", "没有班级%1"), {Quote(group)}));
    }

    // The login id of a student named by name or id.
    std::string NeedStudent(const std::string& group, const std::string& name) {
        // Checked first so that a wrong class is named as such and not reported as a missing
        // student.
        NeedClass(group);
        // Whichever of the two the teacher typed, the login id is returned, and that is what the
        // quota and version calls are given.
        for (const UserRow& row : db_.Users(group))
            if (row.UserName == name || row.UserId == name) return row.UserId;
        throw AdminRefusal(
            Fill(AdminTr("AdminCli", "班级%1没有学生%2"), {Quote(group), Quote(name)}));
    }

    std::string QuotaText(std::optional<std::int64_t> bytes) {
        return bytes ? SizeText(*bytes) : AdminTr("AdminCli", "无限额");
    }

    int ClassQuota(const std::vector<std::string>& a) {
        NeedArgs(a, 4, 4);
        NeedClass(a[2]);
        // Parsed before SetClassQuota, so an unreadable size leaves the old quota in place.
        auto bytes = Size(a[3]);
        db_.SetClassQuota(a[2], bytes);
        out_ << Fill(AdminTr("AdminCli", "班级%1的限额：%2"), {Quote(a[2]), QuotaText(bytes)})
             << '\n';
        return 0;
    }

    int StudentQuota(const std::vector<std::string>& a) {
        NeedArgs(a, 5, 5);
        std::string id = NeedStudent(a[2], a[3]);
        auto bytes = Size(a[4]);
        db_.SetStudentQuota(a[2], id, bytes);
        // After "none" the student's limit is asked from the store again, following the write, so
        // the line shows what now applies and not simply "no limit".
        out_ << Fill(AdminTr("AdminCli", "%1的限额：%2"),
                     {Quote(a[3]), bytes ? QuotaText(bytes) : QuotaText(db_.QuotaOf(a[2], id))})
             << '\n';
        return 0;
    }

    int Usage(const std::vector<std::string>& a) {
        NeedArgs(a, 3, 3);
        NeedClass(a[2]);
        for (const StudentUse& use : ClassUsage(db_, a[2])) {
            out_ << use.row.UserName << '\t' << SizeText(use.used) << '\t' << QuotaText(use.quota);
            // Using exactly the quota is not over it: 500 of 500 bytes gets no mark, 501 does. The
            // mark is an extra field that other lines lack.
            if (use.quota && use.used > *use.quota) out_ << '\t' << AdminTr("AdminCli", "超出限额");
            out_ << '\n';
        }
        return 0;
    }

    int Setting(const std::vector<std::string>& a) {
        NeedArgs(a, 4, 4);
        const std::string& key = a[2];
        const std::string& value = a[3];
        if (key == "versions-path") {
            // Called only for its refusal, and before the save, so a folder that is turned down
            // never reaches the store.
            Where(value);  // refused inside the student or resources folder
            db_.SetSafetyValue("VersionsPath", value);
        } else if (key == "keep-budget") {
            auto bytes = ParseSize(value);
            if (!bytes)
                throw AdminUsageError(Fill(
                    AdminTr("AdminCli", "%1不是大小（例如 500M、2G 或 none）"), {Quote(value)}));
            // Stored as a plain decimal byte count, not as the text that was typed.
            db_.SetSafetyValue("KeepBudget", std::to_string(*bytes));
        } else if (key == "keep-thinning") {
            if (value != "on" && value != "off")
                throw AdminUsageError(AdminTr("AdminCli", "请写 on 或 off"));
            db_.SetSafetyValue("KeepThinning", value);
        } else {
            int number = -1;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The whole word must be a number: "30x" stops before the end, "" and "+5" do not
            // parse, "-5" is below zero, and a value too large for int sets ec. The percentage
            // also ends at 100, so 100 passes and 101 does not.
            bool ok = ec == std::errc() && ptr == value.data() + value.size() && number >= 0 &&
                      (key != "free-space-percent" || number <= 100);
            if (!ok)
                throw AdminUsageError(
                    Fill(AdminTr("AdminCli", "%1不是合适的数字"), {Quote(value)}));
            // Only keep-days and free-space-percent get this far, because IsSafetyCommand lets no
            // other key through.
            db_.SetSafetyValue(key == "keep-days" ? "KeepDays" : "FreeSpacePercent", value);
        }
        out_ << AdminTr("AdminCli", "已保存。服务端在下一次上传时使用。") << '\n';
        return 0;
    }

    TZavuDiskDb& db_;
    std::ostream& out_;
};

}  // namespace

// Has to be kept in step with IsSafetyCommand and the handlers when a command or settings key is
// added.
std::string SafetyUsage() {
    return AdminTr(
        "AdminCli",
        "  保留的版本和限额：\n"
        "      class quota 班级 大小|none | student quota 班级 名字 大小|none（500M、2G）\n"
        "      student usage 班级（每个学生用了多少、限额）\n"
        "      versions 班级 名字 "
        "[路径]（保留的旧版本，最新的在前：编号、时间、操作、大小、路径）\n"
        "      restore 班级 名字 路径 [--id 编号 | --time \"YYYY-MM-DD HH:MM[:SS]\"] [--as "
        "新名字]\n"
        "          （文件夹：其中每个文件在这个时间以前最新的版本，恢复到一个新文件夹）\n"
        "      settings set versions-path 文件夹 | keep-days 天数 | keep-budget 大小\n"
        "      settings set keep-thinning on|off（旧版本随时间变少）\n"
        "      settings set free-space-percent 百分比（剩余空间少于这么多时拒绝上传）\n");
}

// Looks only at the words that choose a command, not at the number of arguments: "versions" alone
// is accepted here and then gets its usage error from NeedArgs. Other class, student and settings
// commands return false and are left to the caller.
bool IsSafetyCommand(const std::vector<std::string>& a) {
    if (a.empty()) return false;
    if (a[0] == "versions" || a[0] == "restore") return true;
    if (a.size() < 2) return false;
    if (a[0] == "class") return a[1] == "quota";
    if (a[0] == "student") return a[1] == "quota" || a[1] == "usage";
    return a[0] == "settings" && a[1] == "set" && a.size() > 2 &&
           (a[2] == "versions-path" || a[2] == "keep-days" || a[2] == "keep-budget" ||
            a[2] == "keep-thinning" || a[2] == "free-space-percent");
}

// Call only after IsSafetyCommand returned true for the same args. Refusals and usage errors leave
// as exceptions, which the caller has to catch.
int RunSafetyCommand(TZavuDiskDb& db, const std::vector<std::string>& args, std::ostream& out) {
    return SafetyAdmin(db, out).Run(args);
}

}  // namespace zavu
