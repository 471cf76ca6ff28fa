/*
 * Refuses names that cannot serve as one folder. CheckFolderName leaves the decision to
 * IsValidFolderName and, on refusal, throws a message quoting the name as Printable renders it.
 */
#include "server/db/folder_name.h"

#include <cstdio>

namespace zavu {

namespace {

// Takes an index and not a byte, because a C1 control spans two bytes: C2 85 is one, while C2 A9
// is the printable "©".
bool IsControl(std::string_view name, std::size_t i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are encoded C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
        auto next = static_cast<unsigned char>(name[i + 1]);
        return next >= 0x80 && next <= 0x9F;
    }
    return false;
}

// The name with control bytes shown as \xNN, so the message stays readable.
std::string Printable(std::string_view name) {
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

bool IsValidFolderName(std::string_view name) {
    // "." and ".." stand for the directory itself and its parent, so neither can name a new
    // folder.
    if (name.empty() || name == "." || name == "..") return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '/' || name[i] == '\\' || IsControl(name, i)) return false;
    }
    return true;
}

void CheckFolderName(std::string_view name, std::string_view kind) {
    if (IsValidFolderName(name)) return;
    throw InvalidNameError(std::string(kind) + "“" + Printable(name) +
                           "”不能用作文件夹名：不能为空、“.”或“..”，"
                           "也不能包含“\\”、“/”或控制字符");
}

}  // namespace zavu
