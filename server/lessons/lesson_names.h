// The names the lesson tools give and accept: a free name beside what a
// student already has ("report (2).docx"), the name of a collection with its
// time ("作业-20240315-1005") and the folder it came from, and the check on a
// name the teacher types.
//
// Thread-safe: pure functions.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zavu {

// One entry name a student can see and use: one folder name (no "/", "\",
// control characters, ".", ".."), valid UTF-8, at most 255 bytes and not
// beginning as the server's own temporaries do (which it refuses).
bool IsSafeEntryName(std::string_view name);

// `name` for n = 1, else "name (n)"; for a file the number goes before the
// extension ("report (2).docx"); a leading dot does not start one.
std::string NumberedName(std::string_view name, bool isFile, int n);

// The first NumberedName whose ASCII-folded form is not in `takenFolded`:
// the students' drives match names without regard to ASCII case, so
// "Report.docx" takes the place of "report.docx".
std::string FreeName(std::string_view name, bool isFile,
                     const std::unordered_set<std::string>& takenFolded);

// "FOLDER-YYYYMMDD-HHMM" at local time `when`, with "-n" for n > 1.
std::string CollectionName(std::string_view folder, const std::tm& when, int n);

// The collected folder's name without its time: "作业" for
// "作业-20240315-1005" or "作业-20240315-1005-2"; the whole name when it has
// no time.
std::string FolderOfCollection(std::string_view collection);

}  // namespace zavu
