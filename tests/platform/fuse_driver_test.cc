/*
 * Checks when FUSE counts as usable: both the device and the mount helper must be there. The first
 * two tests replace these checks, and the command that loads the kernel module, with lambdas, so
 * they need no rights and change nothing. The last one asks the real system.
 */
#include "platform/fuse_driver.h"

#include <gtest/gtest.h>

namespace zavu::platform {
namespace {

TEST(FuseDriverTest, AvailableOnlyWithDeviceAndHelper) {
    struct Case {
        bool device, helper, expected;
    } cases[] = {
        {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        FuseChecks checks{[&] { return c.device; }, [&] { return c.helper; }};
        EXPECT_EQ(FuseAvailable(checks), c.expected) << c.device << c.helper;
        // The path names no real file; the answer follows the two checks alone.
        EXPECT_EQ(InstallInfDriver("/any/dokan.inf", nullptr, checks), c.expected);
    }
}

TEST(FuseDriverTest, LoadsModuleOnlyWhenDeviceIsMissing) {
    bool device = true;
    std::vector<std::vector<std::string>> commands;
    // The lambda reads device by reference, so changing the variable later changes what the next
    // check sees.
    FuseChecks checks{[&] { return device; }, [] { return true; }};
    CommandRunner run = [&](const std::vector<std::string>& argv) -> std::optional<int> {
        commands.push_back(argv);
        return std::nullopt;  // modprobe missing: ignored
    };
    EXPECT_TRUE(TryLoadFuseModule(checks, run));
    EXPECT_TRUE(commands.empty());

    device = false;
    // The load is tried once, and the device is still missing afterwards, so the answer is false.
    EXPECT_FALSE(TryLoadFuseModule(checks, run));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (std::vector<std::string>{"modprobe", "fuse"}));

    // A module load that makes the device appear.
    run = [&](const std::vector<std::string>&) -> std::optional<int> {
        // Success is seen only because the device is checked again after the command has run.
        device = true;
        return 0;
    };
    EXPECT_TRUE(TryLoadFuseModule(checks, run));
}

TEST(FuseDriverTest, SystemChecksSeeThisMachine) {
    // The test machine has FUSE (end-to-end tests mount on it).
    EXPECT_TRUE(FuseAvailable());
}

}  // namespace
}  // namespace zavu::platform
