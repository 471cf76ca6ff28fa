// Class and student names become folder names ([root]/[class]/[student]), so
// a name that cannot be one folder is refused before anything is stored.
//
// Thread-safe: pure functions.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zavu {

// The message names what is wrong; the console shows it to the teacher.
class InvalidNameError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// False for "", ".", "..", and names holding "\", "/" or a control character
// (C0, DEL, and C1 in UTF-8).
bool IsValidFolderName(std::string_view name);

// Throws InvalidNameError; kind is the word shown, e.g. "班级名称".
void CheckFolderName(std::string_view name, std::string_view kind);

}  // namespace zavu
