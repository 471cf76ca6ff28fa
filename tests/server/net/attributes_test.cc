// SETATTR, LISTX and SPACE over real loopback TCP against a real server on
// real files: the exact bytes, the refusals (reset) and what a later PUT
// and a fresh listing show.
#include "server/net/attributes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "common/wire/frames.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

using test::TestServer;
namespace fs = std::filesystem;

// 2020-01-02 03:04:05.1234567 UTC.
constexpr wire::FileTime kTime = 132225422451234567ull;

// The last two words are the mode and the time and the rest is the path, which is how "my
// file.txt" keeps its space. A dash gives an empty optional, meaning leave it alone, while 0 is a
// value of its own.
TEST(ParseSetAttrTest, Forms) {
    struct Case {
        const char* param;
        std::string path;
        std::optional<mode_t> mode;
        std::optional<wire::FileTime> mtime;
    } cases[] = {
        {"\\r\\a 755 -", "\\r\\a", 0755, std::nullopt},
        {"\\r\\a - 132225422451234567", "\\r\\a", std::nullopt, kTime},
        {"\\r\\my file.txt 0 0", "\\r\\my file.txt", 0, 0},
        {"\\r\\a - -", "\\r\\a", std::nullopt, std::nullopt},
        {"\\r\\a 0644 -", "\\r\\a", 0644, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = ParseSetAttr(c.param);
        ASSERT_TRUE(r) << c.param;
        EXPECT_EQ(r->path, c.path) << c.param;
        EXPECT_EQ(r->mode, c.mode) << c.param;
        EXPECT_EQ(r->mtime, c.mtime) << c.param;
    }
    // A mode has at most four octal digits and no bits above 0777, so 0644 passes but 00755, 758
    // and 4755 do not. The last entries lack a word or have an empty path.
    for (const char* bad : {"\\r\\a 4755 -",  // set-user-id
                            "\\r\\a 1777 -",  // sticky
                            "\\r\\a 758 -", "\\r\\a +755 -", "\\r\\a 00755 -", "\\r\\a 755 -1",
                            "\\r\\a 755 99999999999999999999",  // beyond 64 bits
                            "\\r\\a 755 12a", "\\r\\a 755", "755 -", " 755 -", ""})
        EXPECT_FALSE(ParseSetAttr(bad)) << bad;
}

class AttributesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        srv.SetLogin("127.0.0.1", "7A", "li");
        own = srv.MakeStudentFolder("7A", "li");
        other = srv.MakeStudentFolder("7A", "wang");
        TestServer::WriteFile(own + "/run.sh", "#!/bin/sh\n");
        TestServer::WriteFile(own + "/my notes.txt", "n");
        TestServer::WriteFile(own + "/sub/in.txt", "i");
        TestServer::WriteFile(other + "/x.sh", "x");
        TestServer::WriteFile(srv.publicPath() + "/tool", "t");
        // Modes are set explicitly so that the umask of the test run cannot change what the tests
        // expect.
        for (const char* f : {"/run.sh", "/my notes.txt", "/sub/in.txt"})
            ::chmod((own + f).c_str(), 0644);
        ::chmod((other + "/x.sh").c_str(), 0644);
        ::chmod((srv.publicPath() + "/tool").c_str(), 0750);
    }
    // "done" for the orderly close, "reset" otherwise.
    std::string End(const std::string& line, const std::string& source = {}) {
        return test::SendEndsWithReset(srv.port(), line + "\r\n", source, 3000) ? "reset" : "done";
    }
    // Returns the type bits along with the permissions, so callers mask them off before comparing.
    // A path that cannot be read gives 0, which none of the modes compared in the SETATTR table
    // equals. Links are followed, so this shows the target's mode.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    static wire::FileTime MTime(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // The conversion keeps units of 100 ns, so comparing with kTime checks the fraction of the
        // second too, not just whole seconds.
        return wire::TimespecToFileTime(st.st_mtim);
    }
    // name -> mode of a LISTX reply, checking that its records are LIST's.
    std::map<std::string, std::uint32_t> ListX(const std::string& pattern,
                                               const std::string& source = {}) {
        // A first listing may move a folder's access time (relatime reads
        // after a change): the two compared come after it.
        test::Command(srv.port(), "LIST " + pattern, source);
        std::string reply = test::Command(srv.port(), "LISTX " + pattern, source);
        std::string list = test::Command(srv.port(), "LIST " + pattern, source);
        // A LISTX reply is the LIST reply, a 4-byte count and then 4 bytes of mode per entry. For
        // three entries that is 4 + 12 = 16 bytes more than LIST. A shorter reply ends the helper
        // here, before the copies below could read past its end.
        EXPECT_GE(reply.size(), list.size() + 4) << pattern;
        if (reply.size() < list.size() + 4) return {};
        EXPECT_EQ(reply.substr(0, list.size()), list) << pattern;
        auto entries = test::ListingEntries(list);
        if (!entries) {
            ADD_FAILURE() << "malformed LIST " << pattern;
            return {};
        }
        wire::LengthBytes count{};
        std::memcpy(count.data(), reply.data() + list.size(), 4);
        // The count is in bytes, not in entries: three entries give 12.
        EXPECT_EQ(wire::DecodeListingCount(count), 4 * entries->size()) << pattern;
        EXPECT_EQ(reply.size(), list.size() + 4 + 4 * entries->size()) << pattern;
        std::map<std::string, std::uint32_t> modes;
        // The size check above only records a failure and goes on, so the loop guards itself: mode
        // i ends at list.size() + 8 + 4 * i and is read only when the reply is that long.
        for (std::size_t i = 0; i < entries->size() && reply.size() >= list.size() + 8 + 4 * i;
             ++i) {
            std::memcpy(count.data(), reply.data() + list.size() + 4 + 4 * i, 4);
            // Modes carry no names; the i-th mode belongs to the i-th entry of the listing.
            modes[(*entries)[i].cFileName] = wire::DecodeListingCount(count);
        }
        return modes;
    }

    // Must stay above z, whose initializer calls it: members are initialised in the order of their
    // declaration.
    TestServer srv;
    std::string own, other;
    // The folder as the client names it, with backslashes; own is the same folder as a local path.
    std::string z = srv.StudentFolder("7A", "li");
};

TEST_F(AttributesTest, SetAttrChangesOnlyEntriesInsideTheOwnFolder) {
    // A fifo and two links prepare the refusals: out.sh leads into the classmate's folder,
    // inside.txt to a file of li's own.
    ASSERT_EQ(::mkfifo((own + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((other + "/x.sh").c_str(), (own + "/out.sh").c_str()), 0);
    ASSERT_EQ(::symlink("sub/in.txt", (own + "/inside.txt").c_str()), 0);
    const std::string t = std::to_string(kTime);
    // The cases run in order on the same files, so modes carry over: the first sets run.sh to
    // 0755, and each later line that checks run.sh must still find 0755. Where the path names no
    // entry, run.sh is checked as a bystander.
    struct Case {
        std::string line, source;
        const char* end;
        std::string file;  // local path to check afterwards
        mode_t mode;       // its permission bits afterwards
    } cases[] = {
        {"SETATTR " + z + "\\run.sh 755 -", "", "done", own + "/run.sh", 0755},
        {"SETATTR " + z + "\\my notes.txt 600 " + t, "", "done", own + "/my notes.txt", 0600},
        {"SETATTR " + z + "\\\\sub 750 -", "", "done", own + "/sub", 0750},
        {"SETATTR " + z + "/sub/in.txt 0 -", "", "done", own + "/sub/in.txt", 0400},  // readable
        // A link is never followed, even one that stays inside.
        {"SETATTR " + z + "\\inside.txt 640 -", "", "reset", own + "/sub/in.txt", 0400},
        {"SETATTR " + z + "\\run.sh 4755 -", "", "reset", own + "/run.sh", 0755},
        {"SETATTR " + z + "\\run.sh 7OO -", "", "reset", own + "/run.sh", 0755},
        {"SETATTR " + z + "\\run.sh 700", "", "reset", own + "/run.sh", 0755},
        {"SETATTR " + z + "\\run.sh 700 -", "127.0.0.2", "reset", own + "/run.sh", 0755},
        {"SETATTR " + z + "\\missing 700 -", "", "reset", own + "/run.sh", 0755},
        {"SETATTR " + z + "\\fifo 700 -", "", "reset", own + "/fifo", 0644},
        {"SETATTR " + z + "\\out.sh 755 -", "", "reset", other + "/x.sh", 0644},
        {"SETATTR " + z + "\\..\\wang\\x.sh 755 -", "", "reset", other + "/x.sh", 0644},
        {"SETATTR " + srv.StudentFolder("7A", "wang") + "\\x.sh 755 -", "", "reset",
         other + "/x.sh", 0644},
        {"SETATTR " + srv.publicPath() + "\\tool 777 -", "", "reset", srv.publicPath() + "/tool",
         0750},
        {"SETATTR " + z + " 700 -", "", "reset", own, Mode(own) & 0777},  // the folder itself
        {"setattr " + z + "\\run.sh 700 -", "", "done", own + "/run.sh", 0755},  // unknown word
    };
    for (const auto& c : cases) {
        EXPECT_EQ(End(c.line, c.source), c.end) << c.line;
        // The way the connection ends is not proof enough: the lower-case command ends orderly and
        // yet changes nothing, so the mode on disk is checked after each line.
        EXPECT_EQ(Mode(c.file) & 07777, c.mode) << c.line;
    }
    // Set by the second case and touched by no later one, so it also shows that one SETATTR stores
    // mode and time together.
    EXPECT_EQ(MTime(own + "/my notes.txt"), kTime);
    // Times alone leave the mode; "- -" changes nothing and says the entry is there.
    EXPECT_EQ(End("SETATTR " + z + "\\run.sh - 0"), "done");
    EXPECT_EQ(Mode(own + "/run.sh") & 07777, 0755u);
    EXPECT_EQ(End("SETATTR " + z + "\\sub\\in.txt - -"), "done");
    EXPECT_EQ(End("SETATTR " + z + "\\gone.txt - -"), "reset");
}

TEST_F(AttributesTest, ModeAndTimeShowAfterAFreshListingAndSurviveAReplacingPut) {
    EXPECT_EQ(End("SETATTR " + z + "\\run.sh 750 " + std::to_string(kTime)), "done");
    EXPECT_EQ(End("SETATTR " + z + "\\sub 700 -"), "done");
    auto modes = ListX(z + "\\*");
    // LISTX sends the type bits too, so a file with mode 0750 is compared as S_IFREG | 0750. A
    // name missing from the listing would give 0 here and fail.
    EXPECT_EQ(modes["run.sh"], S_IFREG | 0750u);
    EXPECT_EQ(modes["my notes.txt"], S_IFREG | 0644u);
    EXPECT_EQ(modes["sub"], S_IFDIR | 0700u);
    auto entries = test::ListingEntries(test::Command(srv.port(), "LIST " + z + "\\run.sh"));
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].ftLastWriteTime, kTime);
    EXPECT_EQ((*entries)[0].dwFileAttributes, wire::FILE_ATTRIBUTE_ARCHIVE);  // LIST as before

    // The upload replaces the content and keeps the mode; its time is the upload's.
    EXPECT_FALSE(test::SendEndsWithReset(
        srv.port(), "PUT " + z + "\\run.sh\r\n" + test::StreamFrame("#!/bin/sh\necho 2\n")));
    EXPECT_EQ(TestServer::ReadFile(own + "/run.sh"), "#!/bin/sh\necho 2\n");
    // The mode set before the upload must still be there afterwards, or a script would stop being
    // executable each time it is saved.
    EXPECT_EQ(ListX(z + "\\run.sh")["run.sh"], S_IFREG | 0750u);
    EXPECT_NE(MTime(own + "/run.sh"), kTime);
    // A new file gets the server's default.
    EXPECT_FALSE(
        test::SendEndsWithReset(srv.port(), "PUT " + z + "\\new.txt\r\n" + test::StreamFrame("n")));
    EXPECT_EQ(ListX(z + "\\new.txt")["new.txt"] & 0111u, 0u);
}

// PUTATTR takes the same path, mode and time as SETATTR, followed by the content in the same
// connection. Either all of it is stored and the connection closes orderly, or it is reset and the
// old content stays.
TEST_F(AttributesTest, PutAttrStoresContentModeAndTimeInOneConnection) {
    const std::string t = std::to_string(kTime);
    // With a dash as mode, a new file is expected to get 0644. The last path steps out of li's
    // folder to reach the classmate's file, so the test can see that it was not overwritten.
    struct Case {
        std::string line;  // after "PUTATTR "
        bool stored;
        const char* file;  // below the own folder
        mode_t mode;       // expected when stored
        bool timeSet;
    } cases[] = {
        {z + "\\run.sh 755 " + t, true, "/run.sh", 0755, true},
        {z + "\\my notes.txt 600 -", true, "/my notes.txt", 0600, false},
        {z + "\\sub\\new file.bin - " + t, true, "/sub/new file.bin", 0644, true},
        {z + "\\plain.txt - -", true, "/plain.txt", 0644, false},
        {z + "\\run.sh 4755 -", false, "/run.sh", 0, false},  // set-user-id
        {z + "\\run.sh 755", false, "/run.sh", 0, false},
        {z + "\\missing\\x 644 -", false, "/missing/x", 0, false},
        {srv.StudentFolder("7A", "wang") + "\\x.sh 755 -", false, "/../wang/x.sh", 0, false},
    };
    for (const auto& c : cases) {
        // Read anew for each case, because earlier ones change the files: run.sh already holds the
        // new bytes when the refused lines for it are sent.
        const auto before = TestServer::ReadFile(own + c.file);
        const bool reset = test::SendEndsWithReset(
            srv.port(), "PUTATTR " + c.line + "\r\n" + test::StreamFrame("new bytes"));
        EXPECT_EQ(reset, !c.stored) << c.line;
        if (!c.stored) {
            EXPECT_EQ(TestServer::ReadFile(own + c.file), before) << c.line;
            // For a refused line only the content matters; its mode and timeSet fields are not
            // used.
            continue;
        }
        EXPECT_EQ(TestServer::ReadFile(own + c.file), "new bytes") << c.line;
        EXPECT_EQ(Mode(own + c.file) & 07777, c.mode) << c.line;
        // Compares two booleans, so it checks both ways: a time that was given must be stored
        // exactly, and without one the file must not show kTime.
        EXPECT_EQ(MTime(own + c.file) == kTime, c.timeSet) << c.line;
    }
    // The owner's read bit stays, as with SETATTR.
    EXPECT_FALSE(test::SendEndsWithReset(
        srv.port(), "PUTATTR " + z + "\\run.sh 0 -\r\n" + test::StreamFrame("x")));
    EXPECT_EQ(Mode(own + "/run.sh") & 07777, 0400u);
}

// A SETATTR for a file being uploaded is refused at once instead of waiting. To hold the upload
// open, the head below ends after the 4-byte length and the digits 012, seven bytes in all,
// leaving seven digits to come.
TEST_F(AttributesTest, SetAttrWaitsForNoUploadOfTheFile) {
    // While a PUT writes the file, its own copy would replace any change.
    const std::string head =
        "PUT " + z + "\\run.sh\r\n" + test::StreamFrame("0123456789").substr(0, 7);
    // The lambda returns the connection, so it uses EXPECT_TRUE; the ASSERT macros return without
    // a value and would not compile here.
    auto startUpload = [&] {
        auto fd = test::Connect(srv.port());
        EXPECT_TRUE(fd && net::WriteAll(fd.get(), head.data(), head.size()));
        return fd;
    };
    auto upload = startUpload();
    bool refused = false;
    // Nothing tells the client when the server has begun to write the file, so the test keeps
    // asking until it is refused. With 200 rounds and a pause of 10 ms it gives up after little
    // more than two seconds of waiting.
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = End("SETATTR " + z + "\\run.sh 755 -") == "reset";
        if (refused) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A SETATTR that came first held the file for a moment and so
        // turned the upload away (its end is readable): send it again.
        if (net::WaitReadable(upload.get(), 0)) upload = startUpload();
    }
    EXPECT_TRUE(refused);
    // The other seven digits complete the ten bytes announced in the length. Closing the sending
    // side then tells the server that nothing follows.
    ASSERT_TRUE(net::WriteAll(upload.get(), "3456789", 7));
    ::shutdown(upload.get(), SHUT_WR);
    EXPECT_FALSE(test::EndsWithReset(upload.get()));
    // The refused SETATTR has left the upload unharmed, and the next line shows that the file is
    // free again once the upload has ended.
    EXPECT_EQ(TestServer::ReadFile(own + "/run.sh"), "0123456789");
    EXPECT_EQ(End("SETATTR " + z + "\\run.sh 755 -"), "done");
    EXPECT_EQ(Mode(own + "/run.sh") & 07777, 0755u);
}

TEST_F(AttributesTest, ListXReachesWhatListReaches) {
    ASSERT_EQ(::mkfifo((own + "/fifo").c_str(), 0644), 0);
    auto modes = ListX(z + "\\*");
    // The two files, the sub folder and the fifo. The number is checked before the lookup below,
    // because operator[] would add a missing name with 0, the very value expected for the fifo.
    EXPECT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes["fifo"], 0u);  // neither file nor folder: no mode
    // Resources without a login, exec bits as stored.
    EXPECT_EQ(ListX(srv.publicPath() + "\\*", "127.0.0.2")["tool"], S_IFREG | 0750u);
    // Refused, missing or empty: two zero counts.
    const std::string zeros(8, '\0');
    for (std::string pattern :
         {z + "\\*", srv.StudentFolder("7A", "wang") + "\\*", z + "\\missing\\*", std::string()})
        EXPECT_EQ(test::Command(srv.port(), "LISTX " + pattern, "127.0.0.2"), zeros) << pattern;
    // This one comes from the logged-in address, so it is the way out through the parent folder
    // that is refused, not a missing login.
    EXPECT_EQ(test::Command(srv.port(), "LISTX " + z + "\\..\\wang\\*"), zeros);
}

TEST_F(AttributesTest, SpaceReportsTheOwnFileSystemAndNoRoomOnResources) {
    // Without a login there is still a reply, a list with no lines. That differs from the end of
    // this test, where the connection closes with no bytes at all.
    EXPECT_EQ(srv.Lines("SPACE", "127.0.0.2"), std::vector<std::string>{});  // not logged in
    auto lines = srv.Lines("SPACE");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(own.c_str(), &vfs), 0);
    unsigned long long total = 0, free = 0;
    ASSERT_EQ(std::sscanf((*lines)[0].c_str(), "own %llu %llu", &total, &free), 2) << (*lines)[0];
    // statvfs counts blocks in units of f_frsize, so the product is the size in bytes.
    EXPECT_EQ(total, static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize);
    // Free space can change between the reply and a check of our own, so it is only held within
    // bounds, while the total must match exactly.
    EXPECT_LE(free, total);
    EXPECT_GT(free, 0u);
    // The resources line gives the real total but always 0 free, since students cannot store
    // anything there.
    ASSERT_EQ(::statvfs(srv.publicPath().c_str(), &vfs), 0);
    EXPECT_EQ((*lines)[1],
              "resources " +
                  std::to_string(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize) +
                  " 0");
    // A login whose folder is gone gets no reply.
    fs::remove_all(own);
    EXPECT_EQ(test::Command(srv.port(), "SPACE"), "");
}

}  // namespace
}  // namespace zavu
