// Symbolic links of the own folder over real loopback TCP against a real
// server on real files: SYMLINK, READLINK and LISTL byte for byte, their
// refusals, and that no other command goes through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "common/text.h"
#include "common/wire/frames.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using test::TestServer;
namespace fs = std::filesystem;

// The fixture logs li in from the default source address only and no test here logs in from this
// one, so the server sees commands from it as coming from nobody.
const std::string kStranger = "127.0.0.2";

// Reads the link itself, never its target. A missing path and an entry that is not a link both
// give nullopt, so a test that must tell them apart also checks the file's contents. The longest
// text stored here is 4095 bytes, well within the buffer.
std::optional<std::string> LinkText(const std::string& path) {
    char text[8192];
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n < 0) return std::nullopt;
    // readlink writes no terminating NUL, so the length has to come from its result.
    return std::string(text, static_cast<std::size_t>(n));
}

class LinkCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        srv.AddStudent("7A", "li", "pw");
        srv.AddStudent("7A", "wang", "pw2");
        // Seven lines are the answer to a successful login. Only li gets one; wang has just an
        // account and a folder, the target for attempts to leave li's own.
        ASSERT_EQ(srv.Login("7A", "li", "pw")->size(), 7u);
        own = srv.LocalStudentFolder("7A", "li");
        other = srv.LocalStudentFolder("7A", "wang");
        TestServer::WriteFile(own + "/run.sh", "#!/bin/sh\n");
        TestServer::WriteFile(own + "/venv/lib/site.py", "S");
        TestServer::WriteFile(other + "/secret.txt", "secret");
    }
    // "done" for the orderly close, "reset" otherwise.
    std::string End(const std::string& line, const std::string& source = {}) {
        return test::SendEndsWithReset(srv.port(), line + "\r\n", source, 3000) ? "reset" : "done";
    }
    std::string Symlink(const std::string& text, const std::string& path,
                        const std::string& source = {}) {
        // The text travels as hex because it may hold spaces, a NUL or line breaks, which would
        // split or end the command line. The path goes as it is and may contain spaces.
        return End("SYMLINK " + HexEncode(text) + " " + path, source);
    }
    // name -> (mode, size) of a LISTL or LISTX reply.
    std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> Listed(
        const std::string& word, const std::string& pattern, const std::string& source = {}) {
        std::string reply = test::Command(srv.port(), word + " " + pattern, source);
        std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> listed;
        // Too short for even the first length: the caller gets an empty map, the same as for a
        // listing without entries. A test that cares which one it was compares the raw bytes.
        if (reply.size() < 4) return listed;
        wire::LengthBytes count{};
        std::memcpy(count.data(), reply.data(), 4);
        // The first four bytes give the listing's length in bytes, not its number of entries.
        // After the listing come four more bytes and then a four-byte mode for each entry, so
        // three entries make listBytes + 4 + 12 bytes in all.
        const std::size_t listBytes = 4 + wire::DecodeListingCount(count);
        auto entries = test::ListingEntries(reply.substr(0, listBytes));
        // The exact size is checked before any mode is read, which keeps the copies below inside
        // the reply.
        if (!entries || reply.size() != listBytes + 4 + 4 * entries->size()) {
            ADD_FAILURE() << "malformed " << word << " " << pattern;
            return listed;
        }
        for (std::size_t i = 0; i < entries->size(); ++i) {
            // Modes stand in the order of the entries: the third one, i = 2, starts at listBytes +
            // 12.
            std::memcpy(count.data(), reply.data() + listBytes + 4 + 4 * i, 4);
            listed[(*entries)[i].cFileName] = {wire::DecodeListingCount(count),
                                               (*entries)[i].nFileSize};
        }
        return listed;
    }

    // Must stay declared before z, whose initializer already asks the server for a path.
    TestServer srv{[] {
        test::TestServerOptions options;
        options.withStore = true;
        options.pauseTimeTable = true;
        return options;
    }()};
    // The folder as commands name it; own and other are the local paths, used to look at the disk
    // without going through the server.
    std::string z = srv.StudentFolder("7A", "li");
    std::string own, other;
};

TEST_F(LinkCommandsTest, SymlinkStoresAnyTextAndRefusesWhatItMustNot) {
    // One byte too many: 4096 is refused, while substr(1) leaves 4095, which is accepted. Linux
    // counts the closing NUL in its path limit of 4096.
    const std::string longText(4096, 'a');
    struct Case {
        std::string text, path, source;
        const char* end;
        // For a refused path this is where a link would have appeared had the server followed it:
        // venv\lib64\through would land in venv/lib.
        std::string local;  // the entry afterwards, below the own folder
        std::optional<std::string> link;
    } cases[] = {
        {"/usr/bin/python3", z + "\\venv\\python3", "", "done", "/venv/python3",
         "/usr/bin/python3"},
        {"python3", z + "\\venv\\python", "", "done", "/venv/python", "python3"},
        {"lib", z + "\\venv\\lib64", "", "done", "/venv/lib64", "lib"},
        {"my dir/a b|c\\d", z + "\\with space", "", "done", "/with space", "my dir/a b|c\\d"},
        {"../../../../etc/passwd", z + "\\up", "", "done", "/up", "../../../../etc/passwd"},
        {longText.substr(1), z + "\\long", "", "done", "/long", longText.substr(1)},
        // Refused with a reset, nothing made or changed.
        {"x", z + "\\run.sh", "", "reset", "/run.sh", std::nullopt},  // never replaces
        {"x", z + "\\venv\\python", "", "reset", "/venv/python", "python3"},
        {std::string("a\0b", 3), z + "\\nul", "", "reset", "/nul", std::nullopt},
        {"a\nb", z + "\\lf", "", "reset", "/lf", std::nullopt},
        {"a\rb", z + "\\cr", "", "reset", "/cr", std::nullopt},
        {longText, z + "\\toolong", "", "reset", "/toolong", std::nullopt},
        {"x", z + "\\stranger", kStranger, "reset", "/stranger", std::nullopt},
        {"x", z + "\\venv\\lib64\\through", "", "reset", "/venv/lib/through", std::nullopt},
        {"x", z + "\\missing\\x", "", "reset", "/missing/x", std::nullopt},
        {"x", z + "\\..\\wang\\x", "", "reset", "/../wang/x", std::nullopt},
        {"x", srv.StudentFolder("7A", "wang") + "\\y", "", "reset", "/../wang/y", std::nullopt},
        {"x", z, "", "reset", "", std::nullopt},
    };
    // The order of the cases matters. The refusal to replace venv\python needs the link made by
    // the second case, and the path through lib64 needs the third.
    for (const auto& c : cases) {
        EXPECT_EQ(Symlink(c.text, c.path, c.source), c.end) << c.path;
        EXPECT_EQ(LinkText(own + c.local), c.link) << c.path;
    }
    // LinkText gives nullopt for any regular file, so only the contents show that run.sh was left
    // alone.
    EXPECT_EQ(TestServer::ReadFile(own + "/run.sh"), "#!/bin/sh\n");
    EXPECT_FALSE(fs::exists(srv.publicPath() + "/p"));
    EXPECT_EQ(Symlink("x", srv.publicPath() + "\\p"), "reset");
    // A link with the text "x" would point at nothing, and fs::exists would report false even if
    // it had been made. is_symlink looks at the entry itself.
    EXPECT_FALSE(fs::is_symlink(srv.publicPath() + "/p"));
    // Lines of another form: no hex, hex that is not, an empty text.
    for (const std::string& line :
         {"SYMLINK " + z + "\\a", "SYMLINK 7g " + z + "\\b", "SYMLINK 787 " + z + "\\c",
          "SYMLINK  " + z + "\\d", std::string("SYMLINK")})
        EXPECT_EQ(End(line), "reset") << line;
    // One name for each malformed line that carries a path. Among them, 787 has an odd number of
    // digits and the doubled space leaves the text empty.
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_FALSE(fs::is_symlink(own + "/" + name));
}

TEST_F(LinkCommandsTest, ListLShowsLinksAndReadLinkTheirText) {
    ASSERT_EQ(Symlink("/usr/bin/python3", z + "\\venv\\python3"), "done");
    ASSERT_EQ(Symlink("lib", z + "\\venv\\lib64"), "done");
    auto listed = Listed("LISTL", z + "\\venv\\*");
    ASSERT_EQ(listed.size(), 3u);
    // A link's size is the length of its text: "/usr/bin/python3" has 16 bytes, "lib" has 3.
    EXPECT_EQ(listed["python3"], std::make_pair(S_IFLNK | 0777u, std::uint64_t{16}));
    EXPECT_EQ(listed["lib64"], std::make_pair(S_IFLNK | 0777u, std::uint64_t{3}));
    // Only the type is compared; the folder's permission bits are left open.
    EXPECT_EQ(listed["lib"].first & S_IFMT, static_cast<std::uint32_t>(S_IFDIR));
    EXPECT_EQ(Listed("LISTL", z + "\\venv\\lib64").size(), 1u);  // one name, no wildcard
    // The basic listing and LISTX keep their meaning: the own folder's links
    // are not followed, so they are not shown there.
    EXPECT_EQ(test::ListingNames(test::Command(srv.port(), "LIST " + z + "\\venv\\*")),
              std::vector<std::string>{"lib"});
    EXPECT_EQ(Listed("LISTX", z + "\\venv\\*").size(), 1u);
    EXPECT_TRUE(Listed("LISTL", z + "\\venv\\*", kStranger).empty());
    // Listed cannot tell an empty listing from no reply, so the bytes are pinned here: a zero
    // listing length and four more zero bytes, with no modes.
    EXPECT_EQ(test::Command(srv.port(), "LISTL " + z + "\\venv\\*", kStranger),
              std::string(8, '\0'));

    EXPECT_EQ(srv.Lines("READLINK " + z + "\\venv\\python3"),
              std::vector<std::string>{HexEncode("/usr/bin/python3")});
    // Forward slashes work in the path too; 6c6962 is "lib".
    EXPECT_EQ(srv.Lines("READLINK " + z + "/venv/lib64"), std::vector<std::string>{"6c6962"});
    // No reply: not a link, missing, through a link, not logged in, not own.
    ASSERT_EQ(::symlink("secret.txt", (other + "/l").c_str()), 0);
    // The link in wang's folder really exists, as does site.py behind lib64, so these refusals are
    // not merely about missing names.
    for (const auto& [line, source] : std::vector<std::pair<std::string, std::string>>{
             {"READLINK " + z + "\\run.sh", ""},
             {"READLINK " + z + "\\venv", ""},
             {"READLINK " + z + "\\nothing", ""},
             {"READLINK " + z + "\\venv\\lib64\\site.py", ""},
             {"READLINK " + z + "\\venv\\python3", kStranger},
             {"READLINK " + srv.StudentFolder("7A", "wang") + "\\l", ""},
             {"READLINK " + z, ""}}) {
        EXPECT_EQ(test::Command(srv.port(), line, source), "") << line;
    }
}

// Nothing is read or written through a link of the own folder, wherever it
// points; the link itself can be deleted and moved, and a folder holding
// links removed, leaving what they point at as it was.
TEST_F(LinkCommandsTest, NoCommandGoesThroughALink) {
    // Four kinds of target: a folder, a file, the folder holding the link, and another student's
    // file by absolute path.
    ASSERT_EQ(Symlink("lib", z + "\\venv\\lib64"), "done");
    ASSERT_EQ(Symlink("lib/site.py", z + "\\venv\\site"), "done");
    ASSERT_EQ(Symlink(".", z + "\\venv\\loop"), "done");
    ASSERT_EQ(Symlink(other + "/secret.txt", z + "\\venv\\theirs"), "done");
    const std::string v = z + "\\venv";
    // Taken before the SETATTR and PUTATTR attempts, which would change these bits if they got
    // through a link.
    const auto perms = fs::status(own + "/venv/lib/site.py").permissions();
    EXPECT_EQ(test::Command(srv.port(), "GET " + v + "\\lib64\\site.py"), "");
    EXPECT_EQ(test::Command(srv.port(), "GET " + v + "\\site"), "");
    EXPECT_EQ(test::Command(srv.port(), "GET " + v + "\\theirs"), "");
    // Since loop points at ".", following it twice would end at the real venv/lib/site.py.
    EXPECT_EQ(test::Command(srv.port(), "GET " + v + "\\loop\\loop\\lib\\site.py"), "");
    EXPECT_EQ(test::Command(srv.port(), "LIST " + v + "\\lib64\\*"), std::string(4, '\0'));
    EXPECT_EQ(test::Command(srv.port(), "LISTL " + v + "\\loop\\*"), std::string(8, '\0'));
    for (const std::string& line :
         {"PUT " + v + "\\lib64\\new.py\r\n" + test::StreamFrame("N"),
          "PUT " + v + "\\lib64\\site.py\r\n" + test::StreamFrame("N"),
          "PUTATTR " + v + "\\lib64\\site.py 755 -\r\n" + test::StreamFrame("N"),
          "MKDIR " + v + "\\loop\\made\r\n", "DELETE " + v + "\\lib64\\site.py\r\n",
          "MOVE " + v + "\\lib64\\site.py|" + v + "\\moved.py\r\n",
          "SETATTR " + v + "\\site 700 -\r\n", "SETATTR " + v + "\\lib64\\site.py 700 -\r\n",
          "SYMLINK 78 " + v + "\\loop\\x\r\n"}) {
        // These come from li's logged-in address, so a missing login cannot be the reason for the
        // reset.
        EXPECT_TRUE(test::SendEndsWithReset(srv.port(), line)) << line;
    }
    EXPECT_EQ(TestServer::ReadFile(own + "/venv/lib/site.py"), "S");
    EXPECT_EQ(fs::status(own + "/venv/lib/site.py").permissions(), perms);
    EXPECT_EQ(fs::directory_iterator(own + "/venv/lib")->path().filename(), "site.py");
    // Following loop would have put the new folder directly into venv.
    EXPECT_FALSE(fs::exists(own + "/venv/made"));
    EXPECT_FALSE(fs::exists(own + "/venv/moved.py"));

    // The link as the last name: moved and deleted as itself.
    EXPECT_EQ(End("MOVE " + v + "\\site|" + v + "\\site2"), "done");
    // The move keeps the text as it was, without resolving or rewriting it.
    EXPECT_EQ(LinkText(own + "/venv/site2"), "lib/site.py");
    // A PUT to the link's name replaces the link, not what it names.
    EXPECT_FALSE(test::SendEndsWithReset(
        srv.port(), "PUT " + v + "\\site2\r\n" + test::StreamFrame("file now")));
    EXPECT_EQ(LinkText(own + "/venv/site2"), std::nullopt);
    EXPECT_EQ(TestServer::ReadFile(own + "/venv/site2"), "file now");
    EXPECT_EQ(TestServer::ReadFile(own + "/venv/lib/site.py"), "S");
    // By now site2 is a regular file; the other three are still links.
    for (const char* name : {"site2", "lib64", "loop", "theirs"})
        EXPECT_EQ(End("DELETE " + v + "\\" + name), "done") << name;
    // From the inside out, so that each folder is empty when its turn comes.
    EXPECT_EQ(End("DELETE " + v + "\\lib\\site.py"), "done");
    EXPECT_EQ(End("DELETE " + v + "\\lib"), "done");
    EXPECT_EQ(End("DELETE " + v), "done");
    EXPECT_FALSE(fs::exists(own + "/venv"));
    EXPECT_EQ(TestServer::ReadFile(other + "/secret.txt"), "secret");
}

TEST_F(LinkCommandsTest, ALinksTextCountsAgainstTheQuota) {
    srv.store().SetClassQuota("7A", 100);
    TestServer::WriteFile(own + "/run.sh", std::string(80, 'x'));
    // Removes the one byte of site.py, so that run.sh's 80 bytes are all that is used. The 30-byte
    // text would make 110 and is refused; 15 bytes make 95.
    fs::remove_all(own + "/venv");
    EXPECT_EQ(Symlink(std::string(30, 'a'), z + "\\big"), "reset");
    EXPECT_FALSE(fs::is_symlink(own + "/big"));
    EXPECT_EQ(srv.Lines("LASTERR"), std::vector<std::string>{"quota"});
    EXPECT_EQ(Symlink(std::string(15, 'a'), z + "\\small"), "done");
    // A command that succeeds clears the earlier "quota".
    EXPECT_EQ(srv.Lines("LASTERR"), std::vector<std::string>{"none"});
    // Now 95 of 100 bytes are used: a 6-byte upload passes the quota.
    EXPECT_TRUE(
        test::SendEndsWithReset(srv.port(), "PUT " + z + "\\f\r\n" + test::StreamFrame("123456")));
    // 95 + 5 is exactly 100, so the limit itself may be reached, and the refused upload of 6 bytes
    // left nothing counted. Only the contents count, not the framing around them.
    EXPECT_FALSE(
        test::SendEndsWithReset(srv.port(), "PUT " + z + "\\f\r\n" + test::StreamFrame("12345")));
}

}  // namespace
}  // namespace zavu
