/*
 * Runs the one-shot administration commands of the headless server and prints their results. A
 * command line goes either to the lesson commands or to an object that opens the database and
 * picks a handler by area and verb. Handlers check their arguments and the stored data before they
 * write, and report a wrong command line or a refused request by throwing. One outer function
 * turns those exceptions into a message and exit code 1, adding the command's help for a wrong
 * command line. Code 2 stands for work partly done.
 */
#include "server/admin/admin_cli.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "server/admin/admin_safety.h"
#include "server/admin/admin_text.h"
#include "server/admin/lesson_commands.h"
#include "server/admin/roster_commands.h"
#ifdef ZAVU_ADMIN_WITH_QT
#include "server/admin/student_cards.h"
#endif
#include "server/db/simple_db.h"
#include "server/db/student_batch.h"
#include "server/db/timetable_check.h"
#include "server/lessons/collect.h"
#include "server/versions/safety_net.h"

namespace zavu {

namespace {

namespace fs = std::filesystem;

// A wrong command line: the message, then the command's own help; exit 1
// (nothing done).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A refused request: the message, exit 1, nothing stored.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compares byte by byte after tolower, with the sizes checked first so the second string is not
// read past its end. The cast matters because UTF-8 bytes can be negative as plain char, and
// tolower is undefined for such values.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> Groups(TZavuDiskDb& db) {
    std::vector<std::string> groups;
    db.GroupListAdmin(groups);
    return groups;
}

void NeedClass(TZavuDiskDb& db, const std::string& name) {
    const auto groups = Groups(db);
    if (std::find(groups.begin(), groups.end(), name) == groups.end()) {
        throw Refusal(Fill(AdminTr("AdminCli", "没有班级%1"), {Quote(name)}));
    }
}

// The count covers the whole command, area and verb included, so "class add X" needs 3. Handlers
// call this before they index into the arguments.
void NeedArgs(const std::vector<std::string>& args, std::size_t count) {
    if (args.size() != count) throw UsageError(AdminTr("AdminCli", "参数个数不对"));
}

// A whole decimal number in [low, high], or nullopt.
std::optional<int> Number(const std::string& text, int low, int high) {
    // Nine digits at most keep stoi in range, since 999999999 fits in a 32-bit int. Signs, blanks
    // and points are refused, while leading zeros pass, so "007" is 7.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::string ReadAll(const std::string& file) {
    if (file == "-") {
        return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Refusal(Fill(AdminTr("AdminCli", "无法读取文件%1"), {Quote(file)}));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw Refusal(Fill(AdminTr("AdminCli", "无法读取文件%1"), {Quote(file)}));
    // A byte-order mark from a Windows editor is not part of the first name.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

// A day is the longest a login setting may ask for.
constexpr int kMaxMinutes = 24 * 60;

// An address in the form the server keeps it (dotted IPv4, or IPv6 text;
// an IPv4-mapped IPv6 address as IPv4); nullopt when it is not one.
std::optional<std::string> NormalAddress(const std::string& text) {
    unsigned char raw[16] = {};
    char out[INET6_ADDRSTRLEN] = {};
    // Parsing and printing again gives one spelling per address, which matters because the result
    // is the lookup key for saved logins.
    if (::inet_pton(AF_INET, text.c_str(), raw) == 1) {
        return std::string(::inet_ntop(AF_INET, raw, out, sizeof out));
    }
    if (::inet_pton(AF_INET6, text.c_str(), raw) != 1) return std::nullopt;
    in6_addr v6;
    std::memcpy(&v6, raw, sizeof v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return std::string(::inet_ntop(AF_INET, raw + 12, out, sizeof out));
    return std::string(::inet_ntop(AF_INET6, raw, out, sizeof out));
}

// Gives the untranslated source text, 1 being Monday and 7 Sunday; callers pass it through
// AdminTr. A stored day outside 1 to 7 prints as "?" and does not index past the table.
const char* WeekdayName(std::int64_t week) {
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("AdminCli", "星期一"), QT_TRANSLATE_NOOP("AdminCli", "星期二"),
        QT_TRANSLATE_NOOP("AdminCli", "星期三"), QT_TRANSLATE_NOOP("AdminCli", "星期四"),
        QT_TRANSLATE_NOOP("AdminCli", "星期五"), QT_TRANSLATE_NOOP("AdminCli", "星期六"),
        QT_TRANSLATE_NOOP("AdminCli", "星期日")};
    return week >= 1 && week <= 7 ? names[week - 1] : "?";
}

int Minutes(const std::string& value, int low) {
    const auto minutes = Number(value, low, kMaxMinutes);
    if (!minutes) {
        throw Refusal(Fill(AdminTr("AdminCli", "分钟数必须是 %1 到 %2 之间的数字：%3"),
                           {std::to_string(low), std::to_string(kMaxMinutes), value}));
    }
    return *minutes;
}

// A size as "settings set" takes it: the largest binary unit it is a
// whole number of ("500M"), else bytes.
std::string SizeSetting(std::int64_t bytes) {
    // The units run from largest to smallest, so the first exact fit wins: 524288000 bytes is no
    // whole number of gigabytes but is 500 times 1048576, giving "500M", while 1500 bytes stays
    // "1500".
    for (const auto& [unit, shift] : {std::pair{"T", 40}, {"G", 30}, {"M", 20}, {"K", 10}}) {
        const std::int64_t size = std::int64_t{1} << shift;
        // Zero divides evenly by each unit, so without the first test it would print as "0T"; it
        // falls through to "0".
        if (bytes > 0 && bytes % size == 0) return std::to_string(bytes / size) + unit;
    }
    return std::to_string(bytes);
}

bool OnOff(const std::string& value) {
    if (value != "on" && value != "off") throw Refusal(AdminTr("AdminCli", "请写 on 或 off"));
    return value == "on";
}

// The settings of one value each, by their name here and by their Config
// key (nullptr: a switch of the Setting row, known by its name only).
struct SimpleSetting {
    const char* name;
    const char* configKey;
    std::string (*show)(TZavuDiskDb& db);
    void (*set)(TZavuDiskDb& db, const std::string& value);
};

// A list switch of the Setting row (1 on, else off).
template <int SettingRow::*Switch>
std::string ShowSwitch(TZavuDiskDb& db) {
    return db.StoredSetting().*Switch == 1 ? "on" : "off";
}
template <int SettingRow::*Switch>
void SetSwitch(TZavuDiskDb& db, const std::string& value) {
    // Reads the whole row, changes one field and writes it back, so the other columns keep their
    // values. OnOff throws on a bad word before anything is written.
    SettingRow row = db.StoredSetting();
    row.*Switch = OnOff(value) ? 1 : 0;
    db.SetSetting(row);
}

// Serves both directions: "settings show" prints the entries in this order, and "settings set"
// looks a key up in them. Note the columns behind the first two: class-list is kept in UserList
// and student-list in GroupList.
const SimpleSetting kSimpleSettings[] = {
    {"class-list", nullptr, ShowSwitch<&SettingRow::UserList>, SetSwitch<&SettingRow::UserList>},
    {"student-list", nullptr, ShowSwitch<&SettingRow::GroupList>,
     SetSwitch<&SettingRow::GroupList>},
    {"seed-password-change", "SeedPasswordChange",
     [](TZavuDiskDb& db) -> std::string {
         const int minutes = db.SeedPasswordChange();
         if (minutes == TZavuDiskDb::kSeedChangeAlways) return "on";
         if (minutes == TZavuDiskDb::kSeedChangeNever) return "off";
         return std::to_string(minutes);
     },
     [](TZavuDiskDb& db, const std::string& value) {
         if (value == "on") return db.SetSeedPasswordChange(TZavuDiskDb::kSeedChangeAlways);
         if (value == "off") return db.SetSeedPasswordChange(TZavuDiskDb::kSeedChangeNever);
         // Tested here, ahead of Minutes, so the message can offer on and off as well; after it
         // the Minutes call has nothing left to refuse. The range starts at 1, so "0" is refused.
         if (!Number(value, 1, kMaxMinutes)) {
             throw Refusal(Fill(AdminTr("AdminCli", "请写 on、off 或 1 到 %1 之间的分钟数：%2"),
                                {std::to_string(kMaxMinutes), value}));
         }
         db.SetSeedPasswordChange(Minutes(value, 1));
     }},
    {"login-idle-minutes", "LoginIdleMinutes",
     [](TZavuDiskDb& db) { return std::to_string(db.LoginIdleMinutes()); },
     [](TZavuDiskDb& db, const std::string& value) { db.SetLoginIdleMinutes(Minutes(value, 0)); }},
    {"restore-logins-minutes", "RestoreLoginsMinutes",
     [](TZavuDiskDb& db) { return std::to_string(db.RestoreLoginsMinutes()); },
     [](TZavuDiskDb& db, const std::string& value) {
         db.SetRestoreLoginsMinutes(Minutes(value, 0));
     }},
    {"force-first-change", "ForceFirstChange",
     [](TZavuDiskDb& db) { return std::string(db.ForceFirstChange() ? "on" : "off"); },
     [](TZavuDiskDb& db, const std::string& value) { db.SetForceFirstChange(OnOff(value)); }},
    {"min-password-length", "MinPasswordLength",
     [](TZavuDiskDb& db) { return std::to_string(db.MinPasswordLength()); },
     [](TZavuDiskDb& db, const std::string& value) {
         const auto length = Number(value, 1, kMaxMinPasswordLength);
         if (!length) {
             throw Refusal(Fill(AdminTr("AdminCli", "请写 1 到 %1 之间的字符数：%2"),
                                {std::to_string(kMaxMinPasswordLength), value}));
         }
         db.SetMinPasswordLength(*length);
     }},
    {"syslog-to-all", "SysLogToAll",
     [](TZavuDiskDb& db) { return std::string(db.SysLogToAll() ? "1" : "0"); },
     [](TZavuDiskDb& db, const std::string& value) {
         if (value != "0" && value != "1") throw Refusal(AdminTr("AdminCli", "请写 0 或 1"));
         db.SetSysLogToAll(value == "1");
     }},
};

// Carries out one command against a database opened for it. Results go to one stream, warnings and
// refused lines to the other, so redirected results stay free of notices. When nothing throws, the
// handler's return value is the exit code that RunAdminCommand passes on.
class Admin {
  public:
    Admin(const std::string& dbPath, ZavuDiskDbOptions options, std::ostream& out,
          std::ostream& err)
        : dbPath_(dbPath),
          db_(TZavuDiskDb::OpenOrCreate(dbPath, std::move(options))),
          out_(out),
          err_(err) {}

    int Run(const std::vector<std::string>& a) {
        const std::string& area = a[0];
        const std::string verb = a.size() > 1 ? a[1] : "";
        if (IsSafetyCommand(a)) return RunSafetyCommand(*db_, a, out_);
#ifdef ZAVU_ADMIN_WITH_QT
        // Must come before the general student branch, whose handler does not know "cards" and
        // would call it an unknown command.
        if (area == "student" && verb == "cards") return RunCardsCommand(*db_, a, out_, err_);
#else
        // The cards are drawn with Qt's PDF writer, which this build lacks.
        if (area == "student" && verb == "cards")
            throw Refusal(
                AdminTr("AdminCli", "这个版本不能打印登录卡片：需要带窗口（Qt）的版本。"));
#endif
        if (area == "class") return Class(verb, a);
        if (area == "student") return Student(verb, a);
        if (area == "timetable") return TimeTable(verb, a);
        if (area == "settings") return Settings(verb, a);
        if (area == "logout") return Logout(a);
        if (IsRosterCommand(area)) return RunRosterCommand(*db_, db_->StoredPause(), a, out_, err_);
        throw UsageError(Fill(AdminTr("AdminCli", "未知命令%1"), {Quote(area)}));
    }

  private:
    int Class(const std::string& verb, const std::vector<std::string>& a) {
        if (verb == "list") {
            NeedArgs(a, 2);
            for (const std::string& group : Groups(*db_)) out_ << group << '\n';
            return 0;
        }
        if (verb == "add") {
            NeedArgs(a, 3);
            const std::string& name = a[2];
            if (name.empty()) throw Refusal(AdminTr("AdminCli", "班级名称不能为空"));
            // An empty result means the name is acceptable. Otherwise the text is looked up in the
            // "Names" translation context and printed straight after the quoted name.
            if (std::string problem = NameProblem(name, NameKind::kClass); !problem.empty()) {
                throw Refusal(Fill(AdminTr("AdminCli", "班级名称%1%2"),
                                   {Quote(name), AdminTr("Names", problem.c_str())}));
            }
            for (const std::string& group : Groups(*db_)) {
                // Names that differ only in letter case count as duplicates: with "Class1A"
                // stored, adding "class1a" is refused, and the message shows the stored spelling.
                // Other commands look a class up by its exact spelling.
                if (SameIgnoringCase(group, name)) {
                    throw Refusal(Fill(AdminTr("AdminCli", "班级%1已经存在"), {Quote(group)}));
                }
            }
            db_->AddGroup(name);
            out_ << Fill(AdminTr("AdminCli", "已添加班级%1"), {Quote(name)}) << '\n';
            return 0;
        }
        if (verb == "delete") {
            NeedArgs(a, 3);
            NeedClass(*db_, a[2]);
            // Counted before the deletion, while the class is still there to be asked for its
            // students.
            const std::size_t students = db_->Users(a[2]).size();
            db_->DeleteGroup(a[2]);
            out_ << Fill(AdminTr("AdminCli", "已删除班级%1；它的 %2 名学生的账号和文件夹保留。"),
                         {Quote(a[2]), std::to_string(students)})
                 << '\n';
            return 0;
        }
        throw UsageError(Fill(AdminTr("AdminCli", "未知命令%1"), {Quote("class " + verb)}));
    }

    int Student(const std::string& verb, const std::vector<std::string>& a) {
        if (verb == "list") {
            NeedArgs(a, 3);
            NeedClass(*db_, a[2]);
            for (const UserRow& row : db_->Users(a[2])) {
                out_ << row.UserName;
                if (row.hasInitialPassword) out_ << '\t' << AdminTr("AdminCli", "初始密码");
                out_ << '\n';
            }
            return 0;
        }
        if (verb == "add") {
            NeedArgs(a, 4);
            // The class is checked before ReadAll, so a mistyped class is refused without reading
            // the file or waiting for standard input.
            NeedClass(*db_, a[2]);
            return AddStudents(a[2], ReadAll(a[3]));
        }
        if (verb == "delete") {
            NeedArgs(a, 4);
            NeedStudent(a[2], a[3]);
            db_->DeleteUser(a[3], a[2]);
            out_ << Fill(AdminTr("AdminCli", "已删除学生%1；文件夹保留。"), {Quote(a[3])}) << '\n';
            return 0;
        }
        if (verb == "reset-password") {
            NeedArgs(a, 4);
            NeedStudent(a[2], a[3]);
            if (!db_->ResetPassword(a[2], a[3])) {
                throw Refusal(
                    Fill(AdminTr("AdminCli", "班级%1没有学生%2"), {Quote(a[2]), Quote(a[3])}));
            }
            out_ << Fill(AdminTr("AdminCli", "%1的密码已重置为初始密码。"), {Quote(a[3])}) << '\n';
            return 0;
        }
        throw UsageError(Fill(AdminTr("AdminCli", "未知命令%1"), {Quote("student " + verb)}));
    }

    void NeedStudent(const std::string& group, const std::string& name) {
        NeedClass(*db_, group);
        for (const UserRow& row : db_->Users(group)) {
            if (row.UserName == name) return;
        }
        throw Refusal(Fill(AdminTr("AdminCli", "班级%1没有学生%2"), {Quote(group), Quote(name)}));
    }

    int AddStudents(const std::string& group, const std::string& lines) {
        // Splitting gives two lists, the usable names and the refused lines with a reason for
        // each. Refused lines do not stop the rest from being stored; they are reported on the
        // error stream and affect the exit code.
        StudentBatch batch = SplitStudentBatch(lines);
        // Taken before AddUser, which works on the list in place and leaves the names it added.
        // With 4 usable names of which 1 is already in the class, typed is 4, names ends with 3,
        // and the difference of 1 is reported as not added again.
        const std::size_t typed = batch.names.size();
        std::vector<std::string> names = std::move(batch.names);
        const std::string root = db_->StoredSetting().RootPath;
        if (!names.empty()) db_->AddUser(names, group, root);
        out_ << Fill(AdminTr("AdminCli", "已添加 %1 名学生到班级%2。"),
                     {std::to_string(names.size()), Quote(group)})
             << '\n';
        if (typed > names.size()) {
            out_ << Fill(AdminTr("AdminCli", "%1 个名字已在班级中或重复，未再添加。"),
                         {std::to_string(typed - names.size())})
                 << '\n';
        }
        if (!names.empty() && root.empty()) {
            out_ << AdminTr("AdminCli",
                            "还没有设置学生文件夹（settings set root）：每个学生的文件夹"
                            "将在其第一次登录时创建。")
                 << '\n';
        }
        for (const RefusedLine& refused : batch.refused) {
            err_ << Fill(AdminTr("AdminCli", "未添加%1：%2"),
                         {Quote(refused.line), AdminTr("Names", refused.reason.c_str())})
                 << '\n';
        }
        // Names dropped as already present do not count as a failure: a list of known names alone
        // returns 0. With refused lines the code is 2 when at least one student was added and 1
        // when none was.
        if (batch.refused.empty()) return 0;
        return names.empty() ? 1 : 2;  // some stored, some refused: partly done
    }

    int TimeTable(const std::string& verb, const std::vector<std::string>& a) {
        if (verb == "list") {
            NeedArgs(a, 2);
            for (const TimeTableRow& row : db_->TimeTableRows()) {
                out_ << row.Id << '\t' << AdminTr("AdminCli", WeekdayName(row.Week)) << '\t'
                     << row.BeginTime << '\t' << row.EndTime << '\t' << row.GroupName << '\n';
            }
            out_ << (db_->StoredPause() ? AdminTr("AdminCli", "时间表：暂停（所有班级都可以登录）")
                                        : AdminTr("AdminCli", "时间表：生效"))
                 << '\n';
            return 0;
        }
        if (verb == "add") {
            NeedArgs(a, 6);
            const auto week = Number(a[2], 1, 7);
            if (!week)
                throw Refusal(
                    Fill(AdminTr("AdminCli", "星期必须是 1 到 7 之间的数字：%1"), {a[2]}));
            // The check separates problems that refuse the row from overlaps that bring a warning,
            // so its result is used twice: before the row is stored and after.
            const TimeTableRowCheck check = CheckTimeTableRow(*db_, *week, a[3], a[4], a[5]);
            RefuseRow(check, a);
            try {
                db_->AddTimeTable(*week, a[3], a[4], a[5]);
            } catch (const std::invalid_argument&) {
                throw Refusal(
                    Fill(AdminTr("AdminCli", "时间必须写成 时:分，例如 8:00 或 14:35：%1 %2"),
                         {a[3], a[4]}));
            }
            out_ << AdminTr("AdminCli", "已添加时间表记录。") << '\n';
            // Overlapping rows are allowed, so the row stays stored and the command still returns
            // 0.
            WarnOverlaps(check);
            return 0;
        }
        if (verb == "delete") {
            NeedArgs(a, 3);
            const auto id = Number(a[2], 1, 999999999);
            const auto rows = db_->TimeTableRows();
            // The id test comes first, so the lambda does not dereference an empty optional. An
            // unreadable number and an unknown id get the same message.
            if (!id || std::none_of(rows.begin(), rows.end(),
                                    [&](const TimeTableRow& r) { return r.Id == *id; })) {
                throw Refusal(Fill(AdminTr("AdminCli", "没有编号为 %1 的时间表记录"), {a[2]}));
            }
            db_->DeleteTimeTable(*id);
            out_ << AdminTr("AdminCli", "已删除时间表记录。") << '\n';
            return 0;
        }
        if (verb == "pause") {
            NeedArgs(a, 3);
            if (a[2] != "on" && a[2] != "off")
                throw UsageError(AdminTr("AdminCli", "请写 on 或 off"));
            db_->SetStoredPause(a[2] == "on");
            out_ << (a[2] == "on" ? AdminTr("AdminCli", "时间表已暂停：所有班级都可以登录。")
                                  : AdminTr("AdminCli", "时间表已恢复生效。"))
                 << '\n';
            return 0;
        }
        throw UsageError(Fill(AdminTr("AdminCli", "未知命令%1"), {Quote("timetable " + verb)}));
    }

    // A row that names no class, or whose period is empty, is refused.
    static void RefuseRow(const TimeTableRowCheck& check, const std::vector<std::string>& a) {
        // Unreadable times come first, since comparing begin and end means nothing without them.
        if (check.badTime) {
            throw Refusal(Fill(AdminTr("AdminCli", "时间必须写成 时:分，例如 8:00 或 14:35：%1 %2"),
                               {a[3], a[4]}));
        }
        if (!check.unknownClasses.empty()) {
            std::string names;
            for (const std::string& name : check.unknownClasses) names += Quote(name);
            throw Refusal(Fill(AdminTr("AdminCli", "没有班级%1"), {names}));
        }
        if (check.endNotAfterBegin) {
            throw Refusal(
                Fill(AdminTr("AdminCli", "结束时间必须晚于开始时间：%1 %2"), {a[3], a[4]}));
        }
    }

    void WarnOverlaps(const TimeTableRowCheck& check) {
        for (const TimeTableRow& row : check.overlaps) {
            err_ << Fill(AdminTr("AdminCli", "注意：与第 %1 条记录（%2 %3-%4 %5）时间重叠。"),
                         {std::to_string(row.Id), AdminTr("AdminCli", WeekdayName(row.Week)),
                          row.BeginTime, row.EndTime, row.GroupName})
                 << '\n';
        }
    }

    int Settings(const std::string& verb, const std::vector<std::string>& a) {
        if (verb == "list" || verb == "show") {
            NeedArgs(a, 2);
            // The output is one name, a tab and its value per line. Where no collect or versions
            // path was stored, the default worked out from the other folders is shown, so the list
            // gives what applies and not merely what was saved.
            const SettingRow s = db_->StoredSetting();
            out_ << "root\t" << s.RootPath << '\n'
                 << "public\t" << s.PublicPath << '\n'
                 << "initial-password\t" << db_->InitialPassword() << '\n'
                 << "port\t" << db_->Port() << '\n';
            for (const SimpleSetting& setting : kSimpleSettings)
                out_ << setting.name << '\t' << setting.show(*db_) << '\n';
            const std::string collect = db_->CollectPath();
            out_ << "collect-path\t"
                 << (collect.empty() ? DefaultCollectDir(s.RootPath).string() : collect) << '\n';
            // keepBudget is optional: a stored size prints in the short form, for example "500M",
            // and an absent one as "quota". VersionsFolder may give no folder, and the path then
            // prints empty.
            const TZavuDiskDb::SafetySettings safety = db_->Safety();
            out_ << "versions-path\t"
                 << (safety.versionsPath.empty()
                         ? VersionsFolder({}, s.RootPath, {s.PublicPath}).value_or("")
                         : safety.versionsPath)
                 << '\n'
                 << "keep-days\t" << safety.keepDays << '\n'
                 << "keep-budget\t"
                 << (safety.keepBudget ? SizeSetting(*safety.keepBudget) : std::string("quota"))
                 << '\n'
                 << "free-space-percent\t" << safety.freeSpacePercent << '\n';
            out_ << "database\t" << dbPath_ << '\n';
            return 0;
        }
        if (verb != "set") {
            throw UsageError(Fill(AdminTr("AdminCli", "未知命令%1"), {Quote("settings " + verb)}));
        }
        NeedArgs(a, 4);
        const std::string& key = a[2];
        const std::string& value = a[3];
        if (key == "root" || key == "public") {
            // A relative path would mean a different folder in each process, depending on its
            // working directory.
            if (!fs::path(value).is_absolute()) {
                throw Refusal(
                    Fill(AdminTr("AdminCli", "文件夹必须是完整路径（以 / 开头）：%1"), {value}));
            }
            // Root and public share the Setting row, so the row is read, one path replaced and the
            // whole written back, keeping the other path and the list switches.
            SettingRow s = db_->StoredSetting();
            (key == "root" ? s.RootPath : s.PublicPath) = value;
            db_->SetSetting(s);
            std::error_code ec;
            // The error_code form does not throw, so a path that cannot be examined counts as no
            // folder. The value is already stored by then: a missing folder brings a note, not a
            // refusal, and the command returns 0.
            if (!fs::is_directory(value, ec)) {
                err_ << Fill(AdminTr("AdminCli", "注意：文件夹%1现在不存在。"), {Quote(value)})
                     << '\n';
            }
            out_ << AdminTr("AdminCli", "已保存；服务端下次启动时生效。") << '\n';
            return 0;
        }
        if (key == "collect-path" || key == "CollectPath") {
            if (!fs::path(value).is_absolute()) {
                throw Refusal(
                    Fill(AdminTr("AdminCli", "文件夹必须是完整路径（以 / 开头）：%1"), {value}));
            }
            // The same rule as each collection's: never where students look.
            const SettingRow s = db_->StoredSetting();
            if (CollectDirSeenByStudents(value, s.RootPath, s.PublicPath, Groups(*db_))) {
                throw Refusal(Fill(AdminTr("AdminCli",
                                           "收取文件夹%1在学生文件夹或资源文件夹中："
                                           "学生会看到收上来的作业"),
                                   {Quote(value)}));
            }
            // Stored without "." and ".." steps: "/srv/a/../b" becomes "/srv/b". The change is
            // purely textual, so symbolic links are not resolved.
            db_->SetCollectPath(fs::path(value).lexically_normal().string());
            out_ << AdminTr("AdminCli", "已保存收取文件夹。") << '\n';
            return 0;
        }
        if (key == "initial-password") {
            if (auto problem = db_->InitialPasswordProblem(value)) {
                throw Refusal(Fill(AdminTr("Passwords", problem->text),
                                   {std::to_string(db_->MinPasswordLength())}));
            }
            db_->SetInitialPassword(value);
            out_ << AdminTr("AdminCli", "已保存初始密码。") << '\n';
            return 0;
        }
        if (key == "port") {
            const auto port = Number(value, 1, 65535);
            if (!port) throw Refusal(AdminTr("AdminCli", "端口必须是 1 到 65535 之间的数字"));
            db_->SetPort(*port);
            out_ << AdminTr("AdminCli", "已保存；服务端下次启动时生效。") << '\n';
            return 0;
        }
        for (const SimpleSetting& setting : kSimpleSettings) {
            // An entry answers to its command name or its Config key. The null test must come
            // first, because comparing a string with a null pointer is undefined; class-list and
            // student-list have no key.
            if (key != setting.name && !(setting.configKey && key == setting.configKey)) continue;
            setting.set(*db_, value);
            out_ << AdminTr("AdminCli", "已保存；正在运行的服务端两秒内生效。") << '\n';
            return 0;
        }
        throw UsageError(Fill(AdminTr("AdminCli", "未知设置%1"), {Quote(key)}));
    }

    int Logout(const std::vector<std::string>& a) {
        NeedArgs(a, 2);
        const auto ip = NormalAddress(a[1]);
        if (!ip) throw UsageError(Fill(AdminTr("AdminCli", "不是 IP 地址：%1"), {a[1]}));
        // Read before the deletion, since the closing message names the class and student from it.
        const auto login = db_->SavedLoginOf(*ip);
        // A missing login and one that vanished before the deletion get the same refusal, so
        // success is printed only when this command removed it.
        if (!login || !db_->DeleteSavedLogin(*ip))
            throw Refusal(Fill(AdminTr("AdminCli", "地址 %1 没有登录"), {*ip}));
        out_ << Fill(AdminTr("AdminCli", "已结束 %1 上%2班%3的登录。"),
                     {*ip, Quote(login->group), Quote(login->userId)})
             << '\n';
        return 0;
    }

    const std::string dbPath_;
    std::unique_ptr<TZavuDiskDb> db_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

// The words named here mirror the areas that Run dispatches on, while the lesson and roster
// modules answer for their own words. A new area has to be added in both places.
bool IsAdminCommand(std::string_view word) {
    return word == "class" || word == "student" || word == "timetable" || word == "settings" ||
           word == "logout" || word == "versions" || word == "restore" || IsLessonCommand(word) ||
           IsRosterCommand(word);
}

// Looks up the one Config row through a plain TSimpleDb, without opening the full TZavuDiskDb. No
// row means not paused, and so does a value other than "1".
bool StoredPause(const std::string& dbPath) {
    TSimpleDb db(dbPath);
    if (db.Select("Config", {{"Key", std::string(TZavuDiskDb::kPauseKey)}}) == 0) return false;
    return db.Query().FieldByName("Value").AsString() == "1";
}

// CommandUsage cuts this text by lines, so the layout matters: the first line is the heading, and
// a line belongs to a command when its first word is that command. An explanation on a line of its
// own is therefore left out of the command's short help. Breaks in the source do not count, since
// adjacent literals are joined; the newline characters inside them do.
std::string HeadlessUsage() {
    return AdminTr(
               "AdminCli",
               "用法：\n"
               "  zavuserver-headless [--db 文件] [--root 文件夹] [--public 文件夹] [--port 端口]\n"
               "                      [--bind 地址] [--pause-timetable]\n"
               "      运行服务端（没有窗口）。没有 --root/--public 时用数据库中保存的文件夹，\n"
               "      没有 --port 时用保存的端口（默认 18783）。\n"
               "  zavuserver-headless [--db 文件] 命令 ...\n"
               "      class list | class add 班级 | class delete 班级\n"
               "      student list 班级 | student add 班级 名单文件（每行一个名字，- 为标准输入）\n"
               "      student delete 班级 名字 | student reset-password 班级 名字\n"
               "      student cards 班级 [姓名...] [--all] --pdf 文件 [--host 地址]\n"
               "          （登录卡片；没有自己密码的学生、--all 全班或点名的学生得到新密码）\n"
               "      timetable list | timetable add 星期(1-7) 开始 结束 班级\n"
               "      timetable delete 编号 | timetable pause on|off\n"
               "      settings show | settings set root|public|initial-password|port 值\n"
               "      settings set seed-password-change on|off|分钟数（CHGPSW "
               "只在登录后这么久内有效）\n"
               "      settings set login-idle-minutes 分钟数（这么久没有命令就结束登录；0 "
               "为不结束）\n"
               "      settings set restore-logins-minutes "
               "分钟数（服务端停止少于这么久才恢复登录）\n"
               "      settings set syslog-to-all 0|1（1：所有机器都能读取日志）\n"
               "      settings set force-first-change on|off（初始密码登录后须先改密码）\n"
               "      settings set collect-path 文件夹（收取作业的默认位置；不能在学生文件夹或"
               "资源文件夹中）\n"
               "      logout 地址（结束这台机器上的登录）\n"
               "      roster [班级]（谁已登录；默认为时间表现在的班级）\n"
               "      log [--since \"YYYY-MM-DD HH:MM\"] [--class 班级] [--csv]（登录记录，保留 30 "
               "天）\n"
               "  数据库默认是 "
               "$XDG_DATA_HOME/zavudisk/zavuDisk.db（~/.local/share/zavudisk/）。\n") +
           AdminTr("AdminCli",
                   "  密码：\n"
                   "      settings set min-password-length 字符数（学生的新密码和初始密码至少"
                   "这么长；默认 6）\n") +
           AdminTr("AdminCli",
                   "  学生登录窗口的列表：\n"
                   "      settings set class-list on|off（列出班级）\n"
                   "      settings set student-list on|off（列出所选班级的学生名字）\n") +
           AdminTr("AdminCli", "  课堂命令：\n") + LessonUsage() + SafetyUsage() +
           AdminTr("AdminCli",
                   "  每个命令的结果：0 完成；1 没有做任何改动（包括命令写错）；"
                   "2 只完成了一部分（例如名单中有不能添加的行）。\n");
}

// A command that matches no line gets the whole text. The empty command is such a case, because
// each word cut out below has at least one character.
std::string CommandUsage(const std::string& command) {
    const std::string all = HeadlessUsage();
    std::istringstream lines(all);
    std::string heading, line, own;
    std::getline(lines, heading);
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        // For a line with 6 spaces and then "class list", first is 6, the next space is at 11, and
        // the 5 characters between them are "class". Without a later space the count is huge, and
        // substr stops at the end of the line.
        const std::string word = line.substr(first, line.find(' ', first) - first);
        if (word == command) own += line + '\n';
    }
    if (own.empty()) return all;
    return heading + '\n' + own;
}

int RunAdminCommand(const std::string& dbPath, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, ZavuDiskDbOptions options) {
    try {
        if (args.empty()) throw UsageError(AdminTr("AdminCli", "缺少命令"));
        // Lesson commands get the path and not an open database, so they branch off before Admin
        // opens one. Only one of the two branches runs, so options is moved from once.
        if (IsLessonCommand(args[0])) {
            return RunLessonCommand(dbPath, args, out, err, std::move(options), std::time(nullptr));
        }
        Admin admin(dbPath, std::move(options), out, err);
        return admin.Run(args);
    } catch (const UsageError& e) {
        // args can be empty here, since a missing command itself throws a UsageError; the empty
        // word then selects the full help.
        err << "zavuserver-headless: " << e.what() << "\n"
            << CommandUsage(args.empty() ? "" : args[0]);
        return 1;
    } catch (const AdminUsageError& e) {
        err << "zavuserver-headless: " << e.what() << "\n" << CommandUsage(args[0]);
        return 1;
    } catch (const std::exception& e) {
        // Refusals and database errors end here with the message alone. UsageError derives from
        // std::exception too, so its handler has to stand above this one.
        err << "zavuserver-headless: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace zavu
