// A pasted list of names sorted into names to store and refused lines.
#include "server/console/app/student_batch.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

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
        // A spreadsheet paste brings tabs; spaces around a name are invisible.
        {"张三\t13\n 李四\n王五 ",
         {},
         {{"张三\t13", "不能包含制表符等控制字符"},
          {" 李四", "名字前后不能有空格"},
          {"王五 ", "名字前后不能有空格"}}},
        {"欧阳 明月", {"欧阳 明月"}, {}},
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

}  // namespace
}  // namespace zavu
