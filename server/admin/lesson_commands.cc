/*
 * Runs the teacher's handout, collect and return from a shell. RunLessonCommand opens the store in
 * a Lessons object, which parses the words, reads the class into a ClassRoom and passes that to
 * HandOut, ReturnWork or Collect. Free functions turn the resulting reports into text without
 * touching a stream, and Lessons sends results to one stream and failures to the other. A refusal
 * travels as an exception up to RunLessonCommand, where it becomes a message and an exit code.
 */
#include "server/admin/lesson_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "server/admin/admin_text.h"
#include "server/lessons/collect.h"
#include "server/lessons/handout.h"
#include "server/versions/size_text.h"

namespace zavu {

namespace {

namespace fs = std::filesystem;
using Kind = LessonRefusal::Kind;

// kDone and kPartly follow from a report's Complete(); kRefused comes only from the handlers in
// RunLessonCommand.
constexpr int kDone = 0, kRefused = 1, kPartly = 2;

// A wrong command line or a request refused before anything changed.
struct Refused : std::runtime_error {
    Refused(const std::string& message, bool usage = false)
        : std::runtime_error(message), showUsage(usage) {}
    // Set for a malformed command line, where the usage lines help the reader; RunLessonCommand
    // prints them after the message.
    bool showUsage;
};

// Positional words and "--name value" / "--flag" options.
struct CommandLine {
    std::vector<std::string> words;
    std::map<std::string, std::string> values;
    bool zip = false;
};

// Starts behind the command word and sorts the rest into words and options, in any order. `valued`
// lists the options that take a value, so each command accepts only its own: "--deadline" is
// unknown to handout.
CommandLine Parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                  bool allowZip) {
    CommandLine line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (allowZip && a == "--zip") {
            line.zip = true;
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            // Refuses an option at the end of the line and one given twice, so a second "--as"
            // cannot silently win over the first.
            if (i + 1 >= args.size() || line.values.contains(a)) {
                throw Refused(Fill(AdminTr("Lessons", "%1后面要写一个值"), {a}), true);
            }
            // `a` stays bound to the option while ++i moves on to its value. The value is taken as
            // it stands, even if it starts with "--".
            line.values[a] = args[++i];
        } else if (a.starts_with("--")) {
            throw Refused(Fill(AdminTr("Lessons", "未知参数：%1"), {a}), true);
        } else {
            line.words.push_back(a);
        }
    }
    return line;
}

std::optional<std::string> Value(const CommandLine& line, const std::string& key) {
    auto it = line.values.find(key);
    if (it == line.values.end()) return std::nullopt;
    return it->second;
}

class Lessons {
  public:
    // Opening the store may throw; RunLessonCommand constructs the object inside its try block, so
    // that ends as a refusal too.
    Lessons(const std::string& dbPath, ZavuDiskDbOptions options, std::ostream& out,
            std::ostream& err, std::time_t now)
        : db_(TZavuDiskDb::OpenOrCreate(dbPath, std::move(options))),
          out_(out),
          err_(err),
          now_(now) {}

    // Needs a non-empty `args` whose first word passed IsLessonCommand: whatever is neither
    // handout nor collect runs as return.
    int Run(const std::vector<std::string>& args) {
        if (args[0] == "handout") return HandOutCommand(args);
        if (args[0] == "collect") return CollectCommand(args);
        return ReturnCommand(args);
    }

  private:
    ClassRoom Room(const std::string& group) { return ReadClassRoom(*db_, group); }

    // Counts positional words only, without the command word or option values: "handout 3A
    // sheet.pdf --as Work" has two.
    static void NeedWords(const CommandLine& line, std::size_t count) {
        if (line.words.size() != count) throw Refused(AdminTr("Lessons", "参数个数不对"), true);
    }

    // One line per student, then the total; failures on standard error.
    int Placed(const PlacementReport& report) {
        // Placed names and students without a folder in the collection go to `out_` as "student,
        // tab, text". The text of the other two kinds already names the student, so it goes to
        // `err_` alone.
        for (const PlacementLine& line : PlacementLines(report)) {
            switch (line.kind) {
                case PlacementLine::Kind::kPlaced:
                case PlacementLine::Kind::kNotInCollection:
                    out_ << line.student << '\t' << line.text << '\n';
                    break;
                case PlacementLine::Kind::kFailed:
                case PlacementLine::Kind::kStranger:
                    err_ << line.text << '\n';
                    break;
            }
        }
        out_ << PlacementTotal(report) << '\n';
        return report.Complete() ? kDone : kPartly;
    }

    int HandOutCommand(const std::vector<std::string>& args) {
        const CommandLine line = Parse(args, {"--as"}, false);
        NeedWords(line, 2);
        return Placed(HandOut(Room(line.words[0]), line.words[1], Value(line, "--as")));
    }

    int ReturnCommand(const std::vector<std::string>& args) {
        const CommandLine line = Parse(args, {"--as"}, false);
        NeedWords(line, 2);
        return Placed(ReturnWork(Room(line.words[0]), line.words[1], Value(line, "--as")));
    }

    int CollectCommand(const std::vector<std::string>& args) {
        const CommandLine line = Parse(args, {"--to", "--deadline"}, true);
        NeedWords(line, 2);
        // The class and the deadline are read before Collect runs, so an unknown class or a
        // mistyped time is refused before any copying starts.
        const ClassRoom room = Room(line.words[0]);
        CollectOptions options;
        options.now = now_;
        options.zip = line.zip;
        // The same words go into the options for Collect and into the table printed below.
        options.words = LessonSummaryWords();
        if (auto deadline = Value(line, "--deadline"))
            options.deadline = ReadDeadline(*deadline, now_);
        // A folder given with "--to" wins over the stored one, for this run only; nothing is
        // written back to the store.
        options.dir = Value(line, "--to").value_or(StoredCollectDir(*db_, room).string());
        const CollectReport report = Collect(room, line.words[1], options);

        out_ << Fill(AdminTr("Lessons", "收取到%1"), {Quote(report.collection.string())}) << '\n';
        out_ << PlainTable(
            SummaryTable(report.students, options.deadline, options.words, SizeText));
        out_ << CollectTotal(report) << '\n';
        // Only a finished archive is announced here; a failed one is reported by CollectProblems
        // below.
        if (report.archive && report.archive->ok()) {
            out_ << Fill(AdminTr("Lessons", "压缩包：%1"),
                         {Quote(report.archive->archive.string())})
                 << '\n';
        }
        for (const std::string& problem : CollectProblems(report)) err_ << problem << '\n';
        return report.Complete() ? kDone : kPartly;
    }

    std::unique_ptr<TZavuDiskDb> db_;
    std::ostream& out_;
    std::ostream& err_;
    // Fixed for the whole run: the collection and a deadline typed as "HH:MM" are both based on
    // the same moment, even if midnight passes meanwhile.
    const std::time_t now_;
};

}  // namespace

// Checks the class against the store's list first, so a mistyped name gives an error and not an
// empty room.
ClassRoom ReadClassRoom(TZavuDiskDb& db, const std::string& group) {
    std::vector<std::string> groups;
    db.GroupListAdmin(groups);
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        throw std::runtime_error(Fill(AdminTr("Lessons", "没有班级%1"), {Quote(group)}));
    }
    ClassRoom room;
    room.group = group;
    std::string root, publicPath;
    // GetSetting hands out five values at once; these three are needed only to make the call.
    int groupList = 0, userList = 0, autoRun = 0;
    db.GetSetting(root, publicPath, groupList, userList, autoRun);
    room.root = root;
    room.publicPath = publicPath;
    db.UserList(group, room.students);
    for (const std::string& student : room.students) {
        // Only students with a quota get an entry, so a missing key in `quotas` means that none
        // was found, not a quota of zero.
        if (auto quota = db.QuotaOf(group, student)) room.quotas[student] = *quota;
    }
    return room;
}

// An empty stored path selects the default folder, which is derived from the room's root.
std::filesystem::path StoredCollectDir(TZavuDiskDb& db, const ClassRoom& room) {
    const std::string stored = db.CollectPath();
    return stored.empty() ? DefaultCollectDir(room.root) : std::filesystem::path(stored);
}

// Turns ParseDeadline's empty result into an error that shows both accepted forms and the text as
// typed. Thrown as std::runtime_error, it is printed without the usage lines.
std::time_t ReadDeadline(const std::string& text, std::time_t now) {
    if (auto deadline = ParseDeadline(text, now)) return *deadline;
    throw std::runtime_error(
        Fill(AdminTr("Lessons",
                     "截止时间要写成 \"YYYY-MM-DD HH:MM\" 或今天的 \"HH:MM\"，例如 \"2024-03-05 "
                     "16:00\"、\"16:00\"：%1"),
             {text}));
}

// Gives each kind of refusal its own sentence around the quoted detail. The switch has no default,
// so a compiler can warn when a new Kind lacks a text; e.what() after it serves a value outside
// the listed ones.
std::string LessonRefusalText(const LessonRefusal& e) {
    const std::string what = Quote(e.detail());
    switch (e.kind()) {
        case Kind::kNoStudents:
            return Fill(AdminTr("Lessons", "班级%1没有学生"), {what});
        case Kind::kNoSource:
            return Fill(AdminTr("Lessons", "%1不存在，或不是文件或文件夹"), {what});
        case Kind::kInsideStudentRoot:
            return Fill(
                AdminTr("Lessons", "%1在学生文件夹或资源文件夹中，或包含学生文件夹：学生会看到它"),
                {what});
        case Kind::kBadName:
            return Fill(AdminTr("Lessons",
                                "名称%1不能使用：不能为空、“.”或“..”，不能包含“/”、“\\”或控制字符"),
                        {what});
        case Kind::kNoRoot:
            return Fill(AdminTr("Lessons", "学生文件夹%1没有设置或不存在（settings set root）"),
                        {what});
        case Kind::kNothingToReturn:
            return Fill(AdminTr("Lessons", "%1中没有这个班级学生的文件夹"), {what});
        case Kind::kCannotCreate:
            // e.error() is read as an errno value here.
            return Fill(AdminTr("Lessons", "无法创建%1：%2"), {what, std::strerror(e.error())});
        case Kind::kNoSuchFolder: {
            std::string names;
            // Puts the separator before each name but the first: the choices A and B become
            // “A”、“B”. With no choices the list stays empty, and the other sentence is used.
            for (const std::string& name : e.choices())
                names += (names.empty() ? "" : AdminTr("Lessons", "、")) + Quote(name);
            return e.choices().empty()
                       ? Fill(AdminTr("Lessons", "没有学生有文件夹%1；学生们还没有任何文件夹"),
                              {what})
                       : Fill(AdminTr("Lessons", "没有学生有文件夹%1。学生们有的文件夹：%2"),
                              {what, names});
        }
        case Kind::kNotCollection:
            return Fill(AdminTr("Lessons",
                                "%1不是完成的收取：没有 summary.csv，或收取未完成（名称以“-未完成”"
                                "结尾），或仍在进行"),
                        {what});
    }
    return e.what();
}

namespace {

// `f.error` is an errno value. EDQUOT gets its own wording, because the system's text would not
// say that the student's quota is meant. Without a path the reason stands alone.
std::string CopyFailureText(const CopyFailure& f) {
    const std::string reason =
        f.error == EDQUOT ? AdminTr("Lessons", "会超出这名学生的配额") : std::strerror(f.error);
    return f.path.empty() ? reason : Quote(f.path) + " " + reason;
}

}  // namespace

// Looks the texts up anew on each call and keeps no static copy, so in a Qt build they follow the
// translator installed at that time.
SummaryWords LessonSummaryWords() {
    SummaryWords w;
    w.header = {AdminTr("Lessons", "姓名"),     AdminTr("Lessons", "已交"),
                AdminTr("Lessons", "文件数"),   AdminTr("Lessons", "字节数"),
                AdminTr("Lessons", "最后修改"), AdminTr("Lessons", "迟交"),
                AdminTr("Lessons", "备注")};
    w.yes = AdminTr("Lessons", "是");
    w.no = AdminTr("Lessons", "否");
    w.missing = AdminTr("Lessons", "未交");
    w.empty = AdminTr("Lessons", "空文件夹");
    w.size = AdminTr("Lessons", "大小");
    w.incomplete = AdminTr("Lessons", "复制不完整");
    w.notReached = AdminTr("Lessons", "未收取（磁盘已满）");
    w.unfinished = AdminTr("Lessons", "收取未完成");
    return w;
}

// Lists the class's students first, then those with nothing to return, then strangers. For kPlaced
// the text is just the name the copy got; for the other kinds it is a message ready to show.
std::vector<PlacementLine> PlacementLines(const PlacementReport& report) {
    using K = PlacementLine::Kind;
    std::vector<PlacementLine> lines;
    for (const StudentPlacement& s : report.students) {
        if (s.outcome.ok()) {
            lines.push_back({K::kPlaced, s.student, s.outcome.name});
        } else {
            lines.push_back({K::kFailed, s.student,
                             Fill(AdminTr("Lessons", "未能复制给%1：%2"),
                                  {Quote(s.student), CopyFailureText(s.outcome.failure)})});
        }
    }
    for (const std::string& s : report.nothingToReturn) {
        lines.push_back(
            {K::kNotInCollection, s, AdminTr("Lessons", "（收取中没有这名学生的文件夹）")});
    }
    for (const std::string& s : report.strangers) {
        lines.push_back(
            {K::kStranger, s,
             Fill(AdminTr("Lessons", "注意：%1不是这个班级的学生，没有退回。"), {Quote(s)})});
    }
    return lines;
}

// Counts the entries of `report.students` alone; the lists `nothingToReturn` and `strangers` are
// not added. With 30 entries of which 28 were placed, the line shows 30 and 28.
std::string PlacementTotal(const PlacementReport& report) {
    return Fill(AdminTr("Lessons", "共 %1 名学生，已复制给 %2 名。"),
                {std::to_string(report.students.size()), std::to_string(report.Placed())});
}

// Students in any state count towards the total, but only kHandedIn counts as handed in; one not
// reached because the disk was full raises just the first number.
std::string CollectTotal(const CollectReport& report) {
    const auto handedIn = std::count_if(
        report.students.begin(), report.students.end(),
        [](const CollectedStudent& s) { return s.state == CollectedStudent::State::kHandedIn; });
    return Fill(AdminTr("Lessons", "共 %1 名学生，%2 名已交。"),
                {std::to_string(report.students.size()), std::to_string(handedIn)});
}

// Goes from the single student to the whole: copy failures and students not reached, then
// summary.csv, then the archive. One student can add several lines. The closing line points to
// INCOMPLETE.txt and appears whenever the report is not complete, the same test that makes
// CollectCommand return kPartly.
std::vector<std::string> CollectProblems(const CollectReport& report) {
    std::vector<std::string> problems;
    for (const CollectedStudent& s : report.students) {
        for (const CopyFailure& f : s.failures) {
            problems.push_back(
                Fill(AdminTr("Lessons", "未能收取%1的%2"), {Quote(s.student), CopyFailureText(f)}));
        }
        if (s.state == CollectedStudent::State::kNotReached) {
            problems.push_back(
                Fill(AdminTr("Lessons", "未能收取%1：磁盘已满"), {Quote(s.student)}));
        }
    }
    if (report.summaryError != 0) {
        problems.push_back(Fill(AdminTr("Lessons", "无法写入 summary.csv：%1"),
                                {std::strerror(report.summaryError)}));
    }
    // The archive may be absent, so it is tested before ok() is asked.
    if (report.archive && !report.archive->ok()) {
        problems.push_back(
            Fill(AdminTr("Lessons", "无法写入压缩包：%1"), {report.archive->message}));
    }
    if (!report.Complete()) {
        problems.push_back(Fill(AdminTr("Lessons", "这次收取不完整，见%1。"),
                                {Quote((report.collection / "INCOMPLETE.txt").string())}));
    }
    return problems;
}

// Callers check the word here before RunLessonCommand, which does not reject a foreign word
// itself.
bool IsLessonCommand(std::string_view word) {
    return word == "handout" || word == "collect" || word == "return";
}

std::string LessonUsage() {
    return AdminTr(
        "Lessons",
        "      handout 班级 来源 [--as 名称]\n"
        "      collect 班级 文件夹 [--to 文件夹] [--deadline \"YYYY-MM-DD HH:MM\"|HH:MM] [--zip]\n"
        "      return 班级 收取文件夹 [--as 名称]\n");
}

int RunLessonCommand(const std::string& dbPath, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err, ZavuDiskDbOptions options,
                     std::time_t now) {
    try {
        Lessons lessons(dbPath, std::move(options), out, err, now);
        return lessons.Run(args);
    } catch (const Refused& e) {
        err << "zavuserver-headless: " << e.what() << '\n';
        if (e.showUsage) err << LessonUsage();
        return kRefused;
    } catch (const LessonRefusal& e) {
        err << "zavuserver-headless: " << LessonRefusalText(e) << '\n';
        return kRefused;
    } catch (const std::exception& e) {
        err << "zavuserver-headless: " << e.what() << '\n';
        return kRefused;
    }
}

}  // namespace zavu
