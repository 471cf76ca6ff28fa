/*
 * Puts copies into students' own folders, in two directions: HandOut gives one source to the whole
 * class, ReturnWork gives back to a student the folder of a collection that bears the student's
 * name. Both make their checks first and throw LessonRefusal before anything is copied. From then
 * on PlaceFor handles one student at a time, and a failure goes into the report instead of
 * stopping the loop. Sources are named relative to a folder descriptor that stays open for the
 * whole run.
 */
#include "server/lessons/handout.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "server/lessons/collect.h"
#include "server/lessons/lesson_names.h"
#include "server/net/quota.h"
#include "server/net/temp_names.h"

namespace zavu {

namespace fs = std::filesystem;
using Kind = LessonRefusal::Kind;

namespace {

// The source as a real path, refused when students would see it where it
// is or when copying it would hand out their own folders.
fs::path CheckedSource(const ClassRoom& room, const fs::path& source) {
    std::error_code ec;
    // Links and ".." are resolved first, so a link is judged by where its target lies, not by
    // where the link lies.
    const fs::path real = fs::canonical(fs::absolute(source), ec);
    // When the path cannot be resolved, status() is not asked and the type becomes not_found, so a
    // missing source ends in the same refusal as a socket or a device.
    const auto type = ec ? fs::file_type::not_found : fs::status(real, ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) {
        throw LessonRefusal(Kind::kNoSource, source.string());
    }
    // With the root /srv/students, the first test refuses /srv/students/ann/a.txt and the second
    // refuses /srv.
    if (IsWithin(real, room.root) || IsWithin(room.root, real)) {
        throw LessonRefusal(Kind::kInsideStudentRoot, source.string());
    }
    return real;
}

void CheckName(const std::string& name) {
    if (!IsSafeEntryName(name)) throw LessonRefusal(Kind::kBadName, name);
}

// Empty on failure, with errno left as open() set it: a caller that wants the reason must read it
// before making another call.
net::UniqueFd OpenFolder(const fs::path& folder) {
    return net::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The bytes a copy of `name` adds to a student's use of the quota: its
// regular files at every depth, as the copy takes them.
std::int64_t CopySize(int fromDir, const std::string& name) {
    struct stat st {};
    // 0 here does not hide a failure: PlaceCopy looks at the entry again and reports the error.
    if (::fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISREG(st.st_mode)) return st.st_size;
    net::UniqueFd folder(
        S_ISDIR(st.st_mode)
            ? ::openat(fromDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
            : -1);
    if (!folder) return 0;
    // Leaves out the same temporary names as the copy does, so that a student is not refused for
    // bytes that would not be written.
    return FolderUsage(folder.get(), [](const char* entry) { return IsServerTempName(entry); });
}

StudentPlacement PlaceFor(const ClassRoom& room, const std::string& student, int fromDir,
                          const std::string& name, const std::string& wanted) {
    StudentPlacement placement{student, {}};
    int error = 0;
    net::UniqueFd own = OpenStudentFolder(room, student, true, error);
    if (!own) {
        // The outcome's name stays empty, which is what makes ok() false; the empty path stands
        // for the entry as a whole.
        placement.outcome.failure = {"", error};
        return placement;
    }
    // A student the copy would take over the quota is left out, as an
    // upload would be refused.
    if (auto quota = room.quotas.find(student);
        quota != room.quotas.end() &&
        !WithinQuota(quota->second, QuotaUsage(own.get()), CopySize(fromDir, name))) {
        // A student with no entry in room.quotas is not measured. The check comes before
        // PlaceCopy, so nothing has been copied for a student refused here.
        placement.outcome.failure = {"", EDQUOT};
        return placement;
    }
    placement.outcome = PlaceCopy(fromDir, name, own.get(), wanted);
    return placement;
}

}  // namespace

// Students in nothingToReturn have no entry in `students`: with 30 in the class and 28 folders
// returned, Placed() is 28 and Complete() is true.
std::size_t PlacementReport::Placed() const {
    return static_cast<std::size_t>(std::count_if(students.begin(), students.end(),
                                                  [](const auto& s) { return s.outcome.ok(); }));
}

PlacementReport HandOut(const ClassRoom& room, const fs::path& source,
                        const std::optional<std::string>& as) {
    CheckClassRoom(room);
    const fs::path real = CheckedSource(room, source);
    PlacementReport report;
    // Taken from the real path: a link "week1" to "w1.pdf" is handed out as "w1.pdf" unless `as`
    // says otherwise. The default goes through CheckName too.
    report.wanted = as.value_or(real.filename().string());
    CheckName(report.wanted);
    net::UniqueFd parent = OpenFolder(real.parent_path());
    if (!parent) throw LessonRefusal(Kind::kNoSource, source.string(), errno);
    for (const std::string& student : room.students) {
        report.students.push_back(
            PlaceFor(room, student, parent.get(), real.filename().string(), report.wanted));
    }
    return report;
}

std::string ReturnName(const fs::path& collection) {
    fs::path name = collection.filename();
    // A path typed with a trailing slash has an empty filename; its last folder is then the parent
    // path's filename.
    if (name.empty()) name = collection.parent_path().filename();
    return "批改-" + FolderOfCollection(name.string());
}

PlacementReport ReturnWork(const ClassRoom& room, const fs::path& collection,
                           const std::optional<std::string>& as) {
    CheckClassRoom(room);
    const fs::path real = CheckedSource(room, collection);
    // CheckedSource lets a single file pass, which suits a hand-out but not a collection.
    if (!fs::is_directory(real)) throw LessonRefusal(Kind::kNoSource, collection.string());
    // What a killed or stopped collection holds may be cut short.
    if (!IsFinishedCollection(real)) throw LessonRefusal(Kind::kNotCollection, collection.string());
    PlacementReport report;
    report.wanted = as.value_or(ReturnName(real));
    CheckName(report.wanted);
    net::UniqueFd from = OpenFolder(real);
    int error = 0;
    std::vector<std::string> entries =
        from ? FolderNames(from.get(), error) : std::vector<std::string>{};
    if (!from || error != 0) throw LessonRefusal(Kind::kNoSource, collection.string(), errno);

    std::vector<std::string> returnable;
    for (const std::string& student : room.students) {
        struct stat st {};
        // A link or a plain file with a student's name does not count: the student then goes to
        // nothingToReturn.
        const bool has = ::fstatat(from.get(), student.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode);
        (has ? returnable : report.nothingToReturn).push_back(student);
    }
    // The directory gives its names in no fixed order; sorting keeps the list of strangers the
    // same from run to run. summary.csv is not listed there, as it is no folder.
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        struct stat st {};
        if (std::find(room.students.begin(), room.students.end(), entry) == room.students.end() &&
            ::fstatat(from.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            report.strangers.push_back(entry);
        }
    }
    // Must stay before the loop below, so that a refusal leaves the students' folders as they
    // were.
    if (returnable.empty()) throw LessonRefusal(Kind::kNothingToReturn, collection.string());
    for (const std::string& student : returnable) {
        report.students.push_back(PlaceFor(room, student, from.get(), student, report.wanted));
    }
    return report;
}

}  // namespace zavu
