// The driver wrapper's Linux forms with the FUSE checks and the module
// loader replaced.
#include "client/console/core/sys_driver.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

// The texts are compared exactly, so any change of wording in the table fails here.
TEST(SysDriver, ErrorLookupKeepsTheTableAndItsFirstMatch) {
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, "Operation was successful"},
        {1073, "Service already exists"},
        {1056, "Service already running"},
        {9997, "Buffer too small"},
        {9998, "Can't connect to Service Control Manager"},
        {12345, "An unexpected error occured"},
        {1075, "Depends on nonexistant service"},
    };
    for (const auto& c : cases) EXPECT_EQ(TSysDriver::ErrorLookup(c.code), c.text) << c.code;
}

TEST(SysDriver, StartLoadsTheModuleOnlyWhenTheDeviceIsMissing) {
    struct Case {
        bool deviceBefore;
        bool deviceAfterLoad;
        std::uint32_t result;
        int loads;
    } cases[] = {
        {true, true, TSysDriver::kServiceAlreadyRunning, 0},
        {false, true, TSysDriver::kSuccess, 1},
        {false, false, TSysDriver::kServiceDoesNotExist, 1},
    };
    for (const auto& c : cases) {
        // The checks and the loader share this flag: a load sets it, and the driver's next look at
        // the device sees the new state.
        bool device = c.deviceBefore;
        std::vector<std::vector<std::string>> ran;
        TSysDriver driver(
            "fuse", {.deviceExists = [&] { return device; }, .helperOnPath = [] { return true; }},
            [&](const std::vector<std::string>& argv) -> std::optional<int> {
                ran.push_back(argv);
                device = c.deviceAfterLoad;
                // Zero is the exit status of a successful modprobe.
                return device ? 0 : 1;
            });
        StartDriverService(driver);
        // Counted before the direct Start() below, which may run the loader again and add to the
        // list.
        EXPECT_EQ(ran.size(), static_cast<size_t>(c.loads));
        if (!ran.empty()) {
            EXPECT_EQ(ran[0], (std::vector<std::string>{"modprobe", "fuse"}));
        }
        // Puts the device back as it was. Otherwise the second row, with the device present after
        // its load, would give kServiceAlreadyRunning instead of kSuccess.
        device = c.deviceBefore;
        EXPECT_EQ(driver.Start(), c.result);
    }
}

TEST(SysDriver, FirstStartInstallNeedsDeviceAndHelper) {
    for (bool device : {false, true}) {
        for (bool helper : {false, true}) {
            platform::FuseChecks checks{.deviceExists = [=] { return device; },
                                        .helperOnPath = [=] { return helper; }};
            // The first-start check needs both, so only one of the four combinations passes.
            EXPECT_EQ(InstallDriverFirstStart(checks), device && helper) << device << helper;
            TSysDriver driver("fuse", checks, {});
            // Install looks at the helper alone: with the helper but no device it still succeeds,
            // and without the helper it returns 3 whether or not the device exists.
            EXPECT_EQ(driver.Install({}), helper ? TSysDriver::kSuccess : 3u);
        }
    }
}

TEST(SysDriver, DeviceOpenOfAMissingDeviceFails) {
    TSysDriver driver("zavu-no-such-device");
    EXPECT_NE(driver.DeviceOpen(), TSysDriver::kSuccess);
    // A failed open leaves the driver unloaded, and a control call on it then returns false.
    EXPECT_FALSE(driver.HaveLoad());
    std::uint32_t size = 0;
    EXPECT_FALSE(driver.IOControl(0, nullptr, 0, nullptr, size));
}

}  // namespace
}  // namespace zavu
