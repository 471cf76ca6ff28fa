/*
 * Checks how desktop entries are written, from escaping single values to replacing a whole file on
 * disk. A command argument passes through two layers, quoting for the command line and then the
 * escape for string values, while the other values get only the second. The formatted text is
 * compared exactly, and files with awkward paths are also given to desktop-file-validate.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop_validate.h"
#include "tests/support/temp_dir.h"

namespace zavu::platform {
namespace {

using testing::TempDir;

TEST(DesktopEntryTest, EscapesStringValues) {
    // Only leading spaces become \s, since a reader would otherwise strip them; spaces further in,
    // or at the end, stay as they are. UTF-8 text passes unchanged.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},          {"a\\b", "a\\\\b"}, {"two\nlines", "two\\nlines"},
        {"tab\there", "tab\\there"}, {"cr\r", "cr\\r"},  {"  lead", "\\s\\slead"},
        {"in side ", "in side "},    {"桌面", "桌面"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeDesktopValue(c.in), c.out) << c.in;
}

TEST(DesktopEntryTest, QuotesExecArguments) {
    // The quotes are added even when nothing needs them. Inside them a double quote, backtick,
    // dollar sign and backslash each get a backslash, and "%" is doubled because a single one
    // starts a field code such as %f.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/bin/zavuclient", "\"/usr/bin/zavuclient\""},
        {"/opt/my app/run", "\"/opt/my app/run\""},
        {"a\"b", "\"a\\\"b\""},
        {"a`b", "\"a\\`b\""},
        {"$HOME", "\"\\$HOME\""},
        {"a\\b", "\"a\\\\b\""},
        {"100%", "\"100%%\""},
        {"it's;&|<>~*?#()", "\"it's;&|<>~*?#()\""},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteExecArgument(c.in), c.out) << c.in;
}

TEST(DesktopEntryTest, FormatsAllKeysAndEscapesExecTwice) {
    DesktopEntry entry;
    entry.name = "Lumora";
    entry.comment = "Class disk";
    // The folder name holds one backslash. It ends up as four in Exec, which gets both layers, and
    // as two in Path, which gets only the string escape.
    entry.command = {"/opt/a\\b/run"};
    entry.workingDir = "/opt/a\\b";
    entry.icon = "application-x-executable";
    EXPECT_EQ(FormatDesktopEntry(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Lumora\n"
              "Comment=Class disk\n"
              // Quoting doubles the backslash, the string escape doubles it again.
              "Exec=\"/opt/a\\\\\\\\b/run\"\n"
              "Path=/opt/a\\\\b\n"
              "Icon=application-x-executable\n"
              "Terminal=false\n");

    entry.comment = entry.name;  // redundant: left out
    EXPECT_EQ(FormatDesktopEntry(entry).find("Comment="), std::string::npos);
}

TEST(DesktopEntryTest, WrittenFilesPassValidatorForAwkwardPaths) {
    TempDir dir;
    const char* programs[] = {
        "/usr/bin/zavuclient",
        "/home/学生/我的 程序/zavu client",
        "/opt/$HOME \"q\" `b` 100% a\\b it's;&|<>~*?#()/run",
        "/opt/tab\tand\nnewline/run",
    };
    int i = 0;
    for (const char* program : programs) {
        // The name tests both ends of a value: spaces at the start and a backslash at the end,
        // which must not escape the line break after it.
        DesktopEntry entry{
            .name = "  Entry\\", .command = {program}, .workingDir = program, .comment = "comment"};
        const auto file = dir.path() / ("e" + std::to_string(i++) + ".desktop");
        // The result is true on failure, like an error code, so ASSERT_FALSE here means the file
        // was written.
        ASSERT_FALSE(WriteDesktopEntry(file, entry, 0640)) << program;
        EXPECT_EQ(testing::DesktopFileValidate(file), "") << program;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST(DesktopEntryTest, ReplacesExistingFileAndLeavesNoTemporaries) {
    TempDir dir;
    const auto file = dir.path() / "x.desktop";
    testing::WriteFile(file, "old");
    DesktopEntry entry{.name = "X", .command = {"/bin/true"}};
    ASSERT_FALSE(WriteDesktopEntry(file, entry, 0644));
    EXPECT_EQ(testing::ReadFile(file), FormatDesktopEntry(entry));
    // Counts everything in the folder: a result of one means the old file was replaced and no
    // helper file was left beside it.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(DesktopEntryTest, WriteIntoMissingFolderFails) {
    TempDir dir;
    DesktopEntry entry{.name = "X", .command = {"/bin/true"}};
    // The parent folder is not created by the write; a caller has to make it first.
    EXPECT_TRUE(WriteDesktopEntry(dir.path() / "missing" / "x.desktop", entry, 0644));
}

TEST(DesktopEntryTest, SafeFileNames) {
    for (const char* good : {"Lumora", "zavuDiskServer", "云盘", "a b"}) {
        EXPECT_TRUE(IsSafeFileName(good)) << good;
    }
    // Each of these would name no file, a folder, a place elsewhere, or break a line of text.
    for (const char* bad : {"", ".", "..", "a/b", "/x", "a\nb"}) {
        EXPECT_FALSE(IsSafeFileName(bad)) << bad;
    }
}

}  // namespace
}  // namespace zavu::platform
