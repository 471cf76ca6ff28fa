// Archives for the archive-folder tests, written in the test: with libzip,
// and with Python's zipfile (zip_fixtures.py) as an independent writer.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zavu::test {

struct ZipMember {
    std::string name;
    std::string data;
    bool folder = false;
    zip_flags_t encoding = ZIP_FL_ENC_GUESS;  // ZIP_FL_ENC_CP437 stores the bytes unmarked
    bool store = false;                       // stored rather than deflated
};

// Writes the members in order with libzip; false when libzip refuses.
inline bool WriteZip(const std::filesystem::path& file, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) return false;
    for (const auto& m : members) {
        zip_int64_t index;
        if (m.folder) {
            index = zip_dir_add(zip, m.name.c_str(), m.encoding);
        } else {
            zip_source_t* src = zip_source_buffer(zip, m.data.data(), m.data.size(), 0);
            index = src != nullptr ? zip_file_add(zip, m.name.c_str(), src, m.encoding) : -1;
            if (index < 0) zip_source_free(src);
            if (index >= 0 && m.store) zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            zip_discard(zip);
            return false;
        }
    }
    return zip_close(zip) == 0;
}

// One archive of zip_fixtures.py; false when Python failed.
inline bool WritePythonZip(const std::string& kind, const std::filesystem::path& file) {
    std::string command = "python3 '" ZIP_FIXTURES "' " + kind + " '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace zavu::test
