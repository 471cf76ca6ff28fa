/*
 * Copies one named folder from each student of a class into a new collection folder, with a
 * summary and, on request, an archive. Collect first checks the class, the names and the target,
 * then assembles everything in a staging folder and renames it at the end, so the final name
 * appears after the content is in place. Failures of single students are gathered in the report
 * and do not end the run, while a full disk or quota stops further copying. The other functions
 * parse deadlines, choose and check the target folder, and recognise a finished collection.
 */
#include "server/lessons/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "common/folder_walk.h"
#include "common/text.h"
#include "server/lessons/lesson_names.h"
#include "server/lessons/place_copy.h"
#include "server/net/temp_names.h"

namespace zavu {

namespace fs = std::filesystem;
using Kind = LessonRefusal::Kind;

namespace {

constexpr int kCollectionsPerMinute = 999;
constexpr std::string_view kUnfinished = "-未完成";
constexpr const char* kIncompleteFile = "INCOMPLETE.txt";

// The student's folder named `folder`: that name, or else the one folder
// whose name differs only in ASCII case (the drives fold case, so the
// student may have typed it either way). Empty when there is none.
std::string FindFolder(int own, const std::string& folder) {
    // With AT_SYMLINK_NOFOLLOW a link to a folder does not pass as a folder, so a student's link
    // is not taken for the work.
    auto isFolder = [own](const std::string& name) {
        struct stat st {};
        return ::fstatat(own, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    };
    // The exact name wins even when others differ from it only in case. Without it, "homework" and
    // "HOMEWORK" are both candidates for "Homework", and the result is empty.
    if (isFolder(folder)) return folder;
    int error = 0;
    std::string found;
    for (const std::string& name : FolderNames(own, error)) {
        if (AsciiEqualsIgnoreCase(name, folder) && isFolder(name)) {
            if (!found.empty()) return "";  // two candidates: neither is sure
            found = name;
        }
    }
    return found;
}

// Writes a new file whole; 0 or errno (a failed file is removed).
int WriteNewFile(int dir, const std::string& name, const std::string& content) {
    // O_EXCL makes an existing file an error, so the removal below can only hit a file created
    // here.
    net::UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return errno;
    int error = 0;
    for (std::size_t done = 0; done < content.size() && error == 0;) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts. release() hands
    // the descriptor over, so that it is not closed a second time.
    if (error == 0 && ::close(fd.release()) != 0) error = errno;
    if (error != 0) ::unlinkat(dir, name.c_str(), 0);
    return error;
}

CollectedStudent CollectOne(const ClassRoom& room, const std::string& student,
                            const std::string& folder, int collection) {
    CollectedStudent row;
    row.student = student;
    int error = 0;
    net::UniqueFd own = OpenStudentFolder(room, student, false, error);
    // ENOENT just means the student has no folder and counts as missing. Other errors make the row
    // incomplete, with an empty path standing for the student's folder itself.
    if (!own && error != ENOENT) {
        row.state = CollectedStudent::State::kIncomplete;
        row.failures.push_back({"", error});
        return row;
    }
    row.found = own ? FindFolder(own.get(), folder) : "";
    if (row.found.empty()) return row;  // missing
    // The copy is named after the student, not the folder, so the students' work lies side by side
    // in the collection.
    CopyOutcome copy = CopyEntry(own.get(), row.found, collection, student);
    row.stats = copy.stats;
    row.failures = std::move(copy.failures);
    // An empty folder is no work handed in, though it is there.
    if (!row.failures.empty())
        row.state = CollectedStudent::State::kIncomplete;
    else
        row.state = copy.stats.files == 0 ? CollectedStudent::State::kEmpty
                                          : CollectedStudent::State::kHandedIn;
    return row;
}

std::string IncompleteText(const std::vector<CollectedStudent>& students,
                           const SummaryWords& words) {
    std::string text;
    for (const CollectedStudent& s : students) {
        if (s.state == CollectedStudent::State::kNotReached) {
            text += s.student + "\t" + words.notReached + "\n";
        }
        for (const CopyFailure& f : s.failures) {
            text += s.student + "\t" + words.incomplete + "\t" + f.path + "\t" +
                    std::strerror(f.error) + "\n";
        }
    }
    return text;
}

}  // namespace

// Students with a missing or empty folder do not make a report incomplete; failed copies,
// unreached students, and errors in the summary, the naming or a requested archive do.
bool CollectReport::Complete() const {
    for (const CollectedStudent& s : students) {
        if (s.state == CollectedStudent::State::kIncomplete ||
            s.state == CollectedStudent::State::kNotReached) {
            return false;
        }
    }
    return summaryError == 0 && nameError == 0 && (!archive || archive->ok());
}

bool IsFinishedCollection(const fs::path& folder) {
    std::string name = folder.filename().string();
    // A path with a trailing slash has an empty filename: for "a/b/" the parent path is "a/b",
    // which gives "b".
    if (name.empty()) name = folder.parent_path().filename().string();
    if (HasServerTempPrefix(name) || name.ends_with(kUnfinished)) return false;
    struct stat st {};
    return ::lstat((folder / "summary.csv").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::lstat((folder / kIncompleteFile).c_str(), &st) != 0;
}

std::optional<std::time_t> ParseDeadline(std::string_view text, std::optional<std::time_t> today) {
    // Declared out here because `text` may become a view into it and is read until the end.
    std::string dated;
    // A bare time takes today's date: "16:05" on 2024-03-01 becomes "2024-03-01 16:05".
    if (today && text.size() == 5) {
        std::tm local{};
        ::localtime_r(&*today, &local);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d ", &local);
        dated = day + std::string(text);
        text = dated;
    }
    // YYYY-MM-DD HH:MM
    static constexpr std::string_view kShape = "0000-00-00 00:00";
    // The shape is checked before any number is read, so stoi below sees nothing but digits.
    // "2024-3-01 16:05" is one character short and is refused.
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(text.substr(at, length)));
    };
    std::tm when{};
    when.tm_year = number(0, 4) - 1900;
    when.tm_mon = number(5, 2) - 1;
    when.tm_mday = number(8, 2);
    when.tm_hour = number(11, 2);
    when.tm_min = number(14, 2);
    // Lets mktime work out whether summer time applies. An hour skipped by the clock change comes
    // back altered and is refused below, as is 24:00, which moves to the next day.
    when.tm_isdst = -1;
    const std::tm asked = when;
    const std::time_t result = std::mktime(&when);
    // mktime moves 2024-02-30 to March: such a date does not exist.
    if (result == -1 || when.tm_year != asked.tm_year || when.tm_mon != asked.tm_mon ||
        when.tm_mday != asked.tm_mday || when.tm_hour != asked.tm_hour ||
        when.tm_min != asked.tm_min) {
        return std::nullopt;
    }
    return result;
}

fs::path DefaultCollectDir(const fs::path& root) {
    fs::path folder = root.lexically_normal();
    // "/srv/root/" has no filename, and its parent is "/srv/root". Without this step the result
    // would be /srv/root/collected, inside the student root, instead of /srv/collected.
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.parent_path() / "collected";
}

bool CollectDirSeenByStudents(const fs::path& dir, const fs::path& root, const fs::path& publicPath,
                              const std::vector<std::string>& groups) {
    const fs::path folder = fs::absolute(dir).lexically_normal();
    if (IsWithin(folder, root) || IsWithin(folder, publicPath)) return true;
    // The class folder is tested too: with the root at /srv/students, the folder /srv lies outside
    // it, but a class named "students" would be collected into the root itself.
    return std::any_of(groups.begin(), groups.end(),
                       [&](const std::string& group) { return IsWithin(folder / group, root); });
}

std::vector<std::string> StudentFolderNames(const ClassRoom& room) {
    std::set<std::string> names;
    for (const std::string& student : room.students) {
        int error = 0;
        net::UniqueFd own = OpenStudentFolder(room, student, false, error);
        if (!own) continue;
        for (const std::string& name : FolderNames(own.get(), error)) {
            struct stat st {};
            if (!HasServerTempPrefix(name) &&
                ::fstatat(own.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                names.insert(name);
        }
    }
    return {names.begin(), names.end()};
}

CollectReport Collect(const ClassRoom& room, const std::string& folder,
                      const CollectOptions& options) {
    CheckClassRoom(room);
    if (!IsSafeEntryName(folder)) throw LessonRefusal(Kind::kBadName, folder);
    const fs::path dir = fs::absolute(options.dir).lexically_normal();
    if (CollectDirSeenByStudents(dir, room.root, room.publicPath, {room.group})) {
        throw LessonRefusal(Kind::kInsideStudentRoot, options.dir.string());
    }
    // A mistyped name would make a collection of nobody.
    const bool anyHasIt = std::any_of(room.students.begin(), room.students.end(), [&](auto& s) {
        int error = 0;
        net::UniqueFd own = OpenStudentFolder(room, s, false, error);
        // A student folder that exists but cannot be opened counts as perhaps having it, so the
        // run goes on and reports the error in that student's row.
        return !own ? error != ENOENT : !FindFolder(own.get(), folder).empty();
    });
    if (!anyHasIt) throw LessonRefusal(Kind::kNoSuchFolder, folder, 0, StudentFolderNames(room));
    std::error_code ec;
    fs::create_directories(dir / room.group, ec);
    net::UniqueFd classDir(::open((dir / room.group).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (ec || !classDir) {
        throw LessonRefusal(Kind::kCannotCreate, (dir / room.group).string(),
                            ec ? ec.value() : errno);
    }
    // What killed runs left under way here is of no use to anyone.
    int error = 0;
    for (const std::string& entry : FolderNames(classDir.get(), error)) {
        // The staging folder of a command that is still running is left alone.
        if (IsCommandTempName(entry) && !CommandTempIsLive(entry))
            RemoveTree(classDir.get(), entry);
    }
    // Assembled under a name of this process: a collection killed part-way
    // never looks like one that was made.
    const std::string staging = CommandTempName();
    if (::mkdirat(classDir.get(), staging.c_str(), 0755) != 0)
        throw LessonRefusal(Kind::kCannotCreate, (dir / room.group).string(), errno);
    net::UniqueFd collection(
        ::openat(classDir.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!collection) {
        // Saved first, since unlinkat may overwrite errno.
        const int why = errno;
        ::unlinkat(classDir.get(), staging.c_str(), AT_REMOVEDIR);
        throw LessonRefusal(Kind::kCannotCreate, (dir / room.group).string(), why);
    }

    CollectReport report;
    int stoppedBy = 0;  // errno of the full disk or quota that stopped the copying
    for (const std::string& student : room.students) {
        if (stoppedBy != 0) {
            CollectedStudent row;
            row.student = student;
            row.state = CollectedStudent::State::kNotReached;
            report.students.push_back(std::move(row));
            continue;
        }
        report.students.push_back(CollectOne(room, student, folder, collection.get()));
        for (const CopyFailure& f : report.students.back().failures) {
            // The row that hit the limit keeps what was copied and its failures; the students
            // after it are marked as not reached without being tried.
            if (IsOutOfSpace(f.error)) stoppedBy = f.error;
        }
    }
    const bool copied = std::none_of(report.students.begin(), report.students.end(), [](auto& s) {
        return s.state == CollectedStudent::State::kIncomplete ||
               s.state == CollectedStudent::State::kNotReached;
    });
    SummaryRows rows = SummaryTable(report.students, options.deadline, options.words);
    if (!copied) {
        rows.push_back({options.words.unfinished,
                        stoppedBy != 0 ? std::strerror(stoppedBy) : options.words.incomplete});
    }
    report.summaryError = WriteNewFile(collection.get(), "summary.csv", CsvText(rows));
    // A summary that could not be written also makes the collection unfinished, even when each
    // copy succeeded.
    const bool finished = copied && report.summaryError == 0;
    if (!finished) {
        // Best effort: on a full disk this small file may not fit either.
        WriteNewFile(collection.get(), kIncompleteFile,
                     IncompleteText(report.students, options.words));
    }
    collection.reset();

    // Only now does it take its name; one that did not finish says so in
    // its name, and return refuses it.
    std::tm local{};
    ::localtime_r(&options.now, &local);
    std::string name;
    // Starting at EEXIST enters the loop. A taken name moves on to the next number, and any other
    // error ends the search; if all numbers are taken, EEXIST remains and becomes nameError.
    int renamed = EEXIST;
    for (int n = 1; renamed == EEXIST && n <= kCollectionsPerMinute; ++n) {
        name = CollectionName(folder, local, n) + (finished ? "" : std::string(kUnfinished));
        renamed = RenameNoReplace(classDir.get(), staging, name);
    }
    if (renamed != 0) {
        name = staging;  // left for the teacher to see; the report says why
        report.nameError = renamed;
    }
    report.collection = dir / room.group / name;
    // Packed after the renaming, because the archive is made from the path the collection ended up
    // with, finished or not.
    if (options.zip) report.archive = PackFolder(report.collection);
    return report;
}

}  // namespace zavu
