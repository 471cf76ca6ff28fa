/*
 * Checks how the desktop, config and data folders are worked out from a home folder, environment
 * variables and the text of user-dirs.dirs. The parser is tested first on plain strings, then the
 * environment rules on maps, and last both together with real files in a temporary folder. Each
 * call gets its own MapEnvironment, so the variables of the user running the tests do not matter.
 */
#include "platform/xdg_dirs.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zavu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(XdgDirsTest, ReadsUserDirsText) {
    const fs::path home = "/home/stu";
    // One row is a whole file text and the folder it must give, or nullopt when no line counts.
    // The rows fix these rules: both $HOME and ${HOME} expand, but $HOMEX is another name and does
    // not; the value must be quoted and absolute once expanded; the key must match in full; of two
    // valid lines the last wins.
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", fs::path("/home/stu/桌面")},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\n",
         fs::path("/home/stu/Desk top")},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"", fs::path("/srv/desk")},
        {"XDG_DESKTOP_DIR=\"${HOME}/d\"\r\n", fs::path("/home/stu/d")},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},  // desktop switched off: the home folder
        {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", fs::path("/home/stu/a\"b")},
        {"  XDG_DESKTOP_DIR=\"$HOME/indented\"\n", fs::path("/home/stu/indented")},
        {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/last\"\n",
         fs::path("/home/stu/last")},
        // Malformed values are skipped, as if not configured.
        {"XDG_DESKTOP_DIR=\"relative/d\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=$HOME/unquoted\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEX/d\"\n", std::nullopt},
        {"XDG_DESKTOP_DIRX=\"$HOME/d\"\n", std::nullopt},
        {"#XDG_DESKTOP_DIR=\"$HOME/d\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The text is printed on a failure because the rows have no names.
        EXPECT_EQ(UserDirFromText(c.text, "XDG_DESKTOP_DIR", home), c.expected) << c.text;
    }
}

TEST(XdgDirsTest, ConfigHomeAndHome) {
    EXPECT_EQ(XdgConfigHome(MapEnvironment({{"HOME", "/h"}})), fs::path("/h/.config"));
    // An absolute XDG value replaces the default whole: the answer is /c, with nothing of /h in
    // it.
    EXPECT_EQ(XdgConfigHome(MapEnvironment({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}})),
              fs::path("/c"));
    // Relative and empty values are ignored.
    EXPECT_EQ(XdgConfigHome(MapEnvironment({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}})),
              fs::path("/h/.config"));
    EXPECT_EQ(XdgConfigHome(MapEnvironment({{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}})),
              fs::path("/h/.config"));
    EXPECT_EQ(XdgDataHome(MapEnvironment({{"HOME", "/h"}})), fs::path("/h/.local/share"));
    EXPECT_EQ(XdgDataHome(MapEnvironment({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}})),
              fs::path("/d"));
    EXPECT_EQ(XdgDataHome(MapEnvironment({{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}})),
              fs::path("/h/.local/share"));
    // Without HOME the password database answers.
    EXPECT_FALSE(HomeDir(MapEnvironment({})).empty());
}

TEST(XdgDirsTest, DesktopFolderFromFileThenEnvironmentThenDefault) {
    TempDir dir;
    // Neither folder has been created yet, so the first two checks run without a user-dirs.dirs.
    // The later steps add the files one at a time, and their order matters.
    const std::string home = (dir.path() / "home").string();
    const std::string config = (dir.path() / "cfg").string();

    // Nothing configured: ~/Desktop.
    EXPECT_EQ(UserDesktopDir(MapEnvironment({{"HOME", home}, {"XDG_CONFIG_HOME", config}})),
              fs::path(home) / "Desktop");
    // Environment only.
    EXPECT_EQ(UserDesktopDir(MapEnvironment(
                  {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DESKTOP_DIR", "/e/d"}})),
              fs::path("/e/d"));
    // The file wins over the environment, as xdg-user-dir sources it.
    testing::WriteFile(fs::path(config) / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    // The environment is the same as in the check before, so only the new file can have turned
    // /e/d into the folder below home.
    EXPECT_EQ(UserDesktopDir(MapEnvironment(
                  {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DESKTOP_DIR", "/e/d"}})),
              fs::path(home) / "桌面");
    // Default config home is ~/.config.
    testing::WriteFile(fs::path(home) / ".config" / "user-dirs.dirs",
                       "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n");
    // XDG_CONFIG_HOME is left out, so the file under cfg no longer counts; reading it by mistake
    // would give 桌面.
    EXPECT_EQ(UserDesktopDir(MapEnvironment({{"HOME", home}})), fs::path(home) / "Arbeitsfläche");
}

}  // namespace
}  // namespace zavu::platform
