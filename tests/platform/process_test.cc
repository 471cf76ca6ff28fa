/*
 * Starts real programs and small scripts through the process helpers and checks the outcome.
 * RunAndWait hands back nothing that is looked at, so its effect is read from a file the script
 * writes; SpawnAndWait gives an exit code, or nullopt when the program could not start. The PATH
 * lookups get their own MapEnvironment, so the PATH of the machine plays no part, but /bin/sh,
 * /bin/true and /usr/bin/sh must exist there.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zavu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ProcessTest, RunAndWaitRunsProgramToItsEnd) {
    TempDir dir;
    // The space shows that the string is taken as one program path and not split into words.
    const fs::path script = dir.path() / "write me.sh";
    const fs::path out = dir.path() / "out";
    // The sleep shows that RunAndWait waits for the end, not the start.
    testing::WriteFile(script, "#!/bin/sh\nsleep 0.2\necho done > '" + out.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    RunAndWait(script.string());
    EXPECT_EQ(testing::ReadFile(out), "done\n");
}

TEST(ProcessTest, RunAndWaitIgnoresProgramsThatCannotStart) {
    TempDir dir;
    testing::WriteFile(dir.path() / "not-executable", "#!/bin/sh\n");
    // These calls pass by returning without an exception; no result is checked.
    RunAndWait((dir.path() / "missing").string());
    RunAndWait((dir.path() / "not-executable").string());
    RunAndWait("");
    RunAndWait("/bin/true");
}

TEST(ProcessTest, SpawnAndWaitReportsExitCodesAndStartFailures) {
    EXPECT_EQ(SpawnAndWait({"/bin/true"}), 0);
    EXPECT_EQ(SpawnAndWait({"/bin/sh", "-c", "exit 7"}), 7);
    // Death by a signal is reported as a shell does it, 128 plus the signal number: SIGKILL gives
    // 137.
    EXPECT_EQ(SpawnAndWait({"/bin/sh", "-c", "kill -9 $$"}), 128 + 9);
    EXPECT_EQ(SpawnAndWait({"/no/such/program"}), std::nullopt);
    EXPECT_EQ(SpawnAndWait({}), std::nullopt);
    // Without a "/" the name is looked up only when asked to.
    EXPECT_EQ(SpawnAndWait({"true"}, {.searchPath = true, .quiet = true}), 0);
    EXPECT_EQ(SpawnAndWait({"sh", "-c", "echo hidden; echo hidden >&2"},
                           {.searchPath = true, .quiet = true}),
              0);
}

TEST(ProcessTest, FindOnPathTakesFirstExecutableRegularFile) {
    TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
    testing::WriteFile(a / "tool", "not executable");
    fs::create_directories(b / "tool");  // a folder, not a program
    testing::WriteFile(c / "tool", "#!/bin/sh\n");
    fs::permissions(c / "tool", fs::perms::owner_all);
    // Each entry before c must be passed over: a/tool lacks the execute bit, the empty entry
    // between the colons must not end the search, and b/tool is a folder.
    const std::string path = a.string() + "::" + b.string() + ":" + c.string();
    EXPECT_EQ(FindOnPath("tool", MapEnvironment({{"PATH", path}})), c / "tool");
    EXPECT_EQ(FindOnPath("tool", MapEnvironment({{"PATH", a.string()}})), std::nullopt);
    // dir/c/tool exists and is executable, so nullopt shows that a name with a slash is not joined
    // to the PATH entries.
    EXPECT_EQ(FindOnPath("c/tool", MapEnvironment({{"PATH", dir.path().string()}})), std::nullopt);
    EXPECT_EQ(FindOnPath("sh", MapEnvironment({})), fs::path("/usr/bin/sh"));
}

TEST(ProcessTest, ExecutablePathIsThisTest) {
    const fs::path self = ExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "platform_test");
}

}  // namespace
}  // namespace zavu::platform
