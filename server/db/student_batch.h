// A pasted list of student names, one per line, sorted into the names that
// can be stored and the lines refused with their reason. Blank lines (also
// lines of spaces only) are dropped; repeats are left to the store, which
// drops names the class already holds.
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <vector>

namespace zavu {

struct RefusedLine {
    std::string line;
    std::string reason;
};

struct StudentBatch {
    std::vector<std::string> names;  // in the order typed
    std::vector<RefusedLine> refused;
};

// Lines end in LF, CR LF or CR; each other line is checked by NameProblem.
StudentBatch SplitStudentBatch(const std::string& lines);

enum class NameKind { kStudent, kClass };

// Why `name` cannot be a student's or a class's name, "" when it can: it
// must be one folder (no "/", "\", control characters such as a tab, not
// "." or ".."), no longer than a file name may be, and without spaces,
// because the LOGIN line separates class, name and password by spaces. A
// class name also has no ASCII "(" or ")": the student program takes the
// class back out of its "class(server)" list entry at the first "(", and
// none of the separators of a time-table row's class list (class_text.h).
std::string NameProblem(const std::string& name, NameKind kind);

// Longest name in bytes: one folder name on Linux (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;

}  // namespace zavu
