/*
 * Tests whether one path lies inside another, refuses a class that cannot be worked on, and opens
 * a student's folder one level at a time from the root. Each level is opened relative to the
 * descriptor of the one above, so a folder renamed or replaced meanwhile cannot redirect the steps
 * already taken.
 */
#include "server/lessons/class_room.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "server/db/folder_name.h"

namespace zavu {

namespace fs = std::filesystem;

namespace {

// Opens (making when missing) the folder `name` inside `dir`.
net::UniqueFd OpenOrMake(int dir, const std::string& name, bool make, int& error) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    net::UniqueFd fd(::openat(dir, name.c_str(), kFlags));
    // EEXIST means someone else made the name in between; the second open then decides whether it
    // is a real folder.
    if (!fd && make && errno == ENOENT &&
        (::mkdirat(dir, name.c_str(), 0755) == 0 || errno == EEXIST)) {
        fd.reset(::openat(dir, name.c_str(), kFlags));
    }
    if (!fd) error = errno;
    return fd;
}

}  // namespace

bool IsWithin(const fs::path& path, const fs::path& folder) {
    if (folder.empty() || path.empty()) return false;
    std::error_code ec;
    std::string inner = fs::weakly_canonical(fs::absolute(path), ec).string();
    if (ec) return false;
    std::string outer = fs::weakly_canonical(fs::absolute(folder), ec).string();
    if (ec) return false;
    for (std::string* text : {&inner, &outer}) {
        while (text->size() > 1 && text->back() == '/') text->pop_back();
    }
    // Handled apart because the prefix test below would look for "//".
    if (outer == "/") return true;
    // The added slash keeps /srv/ab from counting as inside /srv/a.
    return inner == outer || inner.starts_with(outer + "/");
}

void CheckClassRoom(const ClassRoom& room) {
    if (room.students.empty()) throw LessonRefusal(LessonRefusal::Kind::kNoStudents, room.group);
    std::error_code ec;
    if (room.root.empty() || !room.root.is_absolute() || !fs::is_directory(room.root, ec)) {
        throw LessonRefusal(LessonRefusal::Kind::kNoRoot, room.root.string());
    }
}

net::UniqueFd OpenStudentFolder(const ClassRoom& room, const std::string& student, bool make,
                                int& error) {
    error = 0;
    if (!IsValidFolderName(room.group) || !IsValidFolderName(student)) {
        error = EINVAL;
        return {};
    }
    // Without O_NOFOLLOW, unlike the levels below: the root itself may be a link.
    net::UniqueFd root(::open(room.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        error = errno;
        return {};
    }
    net::UniqueFd group = OpenOrMake(root.get(), room.group, make, error);
    if (!group) return {};
    return OpenOrMake(group.get(), student, make, error);
}

}  // namespace zavu
