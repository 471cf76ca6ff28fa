/*
 * Checks the naming helpers of the lesson tools with tables of inputs and expected results.
 * FreeName finds a name not yet taken, IsSafeEntryName decides whether a string may name one entry
 * in a folder, and CollectionName and FolderOfCollection build a dated name and take it apart
 * again. Taken names and the time come in as arguments, so no folder and no clock is involved.
 */
#include "server/lessons/lesson_names.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

TEST(LessonNamesTest, FreeNameCountsPastWhatIsTakenIgnoringCase) {
    struct Case {
        std::string name;
        bool isFile;
        std::unordered_set<std::string> taken;  // folded
        std::string expected;
    };
    // The counter starts at 2 and goes before the last extension, so archive.tar.gz becomes
    // archive.tar (2).gz, while the leading dot of .profile starts no extension. Report.DOCX
    // collides with two folded names and gets 3, yet keeps its own capitals.
    const Case cases[] = {
        {"report.docx", true, {}, "report.docx"},
        {"report.docx", true, {"report.docx"}, "report (2).docx"},
        {"Report.DOCX", true, {"report.docx", "report (2).docx"}, "Report (3).DOCX"},
        {"archive.tar.gz", true, {"archive.tar.gz"}, "archive.tar (2).gz"},
        {".profile", true, {".profile"}, ".profile (2)"},
        {"Makefile", true, {"makefile"}, "Makefile (2)"},
        {"第3周.v2", false, {"第3周.v2"}, "第3周.v2 (2)"},  // a folder has no extension
        {"材料", false, {"材料", "材料 (2)"}, "材料 (3)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FreeName(c.name, c.isFile, c.taken), c.expected) << c.name;
    }
}

TEST(LessonNamesTest, SafeNamesAreOneVisibleFolderName) {
    for (const char* good : {"report.docx", "作业 1", ".hidden", "a..b"}) {
        EXPECT_TRUE(IsSafeEntryName(good)) << good;
    }
    const std::string bad[] = {"",
                               ".",
                               "..",
                               "a/b",
                               "a\\b",
                               "tab\there",
                               "nl\n",
                               "\x7f",
                               "\xff\xfe",
                               std::string(256, 'x'),
                               ".zavu-put-ab12-7",
                               ".zavu-put-notes"};
    for (const std::string& name : bad) EXPECT_FALSE(IsSafeEntryName(name)) << name;
}

TEST(LessonNamesTest, CollectionNamesCarryTheMinuteAndComeBackToTheFolder) {
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and the name reads 20240305.
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 9;
    when.tm_min = 7;
    EXPECT_EQ(CollectionName("作业", when, 1), "作业-20240305-0907");
    EXPECT_EQ(CollectionName("作业", when, 2), "作业-20240305-0907-2");

    // The stamp is cut off with or without a counter. A name stays whole when nothing would be
    // left before the stamp, or when the date has seven digits instead of eight, as in 2024035.
    const std::pair<std::string, std::string> back[] = {
        {"作业-20240305-0907", "作业"},        {"作业-20240305-0907-2", "作业"},
        {"week-3-20240305-0907-12", "week-3"}, {"作业", "作业"},
        {"-20240305-0907", "-20240305-0907"},  {"a-2024035-0907", "a-2024035-0907"},
    };
    for (const auto& [collection, folder] : back) {
        EXPECT_EQ(FolderOfCollection(collection), folder) << collection;
    }
}

}  // namespace
}  // namespace zavu
