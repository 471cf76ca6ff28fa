/*
 * Switches starting at login on and off and checks the desktop entry that stands for it in the
 * autostart folder. Each test works in a temporary folder through a made-up environment, so the
 * user's real settings are not touched. The state is read back from the entry's content as well as
 * from its existence, since a desktop may disable an entry without deleting it.
 */
#include "platform/autorun.h"

#include <gtest/gtest.h>

#include "desktop_validate.h"
#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class AutoRunTest : public ::testing::Test {
  protected:
    // Must stay the first member: env_ and file_ are built from its path, and members are
    // initialised in the order they are declared.
    TempDir dir_;
    platform::EnvLookup env_ =
        platform::MapEnvironment({{"HOME", (dir_.path() / "home").string()},
                                  {"XDG_CONFIG_HOME", (dir_.path() / "config").string()}});
    // HOME and XDG_CONFIG_HOME point to different folders, so this path also shows that the latter
    // is the one used.
    fs::path file_ = dir_.path() / "config" / "autostart" / "zavuDiskServer.desktop";
};

TEST_F(AutoRunTest, OnWritesEntryForThisExecutableOffRemovesIt) {
    EXPECT_EQ(platform::AutoRunFile("zavuDiskServer", env_), file_);
    ASSERT_TRUE(SetAutoRun(true, "zavuDiskServer", env_));
    ASSERT_TRUE(fs::exists(file_));
    EXPECT_EQ(testing::DesktopFileValidate(file_), "");
    const std::string text = testing::ReadFile(file_);
    // Quoting for the command line comes first, then the escape for string values; the other order
    // would give different text for a path with a backslash.
    const std::string exec = platform::EscapeDesktopValue(
        platform::QuoteExecArgument(platform::ExecutablePath().string()));
    EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << text;
    EXPECT_TRUE(IsAutoRunEnabled("zavuDiskServer", env_));

    // Switching on twice keeps one entry.
    ASSERT_TRUE(SetAutoRun(true, "zavuDiskServer", env_));
    EXPECT_EQ(testing::ReadFile(file_), text);

    ASSERT_TRUE(SetAutoRun(false, "zavuDiskServer", env_));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(IsAutoRunEnabled("zavuDiskServer", env_));
}

TEST_F(AutoRunTest, OffWhenAbsentChangesNothing) {
    EXPECT_TRUE(SetAutoRun(false, "zavuDiskServer", env_));
    // Switching off must not even create the configuration folder.
    EXPECT_FALSE(fs::exists(dir_.path() / "config"));

    // Other entries in the folder stay as they are.
    testing::WriteFile(file_.parent_path() / "other.desktop", "x");
    EXPECT_TRUE(SetAutoRun(false, "zavuDiskServer", env_));
    EXPECT_EQ(testing::ReadFile(file_.parent_path() / "other.desktop"), "x");
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(AutoRunTest, EntryHiddenByDesktopCountsAsOff) {
    ASSERT_TRUE(SetAutoRun(true, "zavuDiskServer", env_));
    // The rest of the entry is still intact here, so the added key alone turns it off.
    testing::WriteFile(file_, testing::ReadFile(file_) + "Hidden=true\n");
    EXPECT_FALSE(IsAutoRunEnabled("zavuDiskServer", env_));
    testing::WriteFile(file_, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(IsAutoRunEnabled("zavuDiskServer", env_));
    // Switching on again writes a fresh, enabled entry.
    ASSERT_TRUE(SetAutoRun(true, "zavuDiskServer", env_));
    EXPECT_TRUE(IsAutoRunEnabled("zavuDiskServer", env_));
}

TEST_F(AutoRunTest, UnsafeNameIsRefused) {
    EXPECT_FALSE(SetAutoRun(true, "../escape", env_));
    EXPECT_FALSE(SetAutoRun(true, "", env_));
    // The name becomes part of a file path, so "../escape" would leave the autostart folder; it is
    // refused before any folder is made.
    EXPECT_FALSE(fs::exists(dir_.path() / "config"));
}

}  // namespace
}  // namespace zavu
