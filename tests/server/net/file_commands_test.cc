// The six file commands over real loopback TCP against a real server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/wire/frames.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

// Built from a count because a plain literal would stop at the first zero byte. These four bytes
// are both a LIST reply with no entries and the GET reply for an empty file; a refused GET sends
// no bytes at all.
const std::string kZero(4, '\0');

// Gives each test a new server with two students of one class, of whom only li is logged in, at
// 127.0.0.1. Tests send commands with wire paths and then look at the disk directly, because PUT,
// MKDIR, DELETE and MOVE send no reply text.
class FileCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ownLocal = srv.MakeStudentFolder("7A", "li");
        own = srv.StudentFolder("7A", "li");
        otherLocal = srv.MakeStudentFolder("7A", "wang");
        other = srv.StudentFolder("7A", "wang");
        // Sets the login directly instead of sending a login command, so the file commands are
        // tested apart from it. Commands without a source come from this address and act as li.
        srv.SetLogin("127.0.0.1", "7A", "li");
    }
    // Takes the line without its line end and returns all the reply bytes. For a command without a
    // reply the result is "" whether it worked or was refused, so the caller must check the disk
    // or how the connection ended.
    std::string Cmd(const std::string& line, const std::string& source = {}) {
        return test::Command(srv.port(), line, source);
    }
    // Sends the command line and the framed data in one go. A finished upload gives "", so "<no
    // end>" keeps an exchange that gave no result from passing as one.
    std::string Put(const std::string& path, const std::string& data) {
        return test::Exchange(srv.port(), "PUT " + path + "\r\n" + test::StreamFrame(data))
            .value_or("<no end>");
    }
    // How a PUT of `data` ends: "stored" (the orderly close, nothing said)
    // or "reset". The client counts only the first as delivered.
    std::string PutEnd(const std::string& path, const std::string& data,
                       const std::string& source = {}) {
        std::string bytes = "PUT " + path + "\r\n" + test::StreamFrame(data);
        return test::SendEndsWithReset(srv.port(), bytes, source, 3000) ? "reset" : "stored";
    }
    static std::optional<std::string> Read(const std::string& path) {
        return TestServer::ReadFile(path);
    }
    static void Write(const std::string& path, const std::string& data) {
        TestServer::WriteFile(path, data);
    }

    TestServer srv;
    // own and other are the paths as commands name them, extended with backslashes; ownLocal and
    // otherLocal are the same folders on disk, extended with "/". Mixing them up would test a
    // different path from the one meant.
    std::string own, ownLocal, other, otherLocal;
};

TEST_F(FileCommandsTest, ListZeroCountCases) {
    fs::create_directories(ownLocal + "/empty");
    // No argument, a missing folder, an empty folder, a name without a match and a path without a
    // pattern all get the same zero count, so a client cannot tell these cases apart.
    for (std::string line : std::vector<std::string>{
             "LIST", "LIST ", "LIST " + own + "\\missing\\*", "LIST " + own + "\\empty\\*",
             "LIST " + own + "\\\\nothing.txt", "LIST " + own + "\\"}) {
        EXPECT_EQ(Cmd(line), kZero) << line;
    }
}

TEST_F(FileCommandsTest, ListFolderFillsFindRecords) {
    Write(ownLocal + "/a.txt", "12345");
    Write(ownLocal + "/.hidden", "");
    Write(ownLocal + "/ro.txt", "x");
    ::chmod((ownLocal + "/ro.txt").c_str(), 0444);
    fs::create_directories(ownLocal + "/sub");

    std::string reply = Cmd("LIST " + own + "\\\\*");  // the client's form for a root
    auto entries = test::ListingEntries(reply);
    ASSERT_TRUE(entries);
    // The four are a.txt, .hidden, ro.txt and sub; entries for "." and ".." would raise the count.
    ASSERT_EQ(entries->size(), 4u);
    std::map<std::string, wire::FindData> byName;
    // Looking the records up by name keeps the checks below independent of the order in the
    // listing.
    for (auto& e : *entries) byName[e.cFileName] = e;

    struct stat st {};
    ASSERT_EQ(::stat((ownLocal + "/a.txt").c_str(), &st), 0);
    const auto& a = byName.at("a.txt");
    // The attribute bits are the Windows ones: 0x20 archive for a plain file, plus 0x02 hidden or
    // 0x01 read-only, and 0x10 for a folder.
    EXPECT_EQ(a.dwFileAttributes, 0x20u);
    EXPECT_EQ(a.nFileSize, 5u);
    EXPECT_EQ(a.ftLastWriteTime, wire::TimespecToFileTime(st.st_mtim));
    EXPECT_EQ(a.ftLastAccessTime, wire::TimespecToFileTime(st.st_atim));
    EXPECT_NE(a.ftCreationTime, 0u);
    EXPECT_LE(a.ftCreationTime, a.ftLastWriteTime);
    EXPECT_EQ(a.cAlternateFileName, "");
    // A leading dot is what makes a name hidden here: 0x20 + 0x02 = 0x22.
    EXPECT_EQ(byName.at(".hidden").dwFileAttributes, 0x22u);
    // Mode 0444 has no write bit, which shows up as read-only: 0x20 + 0x01 = 0x21.
    EXPECT_EQ(byName.at("ro.txt").dwFileAttributes, 0x21u);
    EXPECT_EQ(byName.at("sub").dwFileAttributes, 0x10u);
    // A folder reports size 0, whatever size the file system gives for the directory itself.
    EXPECT_EQ(byName.at("sub").nFileSize, 0u);
}

TEST_F(FileCommandsTest, ListPatterns) {
    Write(ownLocal + "/a.txt", "1");
    Write(ownLocal + "/b.doc", "22");
    Write(ownLocal + "/c.txt", "333");
    using V = std::vector<std::string>;
    // A plain name is simply a pattern that matches one entry, so LIST also serves to look up a
    // single file.
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\a.txt")), V{"a.txt"});
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\*.txt")), (V{"a.txt", "c.txt"}));
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\?.doc")), V{"b.doc"});
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\*.*")), (V{"a.txt", "b.doc", "c.txt"}));
}

TEST_F(FileCommandsTest, ListLeavesOutNamesThatAreNotUtf8) {
    Write(ownLocal + "/ok.txt", "");
    Write(ownLocal + "/bad\xff.txt", "");
    Write(ownLocal + "/" + std::string(255, 'n'), "");  // 255 units: fits the record
    // The name with the byte 0xff is left out on its own; the entries around it still arrive and
    // the listing does not fail.
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\*")),
              (std::vector<std::string>{std::string(255, 'n'), "ok.txt"}));
}

TEST_F(FileCommandsTest, GetCases) {
    Write(ownLocal + "/a.bin", std::string("\x00\x01zz\r\n", 6));
    Write(ownLocal + "/empty", "");
    fs::create_directories(ownLocal + "/sub");
    // The data holds a zero byte and a line end, so it also shows that the frame's length, and not
    // the content, marks where the file ends. The explicit 6 keeps the zero byte from cutting the
    // test string short.
    EXPECT_EQ(Cmd("GET " + own + "\\\\a.bin"), test::StreamFrame(std::string("\x00\x01zz\r\n", 6)));
    EXPECT_EQ(Cmd("GET " + own + "\\empty"), kZero);
    EXPECT_EQ(Cmd("GET " + own + "\\sub"), "");
    EXPECT_EQ(Cmd("GET " + own + "\\missing"), "");
    EXPECT_EQ(Cmd("GET " + own), "");
    // Opening a pipe for reading normally waits for a writer, and there is none here. The server
    // has to turn it down as not being a regular file, or this request would hang.
    ASSERT_EQ(::mkfifo((ownLocal + "/fifo").c_str(), 0666), 0);
    EXPECT_EQ(Cmd("GET " + own + "\\fifo"), "");
}

TEST_F(FileCommandsTest, PutReplacesCreatesAndEmpties) {
    // Longer than what replaces it, so that a leftover tail would show if the old content were
    // overwritten without being cut off.
    Write(ownLocal + "/a.txt", "the old and longer content");
    EXPECT_EQ(Put(own + "\\\\a.txt", "new"), "");
    EXPECT_EQ(Read(ownLocal + "/a.txt"), "new");
    EXPECT_EQ(Put(own + "\\a.txt", ""), "");
    EXPECT_EQ(Read(ownLocal + "/a.txt"), "");
    EXPECT_EQ(Put(own + "\\fresh.txt", ""), "");
    EXPECT_EQ(Read(ownLocal + "/fresh.txt"), "");
    // The path is the whole rest of the line, so spaces, even two in a row, belong to the file
    // name.
    EXPECT_EQ(Put(own + "\\my notes  v2.txt", "spaces"), "");
    EXPECT_EQ(Read(ownLocal + "/my notes  v2.txt"), "spaces");
    // Only the folder's own files stay: no temporary file left behind.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(ownLocal)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "fresh.txt", "my notes  v2.txt"}));
}

TEST_F(FileCommandsTest, PutKeepsModeOfReplacedFile) {
    Write(ownLocal + "/run.sh", "old");
    ::chmod((ownLocal + "/run.sh").c_str(), 0750);
    Put(own + "\\run.sh", "new");
    struct stat st {};
    ASSERT_EQ(::stat((ownLocal + "/run.sh").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. If new content arrives as a
    // separate file moved over the old one, that file has its own mode, so the old 0750 must be
    // carried over.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(FileCommandsTest, PutUntilCloseWithNegativeLength) {
    // Four 0xff bytes are the length -1 as a signed 32-bit number. It means the size is not known
    // in advance and the data runs until the client stops sending.
    std::string bytes =
        "PUT " + own + "\\stream.txt\r\n" + std::string("\xff\xff\xff\xff", 4) + "all of this";
    // Works on the bare connection because the test must close only the sending side: that marks
    // the end of the data while the server's answer can still be read.
    auto fd = test::Connect(srv.port());
    ASSERT_TRUE(net::WriteAll(fd.get(), bytes.data(), bytes.size()));
    ::shutdown(fd.get(), SHUT_WR);
    // Waiting for the server to close comes first; only then is the upload finished and the file
    // ready to be checked.
    EXPECT_EQ(test::ReadToEnd(fd.get()), "");
    EXPECT_EQ(Read(ownLocal + "/stream.txt"), "all of this");
}

TEST_F(FileCommandsTest, PutIntoMissingFolderDoesNotReadData) {
    // Only the line is sent: a server that waited for the frame would not
    // close the connection.
    EXPECT_TRUE(
        test::SendEndsWithReset(srv.port(), "PUT " + own + "\\nofolder\\a.txt\r\n", {}, 3000));
    // PUT does not create missing parent folders; that is left to MKDIR.
    EXPECT_FALSE(fs::exists(ownLocal + "/nofolder"));
    // Onto a folder: refused the same way.
    fs::create_directories(ownLocal + "/dir");
    EXPECT_TRUE(test::SendEndsWithReset(srv.port(), "PUT " + own + "\\dir\r\n", {}, 3000));
    EXPECT_TRUE(fs::is_directory(ownLocal + "/dir"));
}

// A refused upload must never end like a stored one, or the client would
// drop an edit the server does not have.
TEST_F(FileCommandsTest, OnlyAStoredPutEndsWithTheOrderlyClose) {
    fs::create_directories(ownLocal + "/dir");
    Write(ownLocal + "/held.txt", "old");
    auto holder = test::Connect(srv.port());  // an upload of held.txt under way
    // The frame is four length bytes followed by "0123". Cutting it to six bytes promises four
    // bytes of data but delivers only "01", so the upload stays open until the test sends the
    // rest.
    std::string head = "PUT " + own + "\\held.txt\r\n" + test::StreamFrame("0123").substr(0, 6);
    ASSERT_TRUE(net::WriteAll(holder.get(), head.data(), head.size()));
    // Gives the server time to read the line and take hold of held.txt. Without the pause the
    // competing PUT below might arrive first and be stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct Case {
        const char* what;
        std::string path;
        std::string source;
        const char* end;
    } cases[] = {
        {"a new file", own + "\\new.txt", "", "stored"},
        {"a missing folder", own + "\\nofolder\\a.txt", "", "reset"},
        {"onto a folder", own + "\\dir", "", "reset"},
        {"a file another upload holds", own + "\\held.txt", "", "reset"},
        {"a name no listing shows", own + "\\bad\xff.txt", "", "reset"},
        {"another student's folder", other + "\\x.txt", "", "reset"},
        {"the class resources", srv.publicPath() + "\\p.txt", "", "reset"},
        {"a peer that never logged in", own + "\\stranger.txt", "127.0.0.2", "reset"},
    };
    for (const auto& c : cases) EXPECT_EQ(PutEnd(c.path, "data", c.source), c.end) << c.what;
    // Completes the held upload: "01" sent earlier and "23" now make the promised four bytes.
    ASSERT_TRUE(net::WriteAll(holder.get(), "23", 2));
    EXPECT_FALSE(test::EndsWithReset(holder.get(), 3000));
    // Neither "old" nor the rival's "data": the refused upload did not disturb the one under way.
    EXPECT_EQ(Read(ownLocal + "/held.txt"), "0123");
    EXPECT_EQ(Read(ownLocal + "/new.txt"), "data");
    EXPECT_FALSE(fs::exists(otherLocal + "/x.txt"));
    EXPECT_FALSE(fs::exists(ownLocal + "/stranger.txt"));
}

// MKDIR, DELETE and MOVE have no reply either: the orderly close says done,
// a reset says refused or failed. The cases run in order on one folder.
TEST_F(FileCommandsTest, CommandsWithoutReplyEndByTheirOutcome) {
    Write(ownLocal + "/f.txt", "F");
    Write(ownLocal + "/g.txt", "G");
    Write(ownLocal + "/full/inner.txt", "I");
    fs::create_directories(ownLocal + "/empty");
    Write(otherLocal + "/w.txt", "W");
    // This path is used both in commands and, further down, directly on disk.
    const std::string pub = srv.publicPath();
    // source has a default so that only the cases from another address need to name one. As later
    // lines use what earlier ones left, a case cannot be moved or dropped alone: g.txt becomes
    // h.txt, then H.txt, and ends in a\b, which the first line made.
    struct Case {
        std::string line;
        const char* end;
        std::string source = {};
    } cases[] = {
        {"MKDIR " + own + "\\a\\b", "done"},
        {"MKDIR " + own + "\\a\\b", "done"},  // already there
        {"MKDIR " + own, "done"},
        {"MKDIR " + own + "\\f.txt\\sub", "reset"},  // below a file
        {"MKDIR " + own + "\\bad\xff", "reset"},
        {"MKDIR " + other + "\\x", "reset"},
        {"MKDIR " + pub + "\\x", "reset"},
        {"MKDIR " + own + "\\stranger", "reset", "127.0.0.2"},
        {"MKDIR", "reset"},
        {"DELETE " + own + "\\f.txt", "done"},
        {"DELETE " + own + "\\empty", "done"},
        {"DELETE " + own + "\\f.txt", "reset"},  // gone already
        {"DELETE " + own + "\\full", "reset"},   // not empty
        {"DELETE " + own, "reset"},
        {"DELETE " + other + "\\w.txt", "reset"},
        {"DELETE " + own + "\\g.txt", "reset", "127.0.0.2"},
        {"MOVE " + own + "\\g.txt|" + own + "\\h.txt", "done"},
        {"MOVE " + own + "\\h.txt|" + own + "\\H.txt", "done"},   // case only
        {"MOVE " + own + "\\h.txt|" + own + "\\x.txt", "reset"},  // no source
        {"MOVE " + own + "\\H.txt|" + own + "\\full", "reset"},   // cannot be removed
        {"MOVE " + own + "\\H.txt|" + other + "\\H.txt", "reset"},
        {"MOVE " + own + "\\H.txt|" + own + "\\a\\b\\H.txt", "done"},
        {"MOVE " + own + "\\a\\b\\H.txt", "reset"},  // no target
    };
    for (const auto& c : cases) {
        bool reset = test::SendEndsWithReset(srv.port(), c.line + "\r\n", c.source, 3000);
        // One side has to be a std::string; comparing two char pointers would compare addresses
        // instead of text.
        EXPECT_EQ(reset ? "reset" : "done", std::string(c.end)) << c.line << " from " << c.source;
    }
    EXPECT_TRUE(fs::is_directory(ownLocal + "/a/b"));
    // The content written to g.txt has survived three moves, and the refused moves in between did
    // not touch it.
    EXPECT_EQ(Read(ownLocal + "/a/b/H.txt"), "G");
    // full was refused both as something to delete and as a target to replace, so its content must
    // still be there.
    EXPECT_EQ(Read(ownLocal + "/full/inner.txt"), "I");
    EXPECT_EQ(Read(otherLocal + "/w.txt"), "W");
    EXPECT_FALSE(fs::exists(otherLocal + "/x"));
    EXPECT_FALSE(fs::exists(pub + "/x"));
}

// A name that no listing could show is never created: PUT, MKDIR and the
// target of MOVE refuse it silently. (Names past 259 UTF-16 units do not
// fit Linux's 255 bytes; FitsListing's own test covers them.)
TEST_F(FileCommandsTest, NamesTheWireCannotCarryAreNotCreated) {
    Write(ownLocal + "/source.txt", "S");
    fs::create_directories(ownLocal + "/sub");
    // None of these is valid UTF-8: a stray 0xff byte, two bytes that never occur in it, an
    // overlong form of "/" and an encoded surrogate half.
    for (std::string name : {"bad\xff.txt", "\xfe\xff", "\xc0\xaf", "\xed\xa0\x80"}) {
        // The name is tried in the student's folder, in an existing subfolder and below "new",
        // which does not exist. A refused command must not leave "new" behind as a half-made path.
        for (std::string where : {"", "sub\\", "new\\"}) {
            const std::string path = own + "\\" + where + name;
            EXPECT_EQ(PutEnd(path, "data"), "reset") << path;
            // Here the bad name is a middle level of the path, so checking only the last part
            // would not be enough.
            Cmd("MKDIR " + path + "\\inner");
            Cmd("MKDIR " + own + "\\" + where + name);
            // Every one of the twelve rounds moves the same source, which works only because each
            // move is refused and leaves source.txt in place.
            Cmd("MOVE " + own + "\\source.txt|" + path);
        }
    }
    std::vector<std::string> names;
    // Walks all levels, so a folder or file created anywhere below is noticed, not just one at the
    // top.
    for (auto& e : fs::recursive_directory_iterator(ownLocal))
        names.push_back(fs::relative(e.path(), ownLocal));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"source.txt", "sub"}));
    // A name the wire carries still works in each command.
    EXPECT_EQ(Put(own + "\\sub\\课堂.txt", "ok"), "");
    // Makes 新 as well as 内; the MOVE on the next line then uses 新 as its target folder.
    Cmd("MKDIR " + own + "\\新\\内");
    Cmd("MOVE " + own + "\\source.txt|" + own + "\\新\\源.txt");
    EXPECT_EQ(Read(ownLocal + "/sub/课堂.txt"), "ok");
    EXPECT_EQ(Read(ownLocal + "/新/源.txt"), "S");
    EXPECT_TRUE(fs::is_directory(ownLocal + "/新/内"));
}

TEST_F(FileCommandsTest, MkdirMakesEveryMissingLevel) {
    // A doubled backslash, a single one and a forward slash all separate levels, so this path
    // means a/b/c.
    Cmd("MKDIR " + own + "\\\\a\\b/c");
    EXPECT_TRUE(fs::is_directory(ownLocal + "/a/b/c"));
    Cmd("MKDIR " + own + "\\a\\b\\c");  // again: nothing breaks
    EXPECT_TRUE(fs::is_directory(ownLocal + "/a/b/c"));
}

TEST_F(FileCommandsTest, DeleteFileEmptyFolderButNotFullFolder) {
    Write(ownLocal + "/f.txt", "x");
    fs::create_directories(ownLocal + "/empty");
    Write(ownLocal + "/full/inner.txt", "x");
    Cmd("DELETE " + own + "\\f.txt");
    Cmd("DELETE " + own + "\\empty");
    // DELETE never works through a folder's contents; a folder with anything in it stays as it is.
    Cmd("DELETE " + own + "\\full");
    EXPECT_FALSE(fs::exists(ownLocal + "/f.txt"));
    EXPECT_FALSE(fs::exists(ownLocal + "/empty"));
    EXPECT_EQ(Read(ownLocal + "/full/inner.txt"), "x");
    Cmd("DELETE " + own);  // the own folder itself is never removed
    EXPECT_TRUE(fs::is_directory(ownLocal));
}

TEST_F(FileCommandsTest, MoveCases) {
    // The steps build on each other. The content "A" goes from a.txt to b.txt, then to emptydir
    // and at last to EmptyDir, so a step that fails early also breaks the later checks.
    Write(ownLocal + "/a.txt", "A");
    Write(ownLocal + "/b.txt", "B");
    Cmd("MOVE " + own + "\\a.txt|" + own + "\\b.txt");  // onto a file: replaces it
    EXPECT_FALSE(fs::exists(ownLocal + "/a.txt"));
    EXPECT_EQ(Read(ownLocal + "/b.txt"), "A");

    Write(ownLocal + "/full/inner.txt", "I");
    Cmd("MOVE " + own + "\\b.txt|" + own + "\\full");  // onto a non-empty folder: nothing
    EXPECT_EQ(Read(ownLocal + "/b.txt"), "A");
    EXPECT_EQ(Read(ownLocal + "/full/inner.txt"), "I");

    fs::create_directories(ownLocal + "/emptydir");
    Cmd("MOVE " + own + "\\b.txt|" + own + "\\emptydir");  // an empty folder goes
    // emptydir is now a regular file: the empty folder was removed and the moved file took its
    // name.
    EXPECT_EQ(Read(ownLocal + "/emptydir"), "A");

    // Old and new name differ only in case. If the target were looked up without regard to case
    // and removed first, the source itself would be lost.
    Cmd("MOVE " + own + "\\emptydir|" + own + "\\EmptyDir");  // case only
    EXPECT_EQ(Read(ownLocal + "/EmptyDir"), "A");
    EXPECT_FALSE(fs::exists(ownLocal + "/emptydir"));

    Write(ownLocal + "/target.txt", "T");
    // The source has to be checked before the target is cleared away, or a mistyped name would
    // destroy target.txt.
    Cmd("MOVE " + own + "\\missing.txt|" + own + "\\target.txt");  // missing source
    EXPECT_EQ(Read(ownLocal + "/target.txt"), "T");

    Cmd("MOVE " + own + "\\full|" + own + "\\\\moved\\");  // a folder, trailing separator
    EXPECT_EQ(Read(ownLocal + "/moved/inner.txt"), "I");

    // The line is split at the first bar only: the old path ends in target.txt and the new one in
    // "x|y".
    Cmd("MOVE " + own + "\\target.txt|" + own + "\\x|y");  // second bar is part of the name
    EXPECT_EQ(Read(ownLocal + "/x|y"), "T");

    Cmd("MOVE " + own + "\\x|y");  // no bar after the first: empty new path
    EXPECT_EQ(Read(ownLocal + "/x|y"), "T");
}

// Paths that lead out of the student's folder act like missing ones.
TEST_F(FileCommandsTest, EscapesAreRefused) {
    Write(otherLocal + "/secret.txt", "S");
    Write(srv.dir() + "/outside.txt", "O");
    // Three kinds of link lead out of li's folder: an absolute one to a classmate's folder, an
    // absolute one to a file outside both folders, and a relative one to a classmate's file.
    ASSERT_EQ(::symlink(otherLocal.c_str(), (ownLocal + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((srv.dir() + "/outside.txt").c_str(), (ownLocal + "/out.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../wang/secret.txt", (ownLocal + "/rel.txt").c_str()), 0);
    const std::string up = own + "\\..\\wang";

    EXPECT_EQ(Cmd("LIST " + up + "\\*"), kZero);
    EXPECT_EQ(Cmd("LIST " + own + "\\link\\*"), kZero);
    EXPECT_EQ(Cmd("LIST " + other + "\\*"), kZero);
    EXPECT_EQ(Cmd("GET " + up + "\\secret.txt"), "");
    EXPECT_EQ(Cmd("GET " + own + "\\link\\secret.txt"), "");
    EXPECT_EQ(Cmd("GET " + own + "\\out.txt"), "");
    EXPECT_EQ(Cmd("GET " + own + "\\rel.txt"), "");
    // The results of these writes are not checked one by one, since a refusal looks the same as
    // success here. The files on disk are compared after all the attempts instead.
    Put(up + "\\secret.txt", "overwritten");
    Put(own + "\\link\\secret.txt", "overwritten");
    Put(own + "\\link\\new.txt", "new");
    Cmd("MKDIR " + own + "\\link\\made");
    Cmd("DELETE " + own + "\\link\\secret.txt");
    Cmd("MOVE " + own + "\\link\\secret.txt|" + own + "\\stolen.txt");
    Cmd("MOVE " + own + "\\..\\wang\\secret.txt|" + own + "\\stolen.txt");
    EXPECT_EQ(Read(otherLocal + "/secret.txt"), "S");
    EXPECT_FALSE(fs::exists(otherLocal + "/new.txt"));
    EXPECT_FALSE(fs::exists(otherLocal + "/made"));
    EXPECT_FALSE(fs::exists(ownLocal + "/stolen.txt"));
    EXPECT_EQ(Read(srv.dir() + "/outside.txt"), "O");

    // A link of the own folder is the student's text, never followed, even
    // when it stays inside: the listing leaves it out and GET refuses it.
    Write(ownLocal + "/sub/in.txt", "in");
    ASSERT_EQ(::symlink("sub/in.txt", (ownLocal + "/inside.txt").c_str()), 0);
    // link, out.txt, rel.txt and inside.txt are all missing from the listing, so only the real
    // folder remains.
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + own + "\\*")), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(Cmd("GET " + own + "\\inside.txt"), "");
    // The teacher's links in the class resources lead on while they stay inside.
    const std::string pub = srv.publicPath();
    Write(pub + "/sub/in.txt", "in");
    ASSERT_EQ(::symlink("sub/in.txt", (pub + "/inside.txt").c_str()), 0);
    // This link leaves the class resources, so the listing drops it, while inside.txt, whose
    // target lies within, is shown and can be read.
    ASSERT_EQ(::symlink(otherLocal.c_str(), (pub + "/away").c_str()), 0);
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + pub + "\\*")),
              (std::vector<std::string>{"inside.txt", "sub"}));
    EXPECT_EQ(Cmd("GET " + pub + "\\inside.txt"), test::StreamFrame("in"));
}

TEST_F(FileCommandsTest, PeerWithoutLoginReadsOnlyClassResources) {
    const std::string stranger = "127.0.0.2";
    Write(srv.publicPath() + "/lesson.txt", "L");
    Write(ownLocal + "/mine.txt", "M");
    const std::string pub = srv.publicPath();
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + pub + "\\*", stranger)),
              std::vector<std::string>{"lesson.txt"});
    EXPECT_EQ(Cmd("GET " + pub + "\\lesson.txt", stranger), test::StreamFrame("L"));
    EXPECT_EQ(Cmd("LIST " + own + "\\*", stranger), kZero);
    EXPECT_EQ(Cmd("GET " + own + "\\mine.txt", stranger), "");
    // Calls Exchange directly because Put has no parameter for the source address.
    test::Exchange(srv.port(), "PUT " + own + "\\x.txt\r\n" + test::StreamFrame("x"), stranger);
    Cmd("DELETE " + own + "\\mine.txt", stranger);
    EXPECT_FALSE(fs::exists(ownLocal + "/x.txt"));
    // The refused GET and DELETE can only mean something if mine.txt exists, so this also confirms
    // that the file was there all along.
    EXPECT_TRUE(fs::exists(ownLocal + "/mine.txt"));

    // Nobody writes into the class resources, logged in or not.
    for (const std::string& source : {stranger, std::string("127.0.0.1")}) {
        test::Exchange(srv.port(), "PUT " + pub + "\\p.txt\r\n" + test::StreamFrame("p"), source);
        Cmd("MKDIR " + pub + "\\d", source);
        Cmd("DELETE " + pub + "\\lesson.txt", source);
        Cmd("MOVE " + pub + "\\lesson.txt|" + pub + "\\l2.txt", source);
    }
    // One listing covers all eight attempts: a success from either address would have added p.txt
    // or d, or removed or renamed lesson.txt.
    EXPECT_EQ(test::ListingNames(Cmd("LIST " + pub + "\\*")),
              std::vector<std::string>{"lesson.txt"});
    // A logged-in student reads the class resources too.
    EXPECT_EQ(Cmd("GET " + pub + "\\lesson.txt"), test::StreamFrame("L"));
}

}  // namespace
}  // namespace zavu
