// TFileSystem against the real request server on loopback: opening with
// each disposition, lazy listing and fetching, the upload rule at close,
// waiting moves, deletes, folders, and the mended faults (fetch before the
// first write, retried uploads, the unsent folder).
#include <gtest/gtest.h>

#include <fstream>

#include "client/vfs/status.h"
#include "client/vfs/zavu_calls.h"
#include "support/file_server_for.h"
#include "support/server_fixture.h"
#include "vfs_test_util.h"

namespace zavu {
namespace {

using test::TestServer;

// Runs the drive's Win32-style calls against a loopback server and compares three views of the
// result: what a call returns, what the server logged and what lies in the student's folder on
// disk. A test puts files in place, calls Start, works through handles and then reads the folder
// or counts command words. Files come before Start because the file system lists its roots when it
// is built, and a file added later is not seen. Uploads and waiting moves happen at close, so
// their results are checked after Close, with GetLastError telling how a move ended.
class FileSystemTest : public ::testing::Test {
  protected:
    // Stops short of building the file system, so that a test can still fill the student folder
    // before the roots are listed. The port is taken from the running server.
    FileSystemTest() {
        student_ = server_.MakeStudentFolder("A1", "s1");
        server_.SetLogin("127.0.0.1", "A1", "s1");
        settings_ = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", server_.port(), 3000, 936});
        std::filesystem::create_directories(cache_.path());
    }

    // Can be called again to get a fresh listing. The assignment builds the new object before it
    // destroys the old one, so tests that restart set fs_ to null first to keep two file systems
    // from sharing the cache folder. settings_ is passed as a shared pointer, which lets a test
    // redirect the connection afterwards.
    void Start(bool withPublic = true) {
        fs_ = std::make_unique<ZavuCalls>(
            server_.StudentFolder("A1", "s1"), withPublic ? server_.publicPath() : "",
            FileSystemOptions{cache_.path(), unsent_.path() / "unsent", settings_,
                              test::FileServerFor(settings_)});
    }

    // Takes a path with forward slashes and no leading one, such as "docs/a.txt", unlike the drive
    // paths with backslashes that the calls under test take.
    std::string Local(const std::string& rel) const { return student_ + "/" + rel; }
    void Put(const std::string& rel, const std::string& content) {
        TestServer::WriteFile(Local(rel), content);
    }
    std::optional<std::string> Get(const std::string& rel) const {
        return TestServer::ReadFile(Local(rel));
    }
    // Command lines of that word the server received.
    // Listings, by either command.
    int Listings() { return Count("LIST") + Count("LISTX") + Count("LISTL"); }
    // The space added to the word keeps a command from being counted under a shorter one: "LISTX
    // ..." does not begin with "LIST ", which is why Listings adds up three words.
    int Count(const std::string& word) {
        int n = 0;
        for (const auto& line : server_.log().Lines()) n += line.rfind(word + " ", 0) == 0;
        return n;
    }
    // Compares the whole line, so the command word, the separators and the full server path must
    // all match.
    bool Logged(const std::string& line) {
        for (const auto& l : server_.log().Lines()) {
            if (l == line) return true;
        }
        return false;
    }
    // Drive paths bring their own leading backslash and another is added here, so "\report.tmp"
    // ends up behind two backslashes. The expected log lines depend on that doubled separator.
    std::string ServerPath(const std::string& drivePath) const {
        return server_.StudentFolder("A1", "s1") + "\\" + drivePath;
    }

    // Asks for no access rights, which has two effects the tests rely on: a name in another letter
    // case still finds an existing entry, and the handle can be written through all the same.
    std::uint32_t Open(const std::string& path, std::uint32_t disposition = OPEN_EXISTING,
                       int index = 0) {
        return fs_->ZavuCreateFileW(index, path, 0, 0, nullptr, disposition, 0, nullptr);
    }
    // Seeks first because neither reads nor writes are relied on to leave the position anywhere
    // useful. The result is that of the write alone; the seek's result and the count of bytes
    // written are dropped.
    bool WriteAt(std::uint32_t h, std::int64_t offset, const std::string& text) {
        std::uint32_t written = 0;
        fs_->ZavuSetFilePointerEx(0, h, offset, nullptr, FILE_BEGIN);
        return fs_->ZavuWriteFile(0, h, text.data(), static_cast<std::uint32_t>(text.size()),
                                  written, nullptr);
    }
    // Reads once from the start, so content beyond 65536 bytes would be cut off. A read at the end
    // of a file fails with ERROR_HANDLE_EOF, which is turned into an empty string here; nullopt is
    // left for other failures.
    std::optional<std::string> ReadAll(std::uint32_t h) {
        std::string buf(1 << 16, '\0');
        std::uint32_t got = 0;
        fs_->ZavuSetFilePointerEx(0, h, 0, nullptr, FILE_BEGIN);
        if (!fs_->ZavuReadFile(0, h, buf.data(), static_cast<std::uint32_t>(buf.size()), got)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return std::string();
            return std::nullopt;
        }
        return buf.substr(0, got);
    }
    // A true result does not mean that the upload or the waiting move worked: the close also
    // succeeds when the server cannot be reached. Tests therefore look at GetLastError or at the
    // server's files right after this call.
    void Close(std::uint32_t h, bool deleteOnClose = false) {
        EXPECT_TRUE(fs_->ZavuCloseHandle(0, h, deleteOnClose));
    }
    // Opens, writes and closes a file in one go.
    void WriteFileThrough(const std::string& path, const std::string& text,
                          std::uint32_t disposition = CREATE_ALWAYS) {
        // The assertions here end this helper and not the calling test, which goes on after a
        // failure.
        std::uint32_t h = Open(path, disposition);
        ASSERT_NE(h, kInvalidHandle) << path;
        ASSERT_TRUE(WriteAt(h, 0, text));
        Close(h);
    }

    TestServer server_;
    std::string student_;
    // Shared with the running file system: calling Set on it in mid-test makes later connections
    // go to another port, which is how the tests stage a lost server.
    std::shared_ptr<ConnectionSettings> settings_;
    test::TempDir cache_;
    test::TempDir unsent_;
    // Declared last so that it is destroyed first, while the server, the settings and both
    // temporary folders still exist.
    std::unique_ptr<ZavuCalls> fs_;
};

// With no public path given, index 1 fails just like the indexes 2 and -1, and even OPEN_ALWAYS
// cannot create anything there.
TEST_F(FileSystemTest, FirstOpenIs1001AndMissingRootsFailAsMissing) {
    Start(false);
    EXPECT_EQ(Open("\\", OPEN_EXISTING), 1001u);
    for (int index : {1, 2, -1}) {
        // Clears the error left by the previous round, so that the code checked below must come
        // from this open.
        SetLastError(0);
        EXPECT_EQ(Open("\\a.txt", OPEN_ALWAYS, index), kInvalidHandle);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(fs_->ZavuGetFileAttributesW(index, "\\"), 0xFFFFFFFFu);
        std::vector<char> buf;
        EXPECT_FALSE(fs_->ZavuFindFiles(index, "\\*", buf));
        EXPECT_FALSE(fs_->ZavuCreateDirectoryW(index, "\\d"));
        EXPECT_FALSE(fs_->ZavuDeleteFile(index, "\\d"));
    }
    // The three failed opens above used up no handle number: the root got 1001, so the next
    // successful open gets 1002.
    EXPECT_EQ(Open("\\x", CREATE_NEW), 1002u);
}

// CREATE_NEW succeeds here although the root exists, while for an existing file it fails. The
// handle gives attributes but no bytes.
TEST_F(FileSystemTest, RootOpensWithAnyDispositionAndIsNoFile) {
    Start();
    EXPECT_EQ(fs_->ZavuGetFileAttributesW(0, "\\"), wire::FILE_ATTRIBUTE_DIRECTORY);
    for (std::uint32_t d : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
        std::uint32_t h = Open("\\", d);
        ASSERT_NE(h, kInvalidHandle);
        char c;
        std::uint32_t got = 0;
        EXPECT_FALSE(fs_->ZavuReadFile(0, h, &c, 1, got));
        ByHandleFileInformation info;
        EXPECT_TRUE(fs_->ZavuGetFileInformationByHandle(0, h, info));
        EXPECT_EQ(info.dwFileAttributes, wire::FILE_ATTRIBUTE_DIRECTORY);
        Close(h);
    }
}

// Works in two rounds: a first file system makes the folder on the server, then the files are put
// beside it, and a second file system lists them all as entries it did not create itself.
TEST_F(FileSystemTest, Dispositions) {
    Start(false);
    fs_->ZavuCreateDirectoryW(0, "\\dir");
    struct Case {
        std::uint32_t disposition;
        const char* name;
        bool exists;  // a server file holding "old"
        bool opens;
        // Checked after successful opens too. An existing file opened with CREATE_ALWAYS or
        // OPEN_ALWAYS yields a valid handle together with ERROR_ALREADY_EXISTS, so callers must
        // judge success by the handle and not by the error code.
        std::uint32_t error;
        // The size listed after the open and before the close. For a file holding "old",
        // CREATE_ALWAYS shows 0 at once, while OPEN_ALWAYS and the refused opens leave it at 3.
        std::int64_t size;
    } cases[] = {
        {CREATE_NEW, "cn_e.txt", true, false, ERROR_FILE_EXISTS, 3},
        {CREATE_NEW, "cn_m.txt", false, true, ERROR_SUCCESS, 0},
        {CREATE_ALWAYS, "ca_e.txt", true, true, ERROR_ALREADY_EXISTS, 0},
        {CREATE_ALWAYS, "ca_m.txt", false, true, ERROR_SUCCESS, 0},
        {OPEN_EXISTING, "oe_e.txt", true, true, ERROR_SUCCESS, 3},
        {OPEN_EXISTING, "oe_m.txt", false, false, ERROR_FILE_NOT_FOUND, 0},
        {OPEN_ALWAYS, "oa_e.txt", true, true, ERROR_ALREADY_EXISTS, 3},
        {OPEN_ALWAYS, "oa_m.txt", false, true, ERROR_SUCCESS, 0},
        {TRUNCATE_EXISTING, "te_e.txt", true, true, ERROR_SUCCESS, 0},
        {TRUNCATE_EXISTING, "te_m.txt", false, false, ERROR_FILE_NOT_FOUND, 0},
        {9, "odd.txt", true, false, ERROR_INVALID_PARAMETER, 3},
        {CREATE_NEW, "dir", false, true, ERROR_SUCCESS, 0},  // an existing folder opens
    };
    for (const auto& c : cases) {
        if (c.exists) Put(c.name, "old");
    }
    fs_ = nullptr;
    Start(false);  // lists the files just made
    for (const auto& c : cases) {
        std::string path = std::string("\\") + c.name;
        // A value that no row expects, so a row with ERROR_SUCCESS proves that a successful open
        // resets the last error instead of leaving it untouched.
        SetLastError(12345);
        std::uint32_t h = Open(path, c.disposition);
        EXPECT_EQ(h != kInvalidHandle, c.opens) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        wire::FindData data;
        bool listed = fs_->ZavuGetFindData(0, path, data);
        // A refused open must not remove the entry: "cn_e.txt" is not opened but stays listed,
        // while "oe_m.txt" was not there and must not appear.
        EXPECT_EQ(listed, c.opens || c.exists) << c.name;
        if (listed) {
            EXPECT_EQ(static_cast<std::int64_t>(data.nFileSize), c.size) << c.name;
        }
        if (h != kInvalidHandle) Close(h);
    }
    // Emptying opens send nothing: the server keeps the old content, and new
    // files never written exist in the tree only.
    EXPECT_EQ(Count("PUT"), 0);
    EXPECT_EQ(Get("ca_e.txt"), "old");
    EXPECT_EQ(Get("te_e.txt"), "old");
    EXPECT_FALSE(Get("cn_m.txt").has_value());
}

TEST_F(FileSystemTest, ListsOnceAndFetchesOnce) {
    Put("a.txt", "hello");
    Start();
    EXPECT_EQ(Listings(), 2);  // both roots at creation
    // Finds "a.txt" although the case differs, because the helper opens without write or delete
    // access.
    std::uint32_t h = Open("\\A.TXT");
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(ReadAll(h), "hello");
    EXPECT_EQ(ReadAll(h), "hello");  // the position does not advance
    // Two reads cost one GET, so the second one was served from the local copy.
    EXPECT_EQ(Count("GET"), 1);
    Close(h);
    Put("later.txt", "x");
    // The file is on the server but came after the listing. The open fails rather than listing the
    // root again, as the unchanged count below confirms.
    EXPECT_EQ(Open("\\later.txt"), kInvalidHandle);
    EXPECT_EQ(Listings(), 2);
}

// A server file whose name ends in .zip, in whatever case is used here, is presented as a folder,
// while a real folder with such a name stays an ordinary one.
TEST_F(FileSystemTest, ZipNamesFromTheServer) {
    Put("Photos.ZIP", "not really a zip");
    std::filesystem::create_directories(Local("old.zip"));
    Start();
    EXPECT_EQ(fs_->ZavuGetFileAttributesW(0, "\\photos.zip"), wire::FILE_ATTRIBUTE_DIRECTORY);
    wire::FindData data;
    ASSERT_TRUE(fs_->ZavuGetFindData(0, "\\Photos.ZIP", data));
    // Read as a signed 64-bit number this is -999: 0x10000 - 0xFC19 = 0x3E7 = 999. The real folder
    // below reports 0, so the size tells the two apart.
    EXPECT_EQ(data.nFileSize, 0xFFFFFFFFFFFFFC19ULL);
    ASSERT_TRUE(fs_->ZavuGetFindData(0, "\\old.zip", data));
    EXPECT_TRUE(data.IsDirectory());
    EXPECT_EQ(data.nFileSize, 0u);
}

// The old bytes have to be fetched before the first change. Writing "AB" at offset 2 of
// "0123456789" must give "01AB456789"; without the fetch, the bytes around the edit would be lost
// at the upload.
TEST_F(FileSystemTest, FirstWriteToANeverReadFileKeepsTheServerContent) {
    Put("keep.txt", "0123456789");
    Start();
    std::uint32_t h = Open("\\keep.txt");
    ASSERT_TRUE(WriteAt(h, 2, "AB"));
    Close(h);
    EXPECT_EQ(Get("keep.txt"), "01AB456789");
    // Cutting a never-read file keeps the bytes below the new end.
    Put("cut.txt", "abcdefgh");
    // Restarts because "cut.txt" was put on the server after the first listing.
    fs_ = nullptr;
    Start();
    h = Open("\\cut.txt");
    fs_->ZavuSetFilePointerEx(0, h, 3, nullptr, FILE_BEGIN);
    // Cuts at the current position, so the seek to 3 has to come first. "abcdefgh" becomes "abc",
    // and the "Z" written at 3 makes "abcZ".
    ASSERT_TRUE(fs_->ZavuSetEndOfFile(0, h));
    ASSERT_TRUE(WriteAt(h, 3, "Z"));
    Close(h);
    EXPECT_EQ(Get("cut.txt"), "abcZ");
}

TEST_F(FileSystemTest, TruncatingOpenThenWriteStartsEmpty) {
    Put("t.txt", "0123456789");
    Start();
    std::uint32_t h = Open("\\t.txt", CREATE_ALWAYS);
    ASSERT_TRUE(WriteAt(h, 0, "new"));
    Close(h);
    EXPECT_EQ(Get("t.txt"), "new");
    // An emptying open has no use for the old bytes, so the write that follows must not fetch
    // them.
    EXPECT_EQ(Count("GET"), 0);
}

// The extension decides what is uploaded. Names held back still open, write and close without an
// error, so the missing server file is the one sign of it. A name ending in a dot or without an
// extension counts as sendable.
TEST_F(FileSystemTest, UploadRule) {
    Start();
    struct Case {
        const char* name;
        bool sent;
    } cases[] = {
        {"setup.EXE", false}, {"a.7z", false},    {"notes.t", true},
        {"name.", true},      {"Makefile", true}, {"notes.txt", true},
    };
    for (const auto& c : cases) {
        WriteFileThrough(std::string("\\") + c.name, "data");
        EXPECT_EQ(Get(c.name).has_value(), c.sent) << c.name;
    }
}

TEST_F(FileSystemTest, TemporaryNameSentUnderItsFinalName) {
    Start();
    std::uint32_t h = Open("\\report.tmp", CREATE_NEW);
    ASSERT_TRUE(WriteAt(h, 0, "final text"));
    Close(h);
    EXPECT_EQ(Count("PUT"), 0);
    EXPECT_FALSE(Get("report.tmp").has_value());

    h = Open("\\report.tmp");
    // Succeeds without moving anything yet: the move is noted on the handle and carried out when
    // that handle is closed.
    ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\report.tmp", "\\report.doc", false));
    EXPECT_NE(fs_->ZavuGetFileAttributesW(0, "\\report.tmp"), 0xFFFFFFFFu);  // not yet
    Close(h);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(Logged("MOVE " + ServerPath("\\report.tmp") + "|" + ServerPath("\\report.doc")));
    // The server never held "report.tmp", so the MOVE alone could not deliver the text. It takes a
    // PUT under the final name, which the upload rule allows where it held back the .tmp name.
    EXPECT_TRUE(Logged("PUT " + ServerPath("\\report.doc")));
    EXPECT_EQ(Get("report.doc"), "final text");
    EXPECT_EQ(fs_->ZavuGetFileAttributesW(0, "\\report.tmp"), 0xFFFFFFFFu);
}

// Both handles work on the same file. The first close uploads "one" although the second handle is
// still open, and the later write marks the file as changed again, so the second close sends
// "two".
TEST_F(FileSystemTest, EveryCloseOfAModifiedFileSendsIt) {
    Start();
    std::uint32_t first = Open("\\two.txt", CREATE_NEW);
    std::uint32_t second = Open("\\two.txt", OPEN_EXISTING);
    ASSERT_TRUE(WriteAt(first, 0, "one"));
    Close(first);
    EXPECT_EQ(Get("two.txt"), "one");
    ASSERT_TRUE(WriteAt(second, 0, "two"));
    Close(second);
    EXPECT_EQ(Get("two.txt"), "two");
    EXPECT_EQ(Count("PUT"), 2);
}

TEST_F(FileSystemTest, DeleteOnCloseSendsNothing) {
    Put("gone.txt", "server");
    Start();
    std::uint32_t h = Open("\\gone.txt");
    ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\gone.txt", "\\moved.txt", true));
    // Leaves both a waiting move and an unsent edit on the handle, the two things that the delete
    // has to cancel.
    ASSERT_TRUE(WriteAt(h, 0, "local"));
    // Open: it goes at once, as on Linux, and its waiting move with it.
    ASSERT_TRUE(fs_->ZavuDeleteFile(0, "\\gone.txt"));
    EXPECT_FALSE(Get("gone.txt").has_value());
    Close(h, true);
    EXPECT_EQ(Count("PUT"), 0);
    EXPECT_EQ(Count("MOVE"), 0);
    // The entry is already gone, so deleting it a second time fails, and closing the old handle
    // has not brought it back.
    EXPECT_FALSE(fs_->ZavuDeleteFile(0, "\\gone.txt"));
    EXPECT_EQ(fs_->ZavuGetFileAttributesW(0, "\\gone.txt"), 0xFFFFFFFFu);
}

TEST_F(FileSystemTest, RenamedFolderFetchesUnderItsNewPath) {
    Put("docs/a.txt", "A");
    Start();
    std::vector<char> buf;
    // Lists the folder under its old name first, so that the entry for "a.txt" already exists when
    // its parent is renamed.
    ASSERT_TRUE(fs_->ZavuFindFiles(0, "\\docs\\*", buf));
    ASSERT_EQ(buf.size(), wire::kFindRecordSize);
    std::uint32_t h = Open("\\docs");
    ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\docs", "\\papers", false));
    Close(h);
    h = Open("\\papers\\a.txt");
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(ReadAll(h), "A");
    // The path for the fetch must be worked out from the folder's present name. One remembered
    // from the listing would ask for the file under "docs", which no longer exists.
    EXPECT_TRUE(Logged("GET " + ServerPath("\\papers\\a.txt")));
    Close(h);
}

// A spelling that no entry has finds the entry spelled otherwise only for
// an open that neither writes, deletes, creates nor empties; a creating
// open makes a new entry beside it.
TEST_F(FileSystemTest, AnotherSpellingOpensForReadingOnly) {
    Put("Foo.txt", "content");
    Start();
    constexpr std::uint32_t kRead = 0x80000000, kWrite = 0x40000000, kDelete = 0x00010000;
    struct Case {
        std::uint32_t access;
        std::uint32_t disposition;
        bool opens;
    } cases[] = {
        {kRead, OPEN_EXISTING, true},      {0, OPEN_EXISTING, true},
        {kWrite, OPEN_EXISTING, false},    {kRead | kDelete, OPEN_EXISTING, false},
        {kRead, TRUNCATE_EXISTING, false},
    };
    for (const auto& c : cases) {
        std::uint32_t h =
            fs_->ZavuCreateFileW(0, "\\FOO.TXT", c.access, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(h != kInvalidHandle, c.opens) << c.access << " " << c.disposition;
        if (h == kInvalidHandle) {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
            continue;
        }
        EXPECT_EQ(ReadAll(h), "content");
        Close(h);
    }
    // The same spelling that opened "Foo.txt" for reading now creates a second file. Both end up
    // on the server with their own content, so this test needs a host file system that tells
    // letter case apart.
    std::uint32_t h =
        fs_->ZavuCreateFileW(0, "\\FOO.TXT", kWrite, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "made, not found";
    ASSERT_TRUE(WriteAt(h, 0, "new"));
    Close(h);
    EXPECT_EQ(Get("FOO.TXT"), "new");
    EXPECT_EQ(Get("Foo.txt"), "content");
}

// Only the letter case changes: no entry has the new spelling, so even a
// move that must not replace goes ahead, renaming the entry in place.
TEST_F(FileSystemTest, ACaseOnlyMoveRenamesInPlace) {
    Put("Foo.txt", "content");
    Start();
    std::uint32_t h = Open("\\Foo.txt");
    ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\Foo.txt", "\\foo.txt", false));
    Close(h);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(Count("MOVE"), 1);
    wire::FindData data;
    ASSERT_TRUE(fs_->ZavuGetFindData(0, "\\FOO.TXT", data));  // a read folds
    EXPECT_EQ(data.cFileName, "foo.txt");
    std::vector<wire::FindData> entries;
    ASSERT_TRUE(fs_->ZavuFindFiles(0, "\\*", entries));
    // One entry and not two: the old spelling must not stay in the tree beside the new one.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].cFileName, "foo.txt");
    EXPECT_EQ(Get("foo.txt"), "content");
    EXPECT_FALSE(Get("Foo.txt").has_value());
    h = Open("\\foo.txt");
    EXPECT_EQ(ReadAll(h), "content");
    Close(h);
}

// The call that notes the move accepts it, and the refusal comes at the close. It is decided
// locally, since no MOVE reaches the server, and the whole subtree stays reachable under its old
// path.
TEST_F(FileSystemTest, FolderIntoItsOwnSubtreeIsRefused) {
    Put("d/e/f.txt", "f");
    Start();
    std::uint32_t h = Open("\\d");
    ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\d", "\\d\\e\\d2", false));
    Close(h);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Count("MOVE"), 0);
    EXPECT_EQ(Get("d/e/f.txt"), "f");
    EXPECT_NE(fs_->ZavuGetFileAttributesW(0, "\\d\\e\\f.txt"), 0xFFFFFFFFu);
}

TEST_F(FileSystemTest, MoveOntoAnExistingTarget) {
    Put("src.txt", "new");
    Put("dst.txt", "old");
    Put("full/x.txt", "x");
    Start();
    // Held open across all the steps so that the last move replaces a file in use.
    std::uint32_t target = Open("\\dst.txt");
    std::uint32_t h = Open("\\src.txt");
    struct Step {
        const char* to;
        bool replace;
        std::uint32_t error;
    } steps[] = {
        {"\\dst.txt", false, ERROR_ALREADY_EXISTS},
        {"\\full", true, ERROR_DIR_NOT_EMPTY},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\src.txt", s.to, s.replace));
        Close(h);
        EXPECT_EQ(GetLastError(), s.error) << s.to;
        // A refused move is used up with the handle it was noted on, and the source stays in
        // place. Reopening it gives the next step a handle, and the last round leaves one open for
        // the move after the loop.
        h = Open("\\src.txt");
        ASSERT_NE(h, kInvalidHandle);
    }
    // The target open elsewhere is replaced all the same, as on Linux.
    ASSERT_TRUE(fs_->ZavuMoveFile(0, h, "\\src.txt", "\\dst.txt", true));
    Close(h);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Closing the handle of the replaced file must not send its old content over the new one,
    // which the check of "dst.txt" below would show.
    Close(target);
    EXPECT_EQ(Get("dst.txt"), "new");
    EXPECT_FALSE(Get("src.txt").has_value());
    EXPECT_EQ(Get("full/x.txt"), "x");
}

TEST_F(FileSystemTest, FoldersAndDeletes) {
    Put("busy/x.txt", "x");
    Start();
    EXPECT_FALSE(fs_->ZavuCreateDirectoryW(0, "\\busy"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(fs_->ZavuCreateDirectoryW(0, "\\made"));
    EXPECT_TRUE(std::filesystem::is_directory(Local("made")));
    WriteFileThrough("\\made\\in.txt", "in");
    EXPECT_EQ(Get("made/in.txt"), "in");

    // One call deletes both files and folders, but a folder has to be empty. That is why "in.txt"
    // is deleted before "made" further down.
    EXPECT_FALSE(fs_->ZavuDeleteFile(0, "\\busy"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(fs_->ZavuDeleteFile(0, "\\nothing"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(fs_->ZavuDeleteFile(0, "\\made\\in.txt"));
    ASSERT_TRUE(fs_->ZavuDeleteFile(0, "\\made"));
    EXPECT_FALSE(std::filesystem::exists(Local("made")));
}

TEST_F(FileSystemTest, HandlesPositionsAndSizes) {
    Put("ten.txt", "0123456789");
    Start();
    std::uint32_t a = Open("\\ten.txt");
    std::uint32_t b = Open("\\ten.txt");
    std::int64_t pos = -1;
    ASSERT_TRUE(fs_->ZavuSetFilePointerEx(0, a, 4, &pos, FILE_BEGIN));
    EXPECT_EQ(pos, 4);
    char buf[4];
    std::uint32_t got = 0;
    ASSERT_TRUE(fs_->ZavuReadFile(0, a, buf, 3, got));
    EXPECT_EQ(std::string(buf, got), "456");
    // Each of the two handles keeps its own position: moving a to 4 leaves b at the start, so the
    // same read gives "456" on one and "012" on the other.
    ASSERT_TRUE(fs_->ZavuReadFile(0, b, buf, 3, got));
    EXPECT_EQ(std::string(buf, got), "012");
    // Reading did not advance the position, so it is still 4, and 4 - 10 would be -6. The call
    // reports success but leaves the position at 4.
    EXPECT_TRUE(fs_->ZavuSetFilePointerEx(0, a, -10, &pos, FILE_CURRENT));
    EXPECT_EQ(fs_->GetPosition(a), 4);
    ASSERT_TRUE(fs_->ZavuSetFilePointerEx(0, a, 0, &pos, FILE_END));
    EXPECT_EQ(pos, 10);
    EXPECT_FALSE(fs_->ZavuReadFile(0, a, buf, 3, got));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

    // Starts at a nonzero value so that the check below proves the high half was really written.
    std::uint32_t high = 7;
    EXPECT_EQ(fs_->ZavuGetFileSize(0, a, &high), 10u);
    EXPECT_EQ(high, 0u);
    std::uint32_t folder = Open("\\");
    EXPECT_EQ(fs_->ZavuGetFileSize(0, folder, &high), 0u);
    EXPECT_FALSE(fs_->ZavuWriteFile(0, folder, "x", 1, got, nullptr));
    std::int64_t size = 42;
    // An unknown handle is treated differently from call to call: this one reports success and
    // leaves the size untouched at 42, a read fails with ERROR_INVALID_HANDLE, and a close
    // succeeds.
    EXPECT_TRUE(fs_->ZavuGetFileSizeEx(0, 999999, size));
    EXPECT_EQ(size, 42);
    EXPECT_FALSE(fs_->ZavuReadFile(0, 999999, buf, 1, got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(fs_->ZavuReadFile(1, a, buf, 1, got));  // another disk's handle
    for (auto h : {a, b, folder}) Close(h);
    EXPECT_TRUE(fs_->ZavuCloseHandle(0, 999999, false));
}

TEST_F(FileSystemTest, FailedUploadIsRetriedAtTheNextClose) {
    Start();
    const int livePort = server_.port();
    std::uint32_t h = Open("\\essay.txt", CREATE_NEW);
    ASSERT_TRUE(WriteAt(h, 0, "my essay"));
    // Redirects the running file system to a port where nothing answers, so the close below
    // succeeds while its upload fails.
    settings_->Set({"127.0.0.1", test::DeadPort(), 500, 936});
    Close(h);
    EXPECT_FALSE(Get("essay.txt").has_value());

    settings_->Set({"127.0.0.1", livePort, 3000, 936});
    // Nothing is written through this handle. The failed upload left the file marked as changed,
    // and that alone makes the close send it.
    h = Open("\\essay.txt");
    Close(h);
    EXPECT_EQ(Get("essay.txt"), "my essay");
    EXPECT_TRUE(fs_->FlushAll().empty());
}

TEST_F(FileSystemTest, WhatCannotBeSentIsSavedAsUnsent) {
    fs_ = nullptr;
    Start();
    fs_->ZavuCreateDirectoryW(0, "\\work");
    WriteFileThrough("\\work\\first.txt", "sent");
    settings_->Set({"127.0.0.1", test::DeadPort(), 500, 936});
    WriteFileThrough("\\work\\lost.txt", "keep me");
    // Held back by the upload rule rather than by the lost connection, so it must not turn up
    // among the saved files.
    WriteFileThrough("\\scratch.tmp", "excluded");
    std::uint32_t h = Open("\\work\\lost.txt");
    Close(h);  // retried, fails again

    // An earlier run's copy is never overwritten.
    TestServer::WriteFile((unsent_.path() / "unsent" / "work" / "lost.txt").string(), "old");
    // Returns the paths of the copies it saved. Of the three files written, "first.txt" had
    // reached the server and "scratch.tmp" is excluded, which leaves one. Its folder is kept, and
    // the name gains " (1)" because "lost.txt" is taken.
    auto saved = fs_->FlushAll();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], unsent_.path() / "unsent" / "work" / "lost (1).txt");
    EXPECT_EQ(TestServer::ReadFile(saved[0].string()), "keep me");
    EXPECT_EQ(Get("work/first.txt"), "sent");
    EXPECT_TRUE(fs_->FlushAll().empty());  // saved once
}

TEST_F(FileSystemTest, ListingWithMaskThroughTheTable) {
    Put("b.txt", "1");
    Put("a.doc", "2");
    Start();
    std::vector<wire::FindData> entries;
    // The mask ignores letter case: "*.TXT" picks "b.txt" and leaves out "a.doc".
    ASSERT_TRUE(fs_->ZavuFindFiles(0, "\\*.TXT", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].cFileName, "b.txt");
    std::vector<char> buf;
    // A missing folder on an existing disk gives success with an empty buffer, whereas a missing
    // disk makes the same call fail. Callers that need to know whether the folder exists have to
    // ask for its attributes, as the next check does.
    EXPECT_TRUE(fs_->ZavuFindFiles(0, "\\missing\\*", buf));
    EXPECT_TRUE(buf.empty());
    EXPECT_EQ(fs_->ZavuGetFileAttributesW(0, "\\missing"), 0xFFFFFFFFu);
    EXPECT_EQ(Open("\\missing\\x.txt", CREATE_NEW), kInvalidHandle);
    // The missing parent is reported as a path error, unlike a missing file in an existing folder,
    // which gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace zavu
