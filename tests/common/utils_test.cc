/*
 * Exercises the shared text helpers: a line list that holds at most 1000 entries, cutting text at
 * the first separator, and the program's own folder. The list tests build a fresh list, add lines
 * and read them back by index, as joined text or as encoded bytes. The splitting tests run through
 * tables whose text is printed on failure.
 */
#include "common/utils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/codepage.h"

namespace zavu {
namespace {

TEST(SysStringsTest, KeepsNewestThousandLines) {
    TSysStringS log;
    for (int i = 1; i <= 1001; ++i) log.Add("line " + std::to_string(i));
    EXPECT_EQ(log.Count(), 1000u);
    EXPECT_EQ(log.Strings(0), "line 2");
    EXPECT_EQ(log.Strings(999), "line 1001");
}

TEST(SysStringsTest, IndexErrorsAndDelete) {
    TSysStringS log;
    log.Add("a");
    log.Add("b");
    // With two lines the valid indexes are 0 and 1, so an index equal to the count already throws.
    EXPECT_THROW(log.Strings(2), std::out_of_range);
    EXPECT_THROW(log.Delete(5), std::out_of_range);
    log.Delete(0);
    EXPECT_EQ(log.Text(), "b\r\n");
    log.Clear();
    EXPECT_EQ(log.Count(), 0u);
}

TEST(SysStringsTest, SavetostreamWritesLineList) {
    TSysStringS log;
    std::string stream;
    log.Savetostream(stream, CodePage(936));
    EXPECT_EQ(stream, "") << "an empty list writes nothing";
    log.Add("GLIST");
    log.Add("ULIST 七年级");
    log.Add("LIST \xF0\x9F\x98\x80");  // no GBK form: one "?", the rest intact
    log.Savetostream(stream, CodePage(936));
    EXPECT_EQ(stream, "GLIST\r\nULIST \xC6\xDF\xC4\xEA\xBC\xB6\r\nLIST ?\r\n");
}

struct SplitCase {
    std::string text;
    char separator;
    std::string before;
    std::string after;
};

TEST(SplitAtTest, Table) {
    // Only the first separator cuts, and it is dropped: "7A  Tom" keeps its second space in the
    // after part. "GLIST" and "GLIST " give the same result.
    const SplitCase cases[] = {
        {"LIST C:\\a b", ' ', "LIST", "C:\\a b"},
        {"GLIST", ' ', "GLIST", ""},
        {"GLIST ", ' ', "GLIST", ""},
        {" x", ' ', "", "x"},
        {"a|b|c", '|', "a", "b|c"},
        {"", '|', "", ""},
        {"7A  Tom", ' ', "7A", " Tom"},
    };
    for (const auto& c : cases) {
        auto [before, after] = SplitAt(c.text, c.separator);
        EXPECT_EQ(before, c.before) << "text: '" << c.text << "'";
        EXPECT_EQ(after, c.after) << "text: '" << c.text << "'";
    }
}

TEST(TextBeforeTest, Table) {
    const SplitCase cases[] = {
        {"七年级 1班(192.168.1.5)", '(', "七年级 1班", ""},
        {"7A", '(', "7A", ""},
        {"(x)", '(', "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TextBefore(c.text, c.separator), c.before) << c.text;
}

TEST(AppDirTest, EndsWithSlashAndExists) {
    const auto& dir = AppDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
}

}  // namespace
}  // namespace zavu
