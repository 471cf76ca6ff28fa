// A temporary folder removed with everything in it when the test ends, and
// whole-file helpers for the tests that use it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zavu::testing {

// Makes a uniquely named folder on construction and deletes the whole tree on destruction,
// ignoring errors there so that cleanup cannot fail a test. If the folder cannot be made, the
// program aborts. File only joins a name to the path and creates nothing.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zavu-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A missing file reads as an empty string, so check for existence separately where that matters.
inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so a read straight afterwards finds
    // the text; earlier content is replaced.
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace zavu::testing
