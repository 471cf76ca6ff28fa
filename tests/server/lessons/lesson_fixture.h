// A class room on real folders for the lesson tools' tests: a student root
// with class A1 (Tom, Anna, 张三), a resources folder and a teacher's folder
// for sources and collections, all in one temporary folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "server/lessons/class_room.h"
#include "support/temp_dir.h"

namespace zavu::test {

class LessonFixture {
  public:
    LessonFixture() {
        room_.root = tmp_.path() / "students";
        room_.publicPath = tmp_.path() / "public";
        room_.group = "A1";
        room_.students = {"Tom", "Anna", "张三"};
        for (const auto& s : room_.students) std::filesystem::create_directories(Own(s));
        std::filesystem::create_directories(room_.publicPath);
        std::filesystem::create_directories(Teacher());
    }

    const ClassRoom& room() const { return room_; }
    std::filesystem::path Own(const std::string& student) const {
        return room_.root / room_.group / student;
    }
    std::filesystem::path Teacher() const { return tmp_.path() / "teacher"; }
    const std::filesystem::path& dir() const { return tmp_.path(); }

    // Every file below `folder` with its content, by relative path.
    static std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            if (e.is_regular_file()) {
                files[e.path().lexically_relative(folder).string()] = testing::ReadFile(e.path());
            }
        }
        return files;
    }

  protected:
    testing::TempDir tmp_;
    ClassRoom room_;
};

}  // namespace zavu::test
