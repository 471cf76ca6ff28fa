// Reads an archive back with an independent reader (Python's zipfile), so
// tests check what other unpackers see, not what libzip believes it wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zavu::testing {

struct ReadMember {
    std::string name;
    // Bit 0x800 of the entry's flags, by which the ZIP format marks a name as UTF-8.
    bool utf8Flag = false;
    // ZIP compression method number (0 stored, 8 deflated); -1 until a line has been parsed.
    int method = -1;
    uint64_t compressedSize = 0;
    bool sameAsDisk = false;  // content equals <folder>/<name>
};

struct ReadArchive {
    bool valid = false;  // opened and every CRC checked out
    std::vector<ReadMember> members;
};

inline ReadArchive ReadWithPython(const std::filesystem::path& archive,
                                  const std::filesystem::path& folder) {
    // Prints one line per entry, such as "M True 8 12 True a b.txt", with the name last because it
    // may contain spaces. A folder entry is never "same", since isfile fails for it.
    const std::string script =
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    p = os.path.join(sys.argv[2], i.filename)\n"
        "    same = os.path.isfile(p) and open(p, 'rb').read() == z.read(i)\n"
        "    print('M', i.flag_bits & 0x800 != 0, i.compress_type, i.compress_size, same,\n"
        "          i.filename)\n"
        "print('OK' if z.testzip() is None else 'BAD')\n";
    const std::filesystem::path scriptFile = archive.string() + ".check.py";
    FILE* f = std::fopen(scriptFile.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    // The quotes keep spaces in paths intact. With stderr merged in, a Python traceback arrives as
    // lines that are neither "OK" nor start with "M ", so it is skipped and valid stays false.
    std::string command = "python3 '" + scriptFile.string() + "' '" + archive.string() + "' '" +
                          folder.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(scriptFile);
    ReadArchive result;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "OK") result.valid = true;
        if (!line.starts_with("M ")) continue;
        std::istringstream fields(line.substr(2));
        ReadMember m;
        std::string flag, same;
        fields >> flag >> m.method >> m.compressedSize >> same;
        // Drops the one space before the name; getline then takes the rest of the line, inner
        // spaces included.
        fields.get();
        std::getline(fields, m.name);
        m.utf8Flag = flag == "True";
        m.sameAsDisk = same == "True";
        result.members.push_back(m);
    }
    return result;
}

}  // namespace zavu::testing
