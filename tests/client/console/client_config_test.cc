// setup.ini: defaults, Windows INI reading rules and single-key writes that
// keep the rest of the file.
#include "client/console/core/client_config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zavu {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ClientConfig, MissingFileAndMissingKeysReadAsDefaults) {
    TempDir dir;
    // An empty file, and one whose ServerPort stands in another section: the 1 there must not be
    // taken for the port.
    for (const std::string& text : {std::string(), std::string("[Other]\nServerPort=1\n")}) {
        WriteFile(dir.File("setup.ini"), text);
        ClientConfig config = LoadClientConfig(dir.File("setup.ini"));
        EXPECT_EQ(config.ServerHost, "127.0.0.1");
        EXPECT_EQ(config.ServerPort, 18783) << "the port the server really listens on";
        EXPECT_EQ(config.ClientTimeOut, 12000);
        EXPECT_FALSE(config.SysInited);
        EXPECT_EQ(config.CodePage, 936);
        EXPECT_TRUE(config.SetClock);
        EXPECT_EQ(config.ZMount, "");
        EXPECT_EQ(config.YMount, "");
        EXPECT_EQ(config.CacheLimitMB, 0) << "a quarter of the free space";
    }
    // A file that does not exist reads like an empty one and does not throw.
    EXPECT_EQ(LoadClientConfig(dir.File("absent.ini")).ServerPort, 18783);
}

TEST(ClientConfig, ReadsTheSpecExampleAndEveryKey) {
    // Each value differs from its default, so a key that was not read would show. The lines end in
    // CRLF, which must not become part of a value.
    ClientConfig config = ParseClientConfig(
        "[Setup]\r\nSysInited=1\r\nServerHost=192.0.2.10|192.0.2.11\r\nServerPort=8783\r\n"
        "ClientTimeOut=3000\r\nCodePage=65001\r\nSetClock=0\r\nZMount=/home/s/我的盘\r\n"
        "YMount=/home/s/资源\r\nCacheLimitMB=2048\r\n");
    EXPECT_TRUE(config.SysInited);
    // The list of hosts stays one string here; splitting it is left to SplitServerHosts.
    EXPECT_EQ(config.ServerHost, "192.0.2.10|192.0.2.11");
    EXPECT_EQ(config.ServerPort, 8783) << "a port written in the file wins over the default";
    EXPECT_EQ(config.ClientTimeOut, 3000);
    EXPECT_EQ(config.CodePage, 65001);
    EXPECT_FALSE(config.SetClock);
    EXPECT_EQ(config.ZMount, "/home/s/我的盘");
    EXPECT_EQ(config.YMount, "/home/s/资源");
    EXPECT_EQ(config.CacheLimitMB, 2048);
}

TEST(ClientConfig, MalformedValuesFallBackToDefaults) {
    // Numbers must be whole decimals in range: "12s", "0x10" and 99999999999 give the default.
    // SysInited is true for 2 and -1 but false for "yes". Section and key names ignore case, and
    // blanks and quotes around a value are dropped. Of two equal keys the first counts, a leading
    // byte order mark is skipped, and "[Setup" without its bracket opens no section.
    struct Case {
        const char* text;
        int port;
        int timeOut;
        bool inited;
    } cases[] = {
        {"[Setup]\nServerPort=abc\nClientTimeOut=12s\nSysInited=yes\n", 18783, 12000, false},
        {"[Setup]\nServerPort=\nClientTimeOut= \nSysInited=\n", 18783, 12000, false},
        {"[Setup]\nServerPort=99999999999\nClientTimeOut=0x10\nSysInited=2\n", 18783, 12000, true},
        {"[setup]\n  serverport = 18000 \nCLIENTTIMEOUT=\"500\"\nsysinited=-1\n", 18000, 500, true},
        {"ServerPort=1\n[Setup\nServerPort=2\n", 18783, 12000, false},
        {"\xEF\xBB\xBF[Setup]\nServerPort=1000\nServerPort=2000\n", 1000, 12000, false},
        {"[Setup]\n;ServerPort=1\nnonsense line\n=5\n", 18783, 12000, false},
    };
    for (const auto& c : cases) {
        ClientConfig config = ParseClientConfig(c.text);
        // The text is printed on failure, as it is what identifies the row.
        EXPECT_EQ(config.ServerPort, c.port) << c.text;
        EXPECT_EQ(config.ClientTimeOut, c.timeOut) << c.text;
        EXPECT_EQ(config.SysInited, c.inited) << c.text;
    }
}

TEST(ClientConfig, WritingOneKeyKeepsTheRestOfTheFile) {
    // An existing key is replaced where it stands and takes the spelling asked for. A new key goes
    // after the section's last non-blank line with the line ending in use there, so the blank line
    // before [Other] stays. A missing section is added at the end, and the same key in another
    // section is not touched.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[Setup]\nSysInited=1\n"},
        {"[Setup]\r\nServerPort=18783\r\n", "[Setup]\r\nServerPort=18783\r\nSysInited=1\r\n"},
        {"; mine\n[Setup]\nsysinited = 0\nServerPort=1\n",
         "; mine\n[Setup]\nSysInited=1\nServerPort=1\n"},
        {"[Setup]\nServerPort=1\n\n[Other]\nX=2\n",
         "[Setup]\nServerPort=1\nSysInited=1\n\n[Other]\nX=2\n"},
        {"[Other]\nSysInited=0\n", "[Other]\nSysInited=0\n[Setup]\nSysInited=1\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetIniValue(c.before, "Setup", "SysInited", "1"), c.after) << c.before;
    }
}

TEST(ClientConfig, SaveCreatesTheFileAndReadsBack) {
    TempDir dir;
    // Neither folder exists yet, so the first save has to create both.
    const auto file = dir.path() / "config" / "zavudisk" / "setup.ini";
    SaveClientConfigValue(file, "SysInited", "1");
    SaveClientConfigValue(file, "ServerHost", "10.0.0.1|10.0.0.2");
    // Saving a key again must not add a second line, which the exact text below would reveal.
    SaveClientConfigValue(file, "SysInited", "1");
    EXPECT_EQ(ReadFile(file), "[Setup]\nSysInited=1\nServerHost=10.0.0.1|10.0.0.2\n");
    ClientConfig config = LoadClientConfig(file);
    EXPECT_TRUE(config.SysInited);
    EXPECT_EQ(config.ServerHost, "10.0.0.1|10.0.0.2");
}

TEST(ClientConfig, SaveThatCannotWriteThrowsNamingTheFile) {
    TempDir dir;
    // A file where the folder should be stops root as well as a student.
    WriteFile(dir.File("config"), "not a folder");
    // The path leads through a regular file, so creating the folders fails.
    const auto file = dir.path() / "config" / "zavudisk" / "setup.ini";
    try {
        SaveClientConfigValue(file, "SysInited", "1");
        // Reached if the save returns without throwing; otherwise the test would pass without
        // checking anything.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("setup.ini"), std::string::npos) << e.what();
    }
    // The failed save must not have replaced the file that stood in its way.
    EXPECT_EQ(ReadFile(dir.File("config")), "not a folder");
}

TEST(ClientConfig, PathFollowsXdgConfigHome) {
    // The variables are passed in, so the result does not depend on the environment of the test
    // run. XDG_CONFIG_HOME takes the place of the .config folder under HOME, and the rest of the
    // path is the same.
    EXPECT_EQ(ClientConfigPath(platform::MapEnvironment({{"XDG_CONFIG_HOME", "/x/cfg"}})),
              "/x/cfg/zavudisk/setup.ini");
    EXPECT_EQ(ClientConfigPath(platform::MapEnvironment({{"HOME", "/home/s"}})),
              "/home/s/.config/zavudisk/setup.ini");
}

TEST(ClientConfig, ServerHostSplitsOnlyAtBars) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitServerHosts("127.0.0.1"), V({"127.0.0.1"}));
    // Blanks around a name are kept, unlike those around a value in the INI reader.
    EXPECT_EQ(SplitServerHosts("a| b |c"), V({"a", " b ", "c"}));
    // A trailing bar yields an empty last entry, and an empty string yields one empty entry, so
    // the result has one more element than there are bars.
    EXPECT_EQ(SplitServerHosts("a|"), V({"a", ""}));
    EXPECT_EQ(SplitServerHosts(""), V({""}));
}

}  // namespace
}  // namespace zavu
