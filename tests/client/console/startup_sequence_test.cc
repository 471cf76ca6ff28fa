// The start-up sequence's decisions with every outside effect recorded.
#include "client/console/core/startup_sequence.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zavu {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Records what the sequence did, in order.
struct Recorder {
    TempDir dir;
    // One string for each outside call, arguments included, so comparing the list checks order and
    // values together.
    std::vector<std::string> calls;
    bool fuseUsable = true;
    std::optional<std::string> answer;  // nullopt: cancel

    // The recorder does not create this folder or the cache folder; making them is left to the
    // sequence.
    std::filesystem::path Config() const { return dir.path() / "config" / "setup.ini"; }

    // The callbacks hold this recorder's address, so it must stay in place and outlive the
    // returned services.
    StartupServices Services() {
        StartupServices s;
        s.configFile = Config();
        s.cacheDir = dir.path() / "cache" / "Cache";
        s.executable = "/opt/zavu/zavuclient";
        s.installDriver = [this] {
            calls.push_back("install");
            return fuseUsable;
        };
        s.startDriverService = [this] { calls.push_back("service"); };
        s.createShortcut = [this](const std::string& target, const std::string& name) {
            calls.push_back("shortcut " + name + " " + target);
            return true;
        };
        s.askText = [this](const std::string& caption, const std::string& prompt,
                           const std::string& preset) {
            calls.push_back("ask " + caption + " " + prompt + " " + preset);
            return answer;
        };
        s.showMessage = [this](const std::string& text) { calls.push_back("message " + text); };
        s.detachStaleMounts = [this] { calls.push_back("detach"); };
        // The brackets make an empty host visible, as "classes []".
        s.startClassList = [this](const std::string& host, const ClientConfig& config) {
            calls.push_back("classes [" + host + "]:" + std::to_string(config.ServerPort));
        };
        return s;
    }
};

using Calls = std::vector<std::string>;

TEST(StartupSequence, FirstStartDoesTheOneTimeStepsThenTheEveryStartSteps) {
    Recorder r;
    r.answer = "10.0.0.1|10.0.0.2|";
    StartupOutcome outcome = RunStartupSequence(r.Services());
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(r.calls,
              (Calls{"install", "shortcut Lumora /opt/zavu/zavuclient",
                     "ask 输入服务器IP地址，多个IP用 | 分隔。 服务器IP地址： 127.0.0.1", "service",
                     "detach", "classes [10.0.0.1]:18783", "classes [10.0.0.2]:18783"}));
    EXPECT_EQ(ReadFile(r.Config()), "[Setup]\nSysInited=1\nServerHost=10.0.0.1|10.0.0.2|\n");
    EXPECT_TRUE(std::filesystem::is_directory(r.dir.path() / "cache" / "Cache"));

    // A later start asks nothing, even with the address left at its default.
    r.calls.clear();
    // The same folder is used again, so this run finds SysInited=1. The answer is still set, and a
    // prompt would show up as an "ask" entry.
    RunStartupSequence(r.Services());
    EXPECT_EQ(r.calls,
              (Calls{"service", "detach", "classes [10.0.0.1]:18783", "classes [10.0.0.2]:18783"}));
}

TEST(StartupSequence, CancelledOrUnchangedAnswerWritesNoAddress) {
    for (std::optional<std::string> answer :
         {std::optional<std::string>(), std::optional<std::string>("127.0.0.1"),
          std::optional<std::string>("")}) {
        // Each answer needs a fresh recorder: a setup.ini left by the previous round would make
        // this a later start, with no prompt.
        Recorder r;
        r.answer = answer;
        StartupOutcome outcome = RunStartupSequence(r.Services());
        // Cancel, the unchanged preset and an empty text all end alike: the start is marked as
        // done without a ServerHost line, and the default address is used from memory.
        EXPECT_EQ(ReadFile(r.Config()), "[Setup]\nSysInited=1\n") << answer.value_or("(cancel)");
        EXPECT_EQ(outcome.config.ServerHost, "127.0.0.1");
        EXPECT_EQ(r.calls.back(), "classes [127.0.0.1]:18783");
    }
}

TEST(StartupSequence, MissingFuseIsReportedAndTheStartGoesOn) {
    Recorder r;
    r.fuseUsable = false;
    StartupOutcome outcome = RunStartupSequence(r.Services());
    EXPECT_FALSE(outcome.error);
    // Guards the index below, where entry 0 is the install and entry 1 must be its message.
    ASSERT_GE(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1], "message 安装驱动时发生未知错误");
    // The failed install does not keep the client in its first-start state.
    EXPECT_TRUE(outcome.config.SysInited);
    EXPECT_EQ(r.calls.back(), "classes [127.0.0.1]:18783");
}

TEST(StartupSequence, UnwritableSetupStopsBeforeClassListsAndStaysFirstStart) {
    Recorder r;
    // A plain file where the folder should be makes the write fail even for root, which missing
    // permissions would not.
    WriteFile(r.dir.path() / "config", "a file, not a folder");
    StartupOutcome outcome = RunStartupSequence(r.Services());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find("setup.ini"), std::string::npos) << *outcome.error;
    // The setup is saved right after the install, so a failure there leaves out the shortcut, the
    // prompt and all later steps.
    EXPECT_EQ(r.calls, (Calls{"install"}));
    EXPECT_FALSE(outcome.config.SysInited);
}

TEST(StartupSequence, CacheFolderIsMadeAgainAndItsFailureIsShown) {
    Recorder r;
    // With SysInited=1 the one-time steps are skipped. Port 9000 replaces the default, while the
    // absent host still becomes 127.0.0.1.
    WriteFile(r.Config(), "[Setup]\nSysInited=1\nServerPort=9000\n");
    RunStartupSequence(r.Services());
    std::filesystem::remove_all(r.dir.path() / "cache");
    RunStartupSequence(r.Services());
    EXPECT_TRUE(std::filesystem::is_directory(r.dir.path() / "cache" / "Cache"));
    EXPECT_EQ(r.calls.back(), "classes [127.0.0.1]:9000");

    std::filesystem::remove_all(r.dir.path() / "cache");
    // The file takes the place of the parent folder, so cache/Cache cannot be made.
    WriteFile(r.dir.path() / "cache", "a file");
    r.calls.clear();
    StartupOutcome outcome = RunStartupSequence(r.Services());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find("Cache"), std::string::npos) << *outcome.error;
    // The cache folder comes after service and detach but before the class lists, so its failure
    // stops only the latter.
    EXPECT_EQ(r.calls, (Calls{"service", "detach"}));
}

}  // namespace
}  // namespace zavu
