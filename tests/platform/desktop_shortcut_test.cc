/*
 * Creates launchers on a desktop that exists only in a temporary folder and checks their place,
 * mode, keys and icon. The fixture supplies the home folder, the environment and a runner that
 * records helper commands, so nothing on the real desktop changes. A small script serves as the
 * program to launch. The last test hands the finished launcher to the real gio tool and waits for
 * the script to leave its marker file.
 */
#include "platform/desktop_shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "desktop_validate.h"
#include "platform/desktop_entry.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class DesktopShortcutTest : public ::testing::Test {
  protected:
    // The members are ready before this body runs, so home_ can be used here. With no
    // XDG_CONFIG_HOME in env_, the settings are looked up in .config under HOME, and the $HOME in
    // the value has to be expanded.
    DesktopShortcutTest() {
        testing::WriteFile(home_ / ".config" / "user-dirs.dirs",
                           "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    }

    // Records the helper commands instead of running them.
    platform::CommandRunner Recorder() {
        // The runner holds a pointer to the fixture and must not outlive it. Its nonzero result
        // also shows that a failed helper does not make creating the shortcut fail.
        return [this](const std::vector<std::string>& argv) -> std::optional<int> {
            commands_.push_back(argv);
            return 1;  // as when gvfs is not running
        };
    }

    // A shell script that writes its working folder into `marker`.
    fs::path MakeScript(const fs::path& folder, const fs::path& marker) {
        fs::create_directories(folder);
        fs::path script = folder / "zavu client";
        // The script writes to a .tmp name and renames it when done. A test that waits for the
        // marker to exist can then never read it half written.
        testing::WriteFile(script, "#!/bin/sh\npwd > '" + marker.string() + ".tmp' && mv '" +
                                       marker.string() + ".tmp' '" + marker.string() + "'\n");
        // The script needs the execute bit, or the launcher could not start it.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    TempDir dir_;
    // Built from dir_, as env_ is from home_ and share_, so the order of these members matters.
    fs::path home_ = dir_.path() / "home";
    fs::path share_ = dir_.path() / "share";
    platform::EnvLookup env_ =
        platform::MapEnvironment({{"HOME", home_.string()}, {"XDG_DATA_DIRS", share_.string()}});
    std::vector<std::vector<std::string>> commands_;
};

TEST_F(DesktopShortcutTest, WritesTrustedLauncherInConfiguredDesktopFolder) {
    const fs::path target = MakeScript(dir_.path() / "my apps", dir_.path() / "m");
    ASSERT_TRUE(CreateDesktopShortcut(target.string(), "Lumora", env_, Recorder()));

    const fs::path file = home_ / "桌面" / "Lumora.desktop";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(home_ / "Desktop"));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The launcher itself is executable, as desktops that ask for this before starting one expect.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(testing::DesktopFileValidate(file), "");

    const std::string text = testing::ReadFile(file);
    EXPECT_NE(text.find("\nName=Lumora\n"), std::string::npos) << text;
    // The target's path has spaces in both the folder and the file name, so the quotes are what
    // keep it one argument.
    EXPECT_NE(text.find("\nExec=\"" + target.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + target.parent_path().string() + "\n"), std::string::npos);
    // No image lies beside the script and share_ holds no theme, so the generic icon is used.
    EXPECT_NE(text.find("\nIcon=application-x-executable\n"), std::string::npos) << text;

    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_EQ(commands_[0],
              (std::vector<std::string>{"gio", "set", file.string(), "metadata::trusted", "true"}));
}

TEST_F(DesktopShortcutTest, UsesIconBesideTargetAndAbsolutePath) {
    const fs::path target = MakeScript(dir_.path() / "bin", dir_.path() / "m");
    testing::WriteFile(dir_.path() / "bin" / "zavu client.png", "png");
    // The working folder belongs to the whole process. It is put back before the result is
    // asserted, because a failed ASSERT leaves the test at once and later tests would start in a
    // removed folder.
    const fs::path old = fs::current_path();
    fs::current_path(dir_.path());
    const bool made = CreateDesktopShortcut("bin/zavu client", "Lumora", env_, Recorder());
    fs::current_path(old);
    ASSERT_TRUE(made);
    const std::string text = testing::ReadFile(home_ / "桌面" / "Lumora.desktop");
    // The relative "bin/zavu client" must be stored as a full path, since a launcher is not
    // started from the folder it was created in.
    EXPECT_NE(text.find("\nExec=\"" + target.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + (dir_.path() / "bin" / "zavu client.png").string() + "\n"),
              std::string::npos)
        << text;
}

// A packaged program has its icon in the theme, not beside it.
TEST_F(DesktopShortcutTest, UsesTheProgramsThemeIconWhenInstalled) {
    const fs::path target = MakeScript(dir_.path() / "bin", dir_.path() / "m");
    testing::WriteFile(share_ / "icons" / "hicolor" / "scalable" / "apps" / "zavu client.svg",
                       "<svg/>");
    ASSERT_TRUE(CreateDesktopShortcut(target.string(), "Lumora", env_, Recorder()));
    const std::string text = testing::ReadFile(home_ / "桌面" / "Lumora.desktop");
    // A theme icon is given by its bare name, without folder or ending, so that the desktop can
    // look it up itself.
    EXPECT_NE(text.find("\nIcon=zavu client\n"), std::string::npos) << text;
}

TEST_F(DesktopShortcutTest, RefusesUnsafeNameAndToleratesMissingGio) {
    const fs::path target = MakeScript(dir_.path() / "bin", dir_.path() / "m");
    EXPECT_FALSE(CreateDesktopShortcut(target.string(), "a/b", env_, Recorder()));
    // The name is refused before any helper runs.
    EXPECT_TRUE(commands_.empty());
    // An empty optional stands for a command that could not be started, unlike a number, which is
    // its exit code.
    auto missing = [](const std::vector<std::string>&) { return std::optional<int>(); };
    EXPECT_TRUE(CreateDesktopShortcut(target.string(), "Lumora", env_, missing));
}

// GLib's own launcher parses the Exec and Path keys back: the program must
// run from its own folder however odd the folder's name.
TEST_F(DesktopShortcutTest, GioLaunchRunsTargetFromAwkwardFolders) {
    if (!platform::FindOnPath("gio", platform::ProcessEnvironment())) GTEST_SKIP() << "no gio";
    // "%" is left out: GLib checks the program's existence before expanding
    // "%%", so it refuses such a launcher although the file is valid.
    const char* folders[] = {"sp ace", "$HOME", "`b`",      "\"q\"",    "a\\b",
                             "it's",   ";&|",   "<>~*?#()", "学生 程序"};
    int i = 0;
    for (const char* name : folders) {
        const fs::path marker = dir_.path() / ("marker" + std::to_string(i));
        // The marker above uses the same number before it is raised here. Separate numbers give
        // each round its own marker, so one from an earlier round cannot satisfy the wait.
        const fs::path target =
            MakeScript(dir_.path() / ("d" + std::to_string(i++)) / name, marker);
        ASSERT_TRUE(CreateDesktopShortcut(target.string(), "Lumora", env_, Recorder()));
        const fs::path file = home_ / "桌面" / "Lumora.desktop";
        EXPECT_EQ(testing::DesktopFileValidate(file), "") << name;
        // This runs the real tool, not the recorder; an empty result would also fail the
        // comparison with 0 below.
        auto rc = platform::SpawnAndWait({"gio", "launch", file.string()},
                                         {.searchPath = true, .quiet = true});
        ASSERT_EQ(rc, 0) << name;
        // gio starts the program and returns; give it a moment to run.
        for (int tries = 0; tries < 100 && !fs::exists(marker); ++tries) {
            // 100 tries of 50 ms give the program about 5 seconds. If the marker never appears,
            // the comparison after the loop fails.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // pwd ends its output with a line break, hence the "\n".
        EXPECT_EQ(testing::ReadFile(marker), target.parent_path().string() + "\n") << name;
    }
}

}  // namespace
}  // namespace zavu
