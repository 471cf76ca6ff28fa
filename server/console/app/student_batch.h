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

// Lines end in LF, CR LF or CR. A name is refused when it cannot be one
// folder ("/", "\", control characters such as a tab, "." or ".."), when
// it is longer than a file name may be, or when it begins or ends with a
// space (invisible in the list, and a student would never type it).
StudentBatch SplitStudentBatch(const std::string& lines);

// Longest name in bytes: one folder name on Linux (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;

}  // namespace zavu
