// What small files cost the server through a real mount: the commands our
// server receives for each shell line, and the files it holds afterwards.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/mount/mount_fixture.h"

namespace zavu::test {
namespace {

class DriveSmallFiles : public MountFixture {
  protected:
    // The command words the server received so far, each counted.
    std::map<std::string, int> Words() {
        std::map<std::string, int> words;
        for (const auto& line : server_.log().Lines()) ++words[line.substr(0, line.find(' '))];
        return words;
    }
    bool Holds(const std::map<std::string, std::string>& stored,
               const std::vector<std::string>& gone) const {
        for (const auto& [name, content] : stored) {
            if (!fs::exists(ServerOwn() / name) || Slurp(ServerOwn() / name) != content)
                return false;
        }
        for (const auto& name : gone) {
            if (fs::exists(ServerOwn() / name)) return false;
        }
        return true;
    }
};

TEST_F(DriveSmallFiles, EachShellLineCostsOneUploadPerFile) {
    struct Case {
        const char* script;
        std::map<std::string, int> commands;  // words counted, and how often each came
        std::map<std::string, std::string> stored;
        std::vector<std::string> gone = {};
    } cases[] = {
        {"echo x > f",
         {{"PUT", 1}, {"PUTATTR", 0}, {"SETATTR", 0}, {"LIST", 0}, {"LISTX", 0}, {"LISTL", 0}},
         {{"f", "x\n"}}},
        {"mkdir d && echo x > d/f",
         {{"MKDIR", 1}, {"PUT", 1}, {"SETATTR", 0}, {"LIST", 0}, {"LISTX", 0}, {"LISTL", 0}},
         {{"d/f", "x\n"}}},
        // Nothing written: the file still reaches the server, once.
        {": > empty", {{"PUT", 1}, {"PUTATTR", 0}}, {{"empty", ""}}},
        // The time, given or "now", is set on the open descriptor: it
        // travels with the upload.
        {"touch touched", {{"PUT", 0}, {"PUTATTR", 1}, {"SETATTR", 0}}, {{"touched", ""}}},
        {"touch -d @1700000000 stamped",
         {{"PUT", 0}, {"PUTATTR", 1}, {"SETATTR", 0}},
         {{"stamped", ""}}},
        {"printf '#!/bin/sh\\n' > run.sh && chmod +x run.sh",
         {{"PUT", 1}, {"SETATTR", 1}},
         {{"run.sh", "#!/bin/sh\n"}}},
        // A file sent only by its release, renamed or removed at once.
        {": > a && mv a b", {{"PUT", 1}}, {{"b", ""}}, {"a"}},
        {"touch t && rm t", {}, {}, {"t"}},
        {": > c && echo more >> c", {}, {{"c", "more\n"}}},
    };
    Mount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto before = Words();
        ShResult r = Sh(c.script);
        ASSERT_EQ(r.status, 0) << r.output;
        // A file sent by its release may arrive just after the program ends.
        for (int i = 0; i < 100 && !Holds(c.stored, c.gone); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto after = Words();
        for (const auto& [word, n] : c.commands) EXPECT_EQ(after[word] - before[word], n) << word;
        for (const auto& [name, content] : c.stored) {
            ASSERT_TRUE(fs::exists(ServerOwn() / name)) << name;
            EXPECT_EQ(Slurp(ServerOwn() / name), content) << name;
        }
        for (const auto& name : c.gone) EXPECT_FALSE(fs::exists(ServerOwn() / name)) << name;
    }
    EXPECT_EQ(fs::last_write_time(ServerOwn() / "stamped"),
              fs::file_time_type::clock::from_sys(
                  std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
    EXPECT_TRUE(Unmount().empty());
}

// tar sets each file's mode and time on the open descriptor: one PUTATTR
// per file, and the folders it makes are never listed.
TEST_F(DriveSmallFiles, TarSendsEachFileWithItsAttributesInOneConnection) {
    const fs::path source = tmp_.path() / "tar-source";
    for (const char* name : {"src/a.c", "src/b.c", "src/sub/run.sh"})
        Put(source / name, std::string("int x;\n"));
    ::chmod((source / "src/sub/run.sh").c_str(), 0755);
    const struct timespec stamp[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (source / "src/a.c").c_str(), stamp, 0);
    const fs::path archive = tmp_.path() / "small.tar";
    ASSERT_EQ(
        std::system(("tar cf '" + archive.string() + "' -C '" + source.string() + "' src").c_str()),
        0);
    Mount();
    auto before = Words();
    ShResult r = Sh("mkdir x && tar xf '" + archive.string() + "' -C x");
    ASSERT_EQ(r.status, 0) << r.output;
    auto after = Words();
    for (const auto& [word, n] : std::map<std::string, int>{
             {"PUTATTR", 3}, {"PUT", 0}, {"MKDIR", 3}, {"LIST", 0}, {"LISTX", 0}, {"LISTL", 0}})
        EXPECT_EQ(after[word] - before[word], n) << word;
    EXPECT_TRUE(Unmount().empty());
    EXPECT_EQ(Slurp(ServerOwn() / "x/src/sub/run.sh"), "int x;\n");
    EXPECT_NE(fs::status(ServerOwn() / "x/src/sub/run.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(fs::last_write_time(ServerOwn() / "x/src/a.c"),
              fs::file_time_type::clock::from_sys(
                  std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
}

}  // namespace
}  // namespace zavu::test
