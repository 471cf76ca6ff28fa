/*
 * Splits pasted text into lines and sorts each non-blank one by NameProblem into accepted names or
 * refusals with a reason. NameProblem tries its specific rules first and the general folder rule
 * last, so the first match decides which reason is shown.
 */
#include "server/db/student_batch.h"

#include "server/db/class_text.h"
#include "server/db/folder_name.h"
#include "translations/noop.h"

namespace zavu {

namespace {

bool OnlySpaces(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

bool HasControl(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Unsigned, because a negative char from UTF-8 text would otherwise count as below 0x20.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are control characters too, encoded in UTF-8 as C2 80 to C2 9F. U+00A0,
        // C2 A0, passes here.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

std::string NameProblem(const std::string& name, NameKind kind) {
    if (name == "." || name == "..") return QT_TRANSLATE_NOOP("Names", "不能是“.”或“..”");
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        return QT_TRANSLATE_NOOP("Names", "不能包含“/”或“\\”");
    }
    if (HasControl(name)) return QT_TRANSLATE_NOOP("Names", "不能包含制表符等控制字符");
    if (name.find(' ') != std::string::npos)
        return QT_TRANSLATE_NOOP("Names", "不能包含空格（登录时空格用来分隔班级、名字和密码）");
    if (kind == NameKind::kClass &&
        (name.find('(') != std::string::npos || name.find(')') != std::string::npos)) {
        return QT_TRANSLATE_NOOP("Names", "不能包含半角括号“(”“)”，可以用全角括号“（）”");
    }
    // The time table lists several classes with these between them.
    if (kind == NameKind::kClass && HasClassSeparator(name)) {
        return QT_TRANSLATE_NOOP("Names", "不能包含“,”“;”“，”“、”“；”（时间表用它们分隔几个班级）");
    }
    // Counts bytes, not characters: 85 Chinese characters of three bytes make 255 and fit, 86 do
    // not.
    if (name.size() > kMaxNameBytes) return QT_TRANSLATE_NOOP("Names", "名字太长");
    // Whatever else the folder rule refuses.
    if (!IsValidFolderName(name)) return QT_TRANSLATE_NOOP("Names", "不能用作文件夹名");
    return {};
}

StudentBatch SplitStudentBatch(const std::string& lines) {
    StudentBatch batch;
    std::size_t start = 0;
    // With "<=", text ending in a line break yields one last empty line, which is dropped as
    // blank.
    while (start <= lines.size()) {
        std::size_t end = lines.find_first_of("\r\n", start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        if (!OnlySpaces(line)) {
            std::string reason = NameProblem(line, NameKind::kStudent);
            if (reason.empty()) {
                batch.names.push_back(line);
            } else {
                batch.refused.push_back({line, std::move(reason)});
            }
        }
        if (end == lines.size()) break;
        // CR LF is skipped as one break: in "A\r\nB" the first line ends at 1 and the next starts
        // at 3.
        start = end + (lines.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return batch;
}

}  // namespace zavu
