// A pasted list of names sorted into names to store and refused lines.
#include "server/db/student_batch.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

const char kSeparators[] = "不能包含“,”“;”“，”“、”“；”（时间表用它们分隔几个班级）";
const char kSpace[] = "不能包含空格（登录时空格用来分隔班级、名字和密码）";

TEST(StudentBatchTest, SortsLinesIntoNamesAndRefusals) {
    const std::string tooLong(kMaxNameBytes + 1, 'a');
    const std::string longest(kMaxNameBytes, 'b');
    struct Case {
        std::string lines;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> refused;  // line, reason
    } cases[] = {
        {"张三\n李四", {"张三", "李四"}, {}},
        // Blank lines (also of spaces), any line ending, repeats kept for the store.
        {"\r\n张三\r\n\r\n   \r李四\n张三\n", {"张三", "李四", "张三"}, {}},
        {"a/b\nc\\d\n.\n..\n王五",
         {"王五"},
         {{"a/b", "不能包含“/”或“\\”"},
          {"c\\d", "不能包含“/”或“\\”"},
          {".", "不能是“.”或“..”"},
          {"..", "不能是“.”或“..”"}}},
        // A spreadsheet paste brings tabs; a space cannot be sent at login,
        // where it separates class, name and password.
        {"张三\t13\n 李四\n王五 \n欧阳 明月",
         {},
         {{"张三\t13", "不能包含制表符等控制字符"},
          {" 李四", kSpace},
          {"王五 ", kSpace},
          {"欧阳 明月", kSpace}}},
        {"陈(小)红", {"陈(小)红"}, {}},
        {tooLong + "\n" + longest, {longest}, {{tooLong, "名字太长"}}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const StudentBatch batch = SplitStudentBatch(c.lines);
        EXPECT_EQ(batch.names, c.names);
        std::vector<std::pair<std::string, std::string>> refused;
        for (const RefusedLine& r : batch.refused) refused.emplace_back(r.line, r.reason);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(StudentBatchTest, ClassNamesAlsoKeepClearOfTheClientsListEntry) {
    struct Case {
        const char* name;
        NameKind kind;
        const char* problem;
    } cases[] = {
        {"初一（1）班", NameKind::kClass, ""},
        {"初一(1)班", NameKind::kClass, "不能包含半角括号“(”“)”，可以用全角括号“（）”"},
        {"初一(1)班", NameKind::kStudent, ""},
        {"7 A", NameKind::kClass, kSpace},
        {"7A/B", NameKind::kClass, "不能包含“/”或“\\”"},
        // The time table separates several classes by these.
        {"7A,7B", NameKind::kClass, kSeparators},
        {"7A;7B", NameKind::kClass, kSeparators},
        {"7A，7B", NameKind::kClass, kSeparators},
        {"7A、7B", NameKind::kClass, kSeparators},
        {"7A；7B", NameKind::kClass, kSeparators},
        {"7A、7B", NameKind::kStudent, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameProblem(c.name, c.kind), c.problem) << c.name;
    }
}

}  // namespace
}  // namespace zavu
