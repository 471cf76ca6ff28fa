// One class as the lesson tools see it: the student root, the resources
// folder and the students' names, read from the store by the caller. The
// refusals the tools share, and the way into a student's own folder.
//
// Thread-safety: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/net/socket_io.h"

namespace zavu {

struct ClassRoom {
    std::filesystem::path root;        // RootPath: root/class/student
    std::filesystem::path publicPath;  // PublicPath, may be empty
    std::string group;
    std::vector<std::string> students;
    std::map<std::string, std::int64_t> quotas;  // bytes, for the students who have one
};

// Why a lesson command did nothing. `detail` is the path or name concerned.
class LessonRefusal : public std::runtime_error {
  public:
    enum class Kind {
        kNoStudents,         // the class has no student
        kNoSource,           // SOURCE or COLLECTION_DIR missing or not a file or folder
        kInsideStudentRoot,  // SOURCE, DIR or COLLECTION_DIR where students would see it
        kBadName,            // a name students could not use
        kNoRoot,             // the student root is not set or missing
        kNothingToReturn,    // no folder of a student of the class in the collection
        kCannotCreate,       // the collection folder could not be made
        kNotCollection,      // return: not a collection that was completed
        kNoSuchFolder,       // collect: no student has a folder of that name
    };
    LessonRefusal(Kind kind, std::string detail, int error = 0,
                  std::vector<std::string> choices = {})
        : std::runtime_error(detail),
          kind_(kind),
          detail_(std::move(detail)),
          error_(error),
          choices_(std::move(choices)) {}
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    int error() const { return error_; }  // errno where one caused it
    // kNoSuchFolder: the names that were meant, perhaps.
    const std::vector<std::string>& choices() const { return choices_; }

  private:
    Kind kind_;
    std::string detail_;
    int error_;
    std::vector<std::string> choices_;
};

// Whether `path` is `folder` or lies below it, links resolved as far as
// the path exists. An empty `folder` holds nothing.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// Refuses a class without students and a student root that is not there.
void CheckClassRoom(const ClassRoom& room);

// The student's own folder root/class/student, opened without following a
// link below the root; with `make`, made when missing as adding the student
// does. An empty fd with `error` set on failure.
net::UniqueFd OpenStudentFolder(const ClassRoom& room, const std::string& student, bool make,
                                int& error);

}  // namespace zavu
