// Drive against the real request server: stat and listing, opens as
// values, positioned reads and writes, truncation, flush and release,
// folders, deletes and renames, and the names the protocol cannot carry.
#include <cerrno>

#include "drive_fixture.h"

namespace zavu {
namespace {

using test::DriveTest;

TEST_F(DriveTest, StatAndListTheRootAndEntries) {
    Put("a.txt", "hello");
    Put("docs/b.txt", "bb");
    Start();
    NodeAttr attr;
    ASSERT_EQ(own_->Stat("/", attr), 0);
    EXPECT_TRUE(attr.isDir);
    ASSERT_EQ(own_->Stat("/a.txt", attr), 0);
    EXPECT_FALSE(attr.isDir);
    EXPECT_EQ(attr.size, 5);
    EXPECT_NE(attr.writeTime, 0u);
    EXPECT_EQ(own_->Stat("/missing", attr), -ENOENT);
    EXPECT_EQ(own_->Stat("/a.txt/x", attr), -ENOTDIR);

    std::vector<DirEntry> entries;
    ASSERT_EQ(own_->List("/", entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) EXPECT_EQ(e.attr.isDir, e.name == "docs") << e.name;
    ASSERT_EQ(own_->List("/docs", entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "b.txt");
    EXPECT_EQ(entries[0].attr.size, 2);
    EXPECT_EQ(own_->List("/nothing", entries), -ENOENT);
    EXPECT_EQ(own_->List("/a.txt", entries), -ENOTDIR);
}

TEST_F(DriveTest, OpenResultsAreValues) {
    Put("old.txt", "old");
    Start();
    struct Case {
        const char* path;
        std::uint32_t disposition;
        OpenAccess access;
        int error;
        bool existed;
        bool isDir;
    } cases[] = {
        {"/old.txt", OPEN_ALWAYS, OpenAccess::kRead, 0, true, false},
        {"/old.txt", CREATE_NEW, OpenAccess::kRead, -EEXIST, false, false},
        {"/new.txt", CREATE_NEW, OpenAccess::kRead, 0, false, false},
        {"/none.txt", OPEN_EXISTING, OpenAccess::kRead, -ENOENT, false, false},
        {"/", OPEN_EXISTING, OpenAccess::kFolder, 0, true, true},
        {"/old.txt", OPEN_EXISTING, OpenAccess::kFolder, -ENOTDIR, false, false},
        {"/no/x.txt", CREATE_NEW, OpenAccess::kRead, -ENOENT, false, false},
    };
    for (const auto& c : cases) {
        OpenResult o = own_->Open(c.path, c.disposition, c.access);
        EXPECT_EQ(o.error, c.error) << c.path;
        if (o.error != 0) {
            EXPECT_EQ(o.handle, kInvalidHandle) << c.path;
            continue;
        }
        EXPECT_EQ(o.existed, c.existed) << c.path;
        EXPECT_EQ(o.isDir, c.isDir) << c.path;
        EXPECT_EQ(own_->Release(o.handle), 0) << c.path;
    }
}

// An open tells whether the file holds changes the server has not got: the
// mount lets only such a reader's close send them.
TEST_F(DriveTest, AnOpenTellsWhetherChangesWaitToBeSent) {
    Put("f.txt", "old");
    Start();
    OpenResult writer = own_->Open("/f.txt", OPEN_EXISTING, OpenAccess::kWrite);
    ASSERT_EQ(writer.error, 0);
    EXPECT_FALSE(writer.modified);
    ASSERT_EQ(own_->WriteAt(writer.handle, "new", 3, 0), 3);
    OpenResult reader = own_->Open("/f.txt", OPEN_EXISTING);
    ASSERT_EQ(reader.error, 0);
    EXPECT_TRUE(reader.modified) << "written, not yet sent";
    EXPECT_EQ(own_->Release(reader.handle), 0);
    EXPECT_EQ(own_->Flush(writer.handle), 0);
    reader = own_->Open("/f.txt", OPEN_EXISTING);
    ASSERT_EQ(reader.error, 0);
    EXPECT_FALSE(reader.modified) << "sent by the flush";
    EXPECT_EQ(own_->Release(reader.handle), 0);
    EXPECT_EQ(own_->Release(writer.handle), 0);
}

// The mount's opens count a file they make or empty as a change at once:
// a move or delete of it by another thread right after the open finds a
// change to carry, not a file the server refuses to move for want of it.
TEST_F(DriveTest, AFileMadeOrEmptiedByAnOpenIsAChangeAtOnce) {
    struct Case {
        const char* name;
        std::uint32_t disposition;
        bool onServer;
    } cases[] = {
        {"made", OPEN_ALWAYS, false},
        {"made-new", CREATE_NEW, false},
        {"emptied", CREATE_ALWAYS, true},
        {"truncated", TRUNCATE_EXISTING, true},
    };
    for (const auto& c : cases) {
        if (c.onServer) Put(c.name, "old");
    }
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = std::string("/") + c.name, to = from + ".moved";
        OpenResult o = own_->Open(from, c.disposition, OpenAccess::kWrite, MadeFile::kChange);
        ASSERT_EQ(o.error, 0);
        EXPECT_TRUE(o.modified);
        EXPECT_EQ(own_->Rename(from, to, false), 0);
        EXPECT_EQ(own_->Release(o.handle), 0);
        EXPECT_EQ(Get(to.substr(1)), "");
        EXPECT_FALSE(Get(c.name).has_value());
    }
    // Without the mount's rule an open changes nothing by itself.
    OpenResult plain = own_->Open("/plain", OPEN_ALWAYS, OpenAccess::kWrite);
    ASSERT_EQ(plain.error, 0);
    EXPECT_FALSE(plain.modified);
    EXPECT_EQ(own_->Release(plain.handle), 0);
    EXPECT_FALSE(Get("plain").has_value());
}

TEST_F(DriveTest, PositionedReadsWritesAndTruncation) {
    Put("f.txt", "0123456789");
    Start();
    OpenResult o = own_->Open("/f.txt", OPEN_EXISTING);
    ASSERT_EQ(o.error, 0);
    char buf[16];
    EXPECT_EQ(own_->ReadAt(o.handle, buf, 3, 7), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(own_->ReadAt(o.handle, buf, 3, 10), 0);  // at the end
    EXPECT_EQ(own_->ReadAt(o.handle, buf, 3, 99), 0);
    EXPECT_EQ(own_->ReadAt(o.handle, buf, 3, -1), -EINVAL);
    EXPECT_EQ(own_->WriteAt(o.handle, "AB", 2, 1), 2);
    EXPECT_EQ(own_->WriteAt(o.handle, "Z", 1, 0, true), 1);  // appends
    EXPECT_EQ(own_->Truncate(o.handle, 12), 0);
    EXPECT_EQ(own_->ReadAt(999999, buf, 1, 0), -EBADF);
    EXPECT_EQ(own_->Release(o.handle), 0);
    EXPECT_EQ(Get("f.txt"), std::string("0AB3456789Z\0", 12));

    EXPECT_EQ(own_->Truncate("/f.txt", 4), 0);  // by path: sent at once
    EXPECT_EQ(Get("f.txt"), "0AB3");
    EXPECT_EQ(own_->Truncate("/", 0), -EISDIR);
    EXPECT_EQ(own_->Truncate("/none", 0), -ENOENT);
}

TEST_F(DriveTest, FoldersAndRefusedDeletes) {
    Put("full/x.txt", "x");
    Put("file.txt", "f");
    Start();
    EXPECT_EQ(own_->Mkdir("/made"), 0);
    EXPECT_EQ(own_->Mkdir("/made"), -EEXIST);
    EXPECT_EQ(own_->Mkdir("/"), -EEXIST);
    EXPECT_EQ(own_->Mkdir("/no/deeper"), -ENOENT);
    EXPECT_TRUE(std::filesystem::is_directory(Local("made")));

    struct Case {
        const char* path;
        bool folder;
        int error;
    } cases[] = {
        {"/full", true, -ENOTEMPTY}, {"/file.txt", true, -ENOTDIR}, {"/made", false, -EISDIR},
        {"/none", false, -ENOENT},   {"/", true, -EBUSY},           {"/made", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.folder ? own_->Rmdir(c.path) : own_->Unlink(c.path), c.error) << c.path;
    }
    EXPECT_EQ(own_->Unlink("/file.txt"), 0);
    EXPECT_FALSE(Get("file.txt").has_value());
    EXPECT_FALSE(std::filesystem::exists(Local("made")));
    EXPECT_EQ(Get("full/x.txt"), "x");
}

TEST_F(DriveTest, RenameCarriesTheMoveOutAndReportsIt) {
    Put("a.txt", "A");
    Put("b.txt", "B");
    Put("open.txt", "O");
    Put("d/e/f.txt", "f");
    std::filesystem::create_directories(Local("empty"));
    Start();
    OpenResult open = own_->Open("/open.txt", OPEN_EXISTING);
    struct Case {
        const char* from;
        const char* to;
        bool replace;
        int error;
    } refused[] = {
        {"/a.txt", "/b.txt", false, -EEXIST},    {"/none", "/c.txt", false, -ENOENT},
        {"/a.txt", "/no/c.txt", false, -ENOENT}, {"/a.txt", "/empty", true, -EISDIR},
        {"/empty", "/a.txt", true, -ENOTDIR},    {"/d", "/d/e/d2", false, -EINVAL},
        {"/a.txt", "/", true, -EACCES},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(own_->Rename(c.from, c.to, c.replace), c.error) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(Count("MOVE"), 0);
    EXPECT_EQ(Get("a.txt"), "A");
    EXPECT_EQ(Get("open.txt"), "O");
    EXPECT_EQ(own_->Release(open.handle), 0);

    EXPECT_EQ(own_->Rename("/a.txt", "/b.txt", true), 0);
    EXPECT_EQ(Get("b.txt"), "A");
    EXPECT_FALSE(Get("a.txt").has_value());
    EXPECT_EQ(ReadAll(*own_, "/b.txt"), "A");
    EXPECT_EQ(own_->Rename("/d", "/empty/d", false), 0);
    EXPECT_EQ(Get("empty/d/e/f.txt"), "f");
    EXPECT_EQ(ReadAll(*own_, "/empty/d/e/f.txt"), "f");

    // Only the letter case changes: no other entry stands in the way, so a
    // rename that must not replace goes ahead (mv tries that one first).
    EXPECT_EQ(own_->Rename("/b.txt", "/B.TXT", false), 0);
    EXPECT_EQ(Get("B.TXT"), "A");
    NodeAttr attr;
    EXPECT_EQ(own_->Stat("/B.TXT", attr), 0);
    std::vector<DirEntry> entries;
    ASSERT_EQ(own_->List("/", entries), 0);
    int spelled = 0;
    for (const auto& entry : entries)
        spelled += entry.name == "B.TXT" ? 1 : entry.name == "b.txt" ? 100 : 0;
    EXPECT_EQ(spelled, 1) << "listed under the new spelling only";
}

// As on Linux, a file deleted or replaced while open goes from the server
// at once; its handles read, write, stat, chmod and truncate on until the
// last close, and nothing of it is sent, not even at the final flush.
TEST_F(DriveTest, DeletedOrReplacedWhileOpenLivesOnForItsHandles) {
    Put("gone.txt", "server bytes");
    Put("target.txt", "old target");
    Start();
    OpenResult reader = own_->Open("/gone.txt", OPEN_EXISTING);  // not fetched yet
    OpenResult writer = own_->Open("/target.txt", OPEN_EXISTING, OpenAccess::kWrite);
    ASSERT_EQ(reader.error, 0);
    ASSERT_EQ(writer.error, 0);
    ASSERT_EQ(own_->WriteAt(writer.handle, "EDIT", 4, 0), 4);  // an unsent edit
    ASSERT_EQ(WriteAll(*own_, "/new.txt", "new content"), 0);
    const int putsBefore = Count("PUT");

    EXPECT_EQ(own_->Unlink("/gone.txt"), 0);
    EXPECT_EQ(own_->Rename("/new.txt", "/target.txt", true), 0);
    EXPECT_FALSE(Get("gone.txt").has_value());
    EXPECT_EQ(Get("target.txt"), "new content");
    NodeAttr attr;
    EXPECT_EQ(own_->Stat("/gone.txt", attr), -ENOENT);
    EXPECT_EQ(ReadAll(*own_, "/target.txt"), "new content");

    char buf[64] = {};
    ASSERT_EQ(own_->ReadAt(reader.handle, buf, sizeof buf, 0), 12);
    EXPECT_EQ(std::string(buf, 12), "server bytes");
    ASSERT_EQ(own_->ReadAt(writer.handle, buf, sizeof buf, 0), 10);
    EXPECT_EQ(std::string(buf, 10), "EDITtarget");
    EXPECT_EQ(own_->WriteAt(writer.handle, "!", 1, 10), 1);
    EXPECT_EQ(own_->Truncate(writer.handle, 11), 0);
    EXPECT_EQ(own_->SetAttr(writer.handle, 0700u, wire::FileTime{116444736000000000}), 0);
    ASSERT_EQ(own_->Stat(writer.handle, attr), 0);
    EXPECT_EQ(attr.size, 11);
    EXPECT_EQ(attr.mode & 0777, 0700u);
    EXPECT_EQ(own_->Flush(writer.handle), 0);
    EXPECT_EQ(fs_->PendingEdits(), 0) << "a deleted file's edit waits to be sent";

    EXPECT_EQ(own_->Release(reader.handle), 0);
    EXPECT_EQ(own_->Release(writer.handle), 0);
    EXPECT_EQ(own_->Release(writer.handle), -EBADF);
    EXPECT_TRUE(fs_->FlushAll().empty());
    EXPECT_EQ(Count("PUT"), putsBefore);
    EXPECT_EQ(Get("target.txt"), "new content");
    EXPECT_FALSE(Get("gone.txt").has_value());
}

// The kernel reads a folder by its handle alone: the root's handle lists
// the root; a folder deleted while open lists empty, as on Linux.
TEST_F(DriveTest, FolderHandlesListWithoutAPath) {
    Put("a.txt", "A");
    std::filesystem::create_directories(Local("d"));
    Start();
    OpenResult root = own_->Open("/", OPEN_EXISTING, OpenAccess::kFolder);
    OpenResult folder = own_->Open("/d", OPEN_EXISTING, OpenAccess::kFolder);
    ASSERT_EQ(root.error, 0);
    ASSERT_EQ(folder.error, 0);
    std::shared_ptr<const std::vector<DirEntry>> listing;
    ASSERT_EQ(own_->ReadDir(root.handle, "", true, listing), 0);
    EXPECT_EQ(listing->size(), 2u);
    EXPECT_EQ(own_->Rmdir("/d"), 0);
    EXPECT_FALSE(std::filesystem::exists(Local("d")));
    ASSERT_EQ(own_->ReadDir(folder.handle, "", true, listing), 0);
    EXPECT_TRUE(listing->empty());
    EXPECT_EQ(own_->Release(folder.handle), 0);
    EXPECT_EQ(own_->Release(root.handle), 0);
    EXPECT_EQ(own_->ReadDir(folder.handle, "", true, listing), -EBADF);
}

// Names travel exactly; what the protocol cannot carry never leaves.
TEST_F(DriveTest, NamesOnTheWire) {
    Start();
    const std::string n255(255, 'n');
    std::string cjk85;
    for (int i = 0; i < 85; ++i) cjk85 += "字";
    struct Case {
        std::string name;
        int error;
    } cases[] = {
        {"with space.txt", 0},
        {"#hash%percent.txt", 0},
        {"汉字 文件.txt", 0},
        {"emoji 😀.txt", 0},
        {n255, 0},
        {std::string(256, 'n'), -ENAMETOOLONG},
        {cjk85, 0},  // 255 bytes in 85 characters
        {cjk85 + "n", -ENAMETOOLONG},
        {"x|y.txt", -EINVAL},
        {"back\\slash.txt", -EINVAL},
        {"bad\xff\xfe.txt", -EINVAL},
        {"half\xe6\xb1.txt", -EINVAL},
    };
    ASSERT_EQ(WriteAll(*own_, "/src.txt", "payload"), 0);
    for (const auto& c : cases) {
        const std::size_t before = Commands();
        EXPECT_EQ(own_->Rename("/src.txt", "/" + c.name, false), c.error) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(Commands(), before) << c.name << ": something was sent";
            EXPECT_EQ(Get("src.txt"), "payload") << c.name;
            EXPECT_EQ(WriteAll(*own_, "/" + c.name, "x"), c.error) << c.name;
            NodeAttr attr;
            EXPECT_EQ(own_->Stat("/" + c.name, attr), c.error) << c.name;
            EXPECT_EQ(own_->Mkdir("/" + c.name), c.error) << c.name;
            continue;
        }
        EXPECT_EQ(Get(c.name), "payload") << c.name;
        EXPECT_FALSE(Get("src.txt").has_value()) << c.name;
        std::vector<DirEntry> entries;
        ASSERT_EQ(own_->List("/", entries), 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, c.name);
        // And back from that name.
        EXPECT_EQ(own_->Rename("/" + c.name, "/src.txt", false), 0) << c.name;
        EXPECT_EQ(Get("src.txt"), "payload") << c.name;
    }
    // The longest names upload too.
    ASSERT_EQ(WriteAll(*own_, "/" + n255, "long"), 0);
    EXPECT_EQ(Get(n255), "long");
    // A folder of such a name holds files too.
    ASSERT_EQ(own_->Mkdir("/文件夹 #1"), 0);
    ASSERT_EQ(WriteAll(*own_, "/文件夹 #1/😀.txt", "deep"), 0);
    EXPECT_EQ(Get("文件夹 #1/😀.txt"), "deep");
}

}  // namespace
}  // namespace zavu
