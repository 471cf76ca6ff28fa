// Archives on the disk through the POSIX-facing Drive, against the real
// request server on loopback: the archive travels once, its folders and
// entries read as a read-only tree, every change inside is refused with
// EROFS, damaged entries fail with EIO while the rest stays readable, and a
// ZIP file the student makes is an ordinary file that reaches the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "client/vfs/drive.h"
#include "support/file_server_for.h"
#include "support/server_fixture.h"
#include "vfs_test_util.h"
#include "zip_test_util.h"

namespace zavu {
namespace {

using test::TestServer;
using test::WritePythonZip;
using test::WriteZip;

// Tests of ZIP archives seen through a Drive that talks to a running TestServer. A test puts
// archives on the server's disk through Local(), or writes one through the drive, and calls
// Start() before it looks, since drive_ is null until then. Names() and ReadAll() turn a listing,
// a content or an error into one string, so a single comparison covers success and failure, and
// Count() tells from the server's log which commands travelled. The server, the settings and the
// unsent folder last for the whole test, while cache, tree and drive are replaced by each Start().
class ZipDriveTest : public ::testing::Test {
  protected:
    ZipDriveTest() {
        student_ = server_.MakeStudentFolder("A1", "s1");
        server_.SetLogin("127.0.0.1", "A1", "s1");
        settings_ = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", server_.port(), 3000, 936});
    }

    // A new run of the client: a new tree and cache folder.
    Drive& Start() {
        // Taken down from the top: the drive works on *fs_, and the tree uses the cache folder, so
        // the old folder is let go last, when the next line but one assigns the new one.
        drive_.reset();
        fs_.reset();
        cache_ = std::make_unique<test::TempDir>();
        // The cache folder is new in each run, but the unsent folder lies in unsent_, which
        // Start() leaves alone, so a second run gets the same unsent path as the first.
        fs_ = std::make_unique<TFileSystem>(
            server_.StudentFolder("A1", "s1"), "",
            FileSystemOptions{cache_->path(), unsent_.path() / "unsent", settings_,
                              test::FileServerFor(settings_)});
        drive_ = std::make_unique<Drive>(*fs_, 0);
        return *drive_;
    }

    // A path on the server's own disk, not on the drive: it plants or inspects files without going
    // through the client.
    std::string Local(const std::string& rel) const { return student_ + "/" + rel; }
    int Count(const std::string& word) {
        int n = 0;
        // A line counts when it begins with the word and a space. The space keeps "LIST" from also
        // counting "LISTX" lines. The comparison adds 0 or 1.
        for (const auto& line : server_.log().Lines()) n += line.rfind(word + " ", 0) == 0;
        return n;
    }
    // "name:size" or "name/" per entry, sorted.
    std::string Names(const std::string& path) {
        std::vector<DirEntry> entries;
        // The error is a negated errno and becomes text, so it cannot be mistaken for an empty
        // folder, which gives "".
        if (int err = drive_->List(path, entries)) return "error " + std::to_string(err);
        std::vector<std::string> names;
        for (const auto& e : entries) {
            names.push_back(e.name + (e.attr.isDir ? "/" : ":" + std::to_string(e.attr.size)));
        }
        // Sorted after formatting, so expected strings do not depend on the order List gives.
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
        return out;
    }
    // The whole content through reads of FUSE's size, or the read's errno.
    std::string ReadAll(const std::string& path) {
        OpenResult opened = drive_->Open(path, OPEN_EXISTING);
        if (opened.error != 0) return "open error " + std::to_string(opened.error);
        std::string content;
        char buf[128 * 1024];
        // The loop has no end condition of its own: it stops at a read of 0 bytes, the end of the
        // file, or at an error. The offset grows by what was really read, so a short read leaves
        // no gap.
        for (std::int64_t offset = 0;;) {
            std::int64_t n = drive_->ReadAt(opened.handle, buf, sizeof buf, offset);
            if (n < 0) {
                // The handle is given back on this way out too. Bytes read before the error are
                // dropped, so a partial content never looks like a result.
                drive_->Release(opened.handle);
                return "read error " + std::to_string(n);
            }
            if (n == 0) break;
            content.append(buf, static_cast<std::size_t>(n));
            offset += n;
        }
        EXPECT_EQ(drive_->Release(opened.handle), 0);
        return content;
    }

    // Members are destroyed in reverse order: the drive, the tree and the cache folder go first
    // and the server last. Keep the client's members below the server and the folders they use.
    TestServer server_;
    std::string student_;
    std::shared_ptr<ConnectionSettings> settings_;
    test::TempDir unsent_;
    std::unique_ptr<test::TempDir> cache_;
    std::unique_ptr<TFileSystem> fs_;
    std::unique_ptr<Drive> drive_;
};

TEST_F(ZipDriveTest, ArchiveReadsAsAFolderAndTravelsOnce) {
    test::TempDir work;
    // Built in a folder of its own, so the server holds it just as bytes inside Work.ZIP.
    ASSERT_TRUE(WriteZip(work.path() / "inner.zip", {{"x.txt", "x"}}));
    ASSERT_TRUE(
        WriteZip(Local("Work.ZIP"), {{"docs/a.txt", "alpha"},
                                     {"docs/b.txt", "bravo!!"},
                                     {"docs/sub/", "", true},
                                     {"readme", "top"},
                                     {"empty", ""},
                                     {"inner.zip", testing::ReadFile(work.path() / "inner.zip")}}));
    Drive& drive = Start();
    NodeAttr attr;
    // Asked for in lower case although the file is Work.ZIP: lookup ignores case, for the archive
    // here and for its entry README below.
    ASSERT_EQ(drive.Stat("/work.zip", attr), 0);
    EXPECT_TRUE(attr.isDir);
    EXPECT_EQ(Count("GET"), 0);  // listed, not opened
    EXPECT_EQ(Names("/Work.ZIP"), "docs/ empty:0 inner.zip/ readme:3");
    // The archive has no entry for docs itself; the folder follows from the paths of its files.
    // The entry docs/sub/ shows as an empty folder.
    EXPECT_EQ(Names("/Work.ZIP/docs"), "a.txt:5 b.txt:7 sub/");
    EXPECT_EQ(Names("/Work.ZIP/docs/sub"), "");
    EXPECT_EQ(ReadAll("/Work.ZIP/docs/b.txt"), "bravo!!");
    EXPECT_EQ(ReadAll("/Work.ZIP/docs/b.txt"), "bravo!!");
    EXPECT_EQ(ReadAll("/work.zip/README"), "top");
    EXPECT_EQ(ReadAll("/work.zip/empty"), "");
    // An archive inside shows as a folder, read-only too; listing it says
    // that it is not unpacked, so that copying the outer one is not
    // silently short of it.
    ASSERT_EQ(drive.Stat("/Work.ZIP/inner.zip", attr), 0);
    EXPECT_TRUE(attr.isDir);
    EXPECT_EQ(Names("/Work.ZIP/inner.zip"), "error " + std::to_string(-EOPNOTSUPP));
    EXPECT_EQ(drive.Open("/Work.ZIP/inner.zip/x.txt", CREATE_NEW).error, -EROFS);
    // The inner archive does hold x.txt, but as it is not unpacked the name is not found. Creating
    // it fails with EROFS instead.
    EXPECT_EQ(drive.Open("/Work.ZIP/inner.zip/x.txt", OPEN_EXISTING).error, -ENOENT);
    ASSERT_EQ(drive.Stat("/Work.ZIP/docs/a.txt", attr), 0);
    EXPECT_EQ(attr.size, 5);
    EXPECT_FALSE(attr.isDir);
    // Counted after the reads, the repeated one of b.txt included: one fetch of the archive served
    // them.
    EXPECT_EQ(Count("GET"), 1);
    // Count matches the whole command word, so the three listing words are added up.
    EXPECT_EQ(Count("LIST") + Count("LISTX") + Count("LISTL"),
              1);  // the root only: nothing inside is listed
    EXPECT_EQ(ReadAll("/Work.ZIP/docs/missing"), "open error " + std::to_string(-ENOENT));
}

TEST_F(ZipDriveTest, EveryChangeInsideIsRefusedAsReadOnly) {
    ASSERT_TRUE(WriteZip(Local("a.zip"), {{"docs/a.txt", "alpha"}, {"top.txt", "top"}}));
    // Kept from before the client starts, to compare the server's copy byte by byte at the end.
    const std::string before = *TestServer::ReadFile(Local("a.zip"));
    TestServer::WriteFile(Local("outside.txt"), "outside");
    Drive& drive = Start();
    ASSERT_EQ(Names("/a.zip/docs"), "a.txt:5");
    const int erofs = -EROFS;
    // The expected values also fix which error wins. Where the name itself already decides, that
    // answer comes before EROFS: making the existing docs or creating the existing top.txt gives
    // EEXIST, and unlinking a missing file gives ENOENT.
    struct Case {
        const char* what;
        std::function<int()> run;
        int expected;
    } cases[] = {
        {"mkdir", [&] { return drive.Mkdir("/a.zip/new"); }, erofs},
        {"mkdir below", [&] { return drive.Mkdir("/a.zip/docs/new"); }, erofs},
        {"mkdir existing", [&] { return drive.Mkdir("/a.zip/docs"); }, -EEXIST},
        {"unlink", [&] { return drive.Unlink("/a.zip/docs/a.txt"); }, erofs},
        {"unlink missing", [&] { return drive.Unlink("/a.zip/docs/none"); }, -ENOENT},
        {"rmdir", [&] { return drive.Rmdir("/a.zip/docs"); }, erofs},
        {"rename inside", [&] { return drive.Rename("/a.zip/top.txt", "/a.zip/t.txt", false); },
         erofs},
        {"rename out", [&] { return drive.Rename("/a.zip/docs/a.txt", "/a.txt", false); }, erofs},
        {"rename in", [&] { return drive.Rename("/outside.txt", "/a.zip/o.txt", false); }, erofs},
        {"rename over", [&] { return drive.Rename("/outside.txt", "/a.zip/top.txt", true); },
         erofs},
        {"truncate", [&] { return drive.Truncate("/a.zip/top.txt", 0); }, erofs},
        {"extend", [&] { return drive.Truncate("/a.zip/top.txt", 100); }, erofs},
        {"create new", [&] { return drive.Open("/a.zip/new.txt", CREATE_NEW).error; }, erofs},
        {"create new existing", [&] { return drive.Open("/a.zip/top.txt", CREATE_NEW).error; },
         -EEXIST},
        {"create always", [&] { return drive.Open("/a.zip/top.txt", CREATE_ALWAYS).error; }, erofs},
        {"create always new", [&] { return drive.Open("/a.zip/n.txt", CREATE_ALWAYS).error; },
         erofs},
        {"open always new", [&] { return drive.Open("/a.zip/n.txt", OPEN_ALWAYS).error; }, erofs},
        {"truncate existing", [&] { return drive.Open("/a.zip/top.txt", TRUNCATE_EXISTING).error; },
         erofs},
        {"open for writing",
         [&] { return drive.Open("/a.zip/top.txt", OPEN_EXISTING, OpenAccess::kWrite).error; },
         erofs},
        {"open always for writing",
         [&] { return drive.Open("/a.zip/docs/a.txt", OPEN_ALWAYS, OpenAccess::kWrite).error; },
         erofs},
        {"open for reading",
         [&] {
             // The one case expected to succeed. It returns the result of Release, so a failed
             // close would show as well.
             OpenResult opened = drive.Open("/a.zip/docs/a.txt", OPEN_EXISTING, OpenAccess::kRead);
             return opened.error != 0 ? opened.error : drive.Release(opened.handle);
         },
         0},
        {"write",
         [&] {
             // Opened without naming an access, the entry gives a handle, and the refusal comes
             // from the write and from the truncation through that handle. With kWrite, as in the
             // cases above, the open itself is refused.
             OpenResult opened = drive.Open("/a.zip/top.txt", OPEN_EXISTING);
             if (opened.error != 0) return opened.error;
             int result = static_cast<int>(drive.WriteAt(opened.handle, "x", 1, 0));
             int truncated = drive.Truncate(opened.handle, 1);
             EXPECT_EQ(truncated, erofs);
             EXPECT_EQ(drive.Release(opened.handle), 0);
             return result;
         },
         erofs},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;

    // Nothing changed, here or on the server.
    EXPECT_EQ(Names("/a.zip"), "docs/ top.txt:3");
    EXPECT_EQ(Names("/a.zip/docs"), "a.txt:5");
    EXPECT_EQ(ReadAll("/a.zip/top.txt"), "top");
    EXPECT_EQ(ReadAll("/outside.txt"), "outside");
    EXPECT_EQ(*TestServer::ReadFile(Local("a.zip")), before);
    // The refusals are made on the client: not one changing command went out, not even for the
    // renames that start from outside.txt.
    for (const char* word : {"PUT", "MOVE", "DELETE", "MKDIR"}) EXPECT_EQ(Count(word), 0) << word;
}

TEST_F(ZipDriveTest, TheArchiveItselfMovesButIsNotDeletedWhileItHoldsEntries) {
    ASSERT_TRUE(WriteZip(Local("a.zip"), {{"docs/a.txt", "alpha"}}));
    // libzip writes no file for an archive without entries.
    TestServer::WriteFile(Local("none.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    TestServer::WriteFile(Local("fake.zip"), "not an archive");
    // Made before the client starts, so the rename below has a target folder.
    std::filesystem::create_directories(Local("trash"));
    Drive& drive = Start();
    EXPECT_EQ(Names("/a.zip/docs"), "a.txt:5");
    EXPECT_EQ(drive.Rename("/a.zip", "/trash/b.zip", false), 0);  // a file manager's trash
    EXPECT_TRUE(TestServer::ReadFile(Local("trash/b.zip")).has_value());
    // The archive was already opened under its old name; after the move its entries must be found
    // under the new one.
    EXPECT_EQ(Names("/trash/b.zip/docs"), "a.txt:5");
    EXPECT_EQ(ReadAll("/trash/b.zip/docs/a.txt"), "alpha");

    // Shown as a folder, the archive gets a folder's errors: ENOTEMPTY from rmdir while it has
    // entries, EISDIR from unlink.
    EXPECT_EQ(drive.Rmdir("/trash/b.zip"), -ENOTEMPTY);
    EXPECT_EQ(drive.Unlink("/trash/b.zip"), -EISDIR);
    EXPECT_TRUE(TestServer::ReadFile(Local("trash/b.zip")).has_value());

    // One without entries, and a server file that is no archive: empty folders.
    EXPECT_EQ(Names("/fake.zip"), "");
    // none.zip is a bare end-of-central-directory record, 4 signature bytes and 18 zeros, 22 bytes
    // in all.
    EXPECT_EQ(Names("/none.zip"), "");
    // Seen as an empty folder, the file can be removed with rmdir, and this deletes it on the
    // server.
    EXPECT_EQ(drive.Rmdir("/fake.zip"), 0);
    EXPECT_FALSE(TestServer::ReadFile(Local("fake.zip")).has_value());
}

TEST_F(ZipDriveTest, DamagedEntriesFailWithIoErrorAndTheRestStaysReadable) {
    ASSERT_TRUE(WritePythonZip("damaged", Local("d.zip")));
    ASSERT_TRUE(WritePythonZip("truncated", Local("cut.zip")));
    Start();
    // The listing shows the sizes the archive states, without unpacking: absurd.txt claims
    // 4294967280 bytes, 16 short of 4 GiB.
    EXPECT_EQ(Names("/d.zip"),
              "absurd.txt:4294967280 bomb.bin:1000 crc.txt:10000 good.txt:10000 method.txt:10000");
    const std::string eio = "read error " + std::to_string(-EIO);
    // crc.txt comes twice: a failed extraction must fail again, not leave something behind that a
    // later read takes for the content. The expected text begins with "read error", so opening
    // these entries succeeds.
    for (const char* name : {"crc.txt", "method.txt", "bomb.bin", "absurd.txt", "crc.txt"}) {
        EXPECT_EQ(ReadAll(std::string("/d.zip/") + name), eio) << name;
    }
    std::string good = ReadAll("/d.zip/good.txt");
    EXPECT_EQ(good.size(), 10000u);
    EXPECT_EQ(good.substr(0, 10), "0123456789");
    // No cache file holds more than its entry's real data, or than the archive.
    const auto archiveSize = std::filesystem::file_size(Local("d.zip"));
    for (const auto& f : std::filesystem::directory_iterator(cache_->path())) {
        // The larger of the two limits applies, as the folder may hold the archive itself as well
        // as good.txt with its 10000 bytes. A file sized by absurd.txt's claim would go far over
        // it.
        EXPECT_LE(f.file_size(), std::max<std::uintmax_t>(archiveSize, 10000)) << f.path();
    }
    EXPECT_EQ(Names("/cut.zip"), "one.txt:10000 two.txt:10000");
    // The size alone also rules out a failure, as an error text is only a few characters long.
    EXPECT_EQ(ReadAll("/cut.zip/two.txt").size(), 10000u);
}

TEST_F(ZipDriveTest, ConcurrentReadersEachGetWholeEntries) {
    // Extraction runs with the tree lock released: readers of one entry
    // share its one extraction, readers of others go on beside it.
    std::vector<test::ZipMember> members;
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        std::string text;
        // Each entry gets its own text, so a mix-up between entries shows. Entry 0 is 60000 lines
        // of "0", 120000 bytes, and fits one read of 128 KiB; entry 1 has 348890 bytes and needs
        // several.
        for (int line = 0; line < 60000; ++line) text += std::to_string(i * line) + "\n";
        contents.push_back(text);
        members.push_back({"e" + std::to_string(i) + ".txt", text});
    }
    ASSERT_TRUE(WriteZip(Local("many.zip"), members));
    Start();
    // Listing opens the archive on this thread, before the readers start.
    ASSERT_EQ(Names("/many.zip"), "e0.txt:" + std::to_string(contents[0].size()) +
                                      " e1.txt:" + std::to_string(contents[1].size()) +
                                      " e2.txt:" + std::to_string(contents[2].size()) +
                                      " e3.txt:" + std::to_string(contents[3].size()));
    // Sized beforehand, so each thread writes its own element without a lock and nothing is
    // reallocated meanwhile.
    std::vector<std::string> got(8);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, as the loop changes it while threads run. Threads 0 and 4 both
        // read e0.txt, 1 and 5 read e1.txt, and so on: two readers per entry.
        readers.emplace_back(
            [&, t] { got[t] = ReadAll("/many.zip/e" + std::to_string(t % 4) + ".txt"); });
    }
    for (auto& r : readers) r.join();
    // Compared as a bool, so a failure prints the thread's number and not two huge texts.
    for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t] == contents[t % 4], true) << t;
    EXPECT_EQ(Count("GET"), 1);
}

TEST_F(ZipDriveTest, ZipFileMadeHereIsAnOrdinaryFileThatReachesTheServer) {
    test::TempDir work;
    ASSERT_TRUE(WriteZip(work.path() / "new.zip", {{"made/here.txt", "made here"}}));
    const std::string bytes = testing::ReadFile(work.path() / "new.zip");
    Drive& drive = Start();
    OpenResult opened = drive.Open("/New.zip", CREATE_NEW);
    ASSERT_EQ(opened.error, 0);
    // The name ends in .zip, yet a file created here opens as a file, not as a folder.
    EXPECT_FALSE(opened.isDir);
    // Written in pieces, as a copy does.
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
        // The last piece is what remains: 250 bytes would go as 100, 100 and 50. Each write must
        // take its whole piece.
        std::string piece = bytes.substr(at, 100);
        ASSERT_EQ(
            drive.WriteAt(opened.handle, piece.data(), piece.size(), static_cast<std::int64_t>(at)),
            static_cast<std::int64_t>(piece.size()));
    }
    // The server's disk is read right after this without waiting, so the upload must be finished
    // when Release returns.
    ASSERT_EQ(drive.Release(opened.handle), 0);
    EXPECT_EQ(TestServer::ReadFile(Local("New.zip")), bytes);
    NodeAttr attr;
    ASSERT_EQ(drive.Stat("/New.zip", attr), 0);
    EXPECT_FALSE(attr.isDir);
    EXPECT_EQ(attr.size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(ReadAll("/New.zip"), bytes);

    // The next run lists it from the server: now it opens as an archive.
    Start();
    EXPECT_EQ(Names("/New.zip/made"), "here.txt:9");
    EXPECT_EQ(ReadAll("/New.zip/made/here.txt"), "made here");
}

}  // namespace
}  // namespace zavu
