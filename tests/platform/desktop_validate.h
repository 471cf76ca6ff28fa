// Runs desktop-file-validate on a file and returns what it printed; a file
// that passes without a warning prints nothing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace zavu::testing {

inline std::string DesktopFileValidate(const std::filesystem::path& file) {
    // The path is made by the test itself; quote it for the shell anyway.
    std::string quoted = "'";
    for (char c : file.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    std::string output;
    FILE* pipe = popen(("desktop-file-validate " + quoted + " 2>&1; echo rc=$?").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    // Only a clean pass is reduced to an empty string.
    return output == "rc=0\n" ? std::string() : output;
}

}  // namespace zavu::testing
