// The tree logic without a server: listings, lookups, the path walk, masks,
// handles, the cache file and the error mapping. The context points at a
// port where nothing listens, so any server command fails at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "client/vfs/file_info.h"
#include "client/vfs/file_mask.h"
#include "client/vfs/status.h"
#include "client/vfs/zavu_calls.h"
#include "support/file_server_for.h"
#include "vfs_test_util.h"

namespace zavu {

// Checks the client's in-memory tree by feeding it encoded listing records and comparing what
// lookups, path walks and masks return, next to table tests for the mask matcher, the error codes
// and the upload rule. A typical tree test takes the context's tree lock, fills root_ through List
// and then holds raw pointers to entries the list owns. Where a subfolder is needed, the peer
// class hangs an empty child list on the folder, so a walk finds a list in place and has no need
// of the server. Nodes made with CreateNewFileInfo carry the tests of writes, reads and sizes.
class FileInfoTestPeer {
  public:
    // Gives a folder an empty, already listed child list.
    static TFileInfo* GiveChild(TFileInfo* folder) REQUIRES(gTreeLock) {
        folder->FChild = std::make_unique<TFileInfo>(folder->Context(), folder->FullName());
        // owner_ leads back up from the list to its folder. Ownership runs the other way, through
        // FChild, so the returned pointer is good only while the folder lives and keeps this list.
        folder->FChild->owner_ = folder;
        return folder->FChild.get();
    }
};

namespace {

using test::ListingBytes;
using test::Record;
constexpr std::uint32_t kDir = wire::FILE_ATTRIBUTE_DIRECTORY;
constexpr std::uint32_t kFile = wire::FILE_ATTRIBUTE_ARCHIVE;

class TreeTest : public test::OfflineTreeTest {
  protected:
    // context_ comes from the base class and so exists before root_ is built from it. The name
    // given here already ends in a backslash, which shows again in the full names of the entries.
    TreeTest() : root_(context_, "/srv/s1\\") {}

    // Appends listed entries to a child list.
    void List(TFileInfo* list, const std::vector<wire::FindData>& entries) REQUIRES(gTreeLock) {
        // A failed ASSERT leaves this helper but not the calling test, which then goes on with a
        // list that lacks the entries.
        ASSERT_TRUE(list->LoadListing(ListingBytes(entries)));
    }

    TFileInfo root_;  // the top-level child list; each test holds the tree lock
};

TEST(FileMaskTest, Table) {
    // The rows fix the finer rules: case folds for ASCII letters, also inside a bracket range, but
    // not for Ä. One ? takes a whole character, as Ä is two bytes in UTF-8 and still matches. An
    // empty mask does not match "x", and a bracket without its closing partner stands for itself.
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.txt", "*", true},
        {"", "*", true},
        {"a.txt", "*.txt", true},
        {"a.txt", "*.TXT", true},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"a.txt", "[abc].txt", true},
        {"d.txt", "[abc].txt", false},
        {"D.txt", "[a-f].txt", true},
        {"g.txt", "[a-f].txt", false},
        {"g.txt", "[!a-f].txt", true},
        {"README", "read*", true},
        {"abc", "a*c*", true},
        {"abc", "a*d", false},
        {"Ä.txt", "ä.txt", false},
        {"Ä.txt", "?.txt", true},
        {"x", "", false},
        {"a[b", "a[b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " vs " << c.mask;
    }
}

TEST(ErrorCodeTest, ErrnoTable) {
    struct Case {
        std::uint32_t code;
        int err;
    } cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_HANDLE_EOF, 0},
        {ERROR_FILE_NOT_FOUND, -ENOENT},
        {ERROR_PATH_NOT_FOUND, -ENOENT},
        {ERROR_ACCESS_DENIED, -EACCES},
        {ERROR_FILE_EXISTS, -EEXIST},
        {ERROR_ALREADY_EXISTS, -EEXIST},
        {ERROR_DIR_NOT_EMPTY, -ENOTEMPTY},
        {ERROR_DIRECTORY, -ENOTDIR},
        {ERROR_DIRECTORY_NOT_SUPPORTED, -EISDIR},
        {ERROR_INVALID_HANDLE, -EBADF},
        {ERROR_SHARING_VIOLATION, -EBUSY},
        {ERROR_DISK_FULL, -ENOSPC},
        {ERROR_UNEXP_NET_ERR, -EIO},
        {ERROR_WRITE_PROTECT, -EROFS},
        {ERROR_INVALID_PARAMETER, -EINVAL},
        {ERROR_INVALID_NAME, -EINVAL},
        {ERROR_FILENAME_EXCED_RANGE, -ENAMETOOLONG},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeToErrno(c.code), c.err) << c.code;
    SetLastError(183);
    std::uint32_t other = 0;
    // The new thread has set no code and reads 0, while the value set here survives. join() must
    // come before the check, since the thread writes to a local of this function.
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);  // per thread
    EXPECT_EQ(GetLastError(), 183u);
}

// A failure of the cache's file system reaches FUSE as the errno it was,
// never as a stand-in such as EACCES or EIO.
TEST(ErrorCodeTest, CacheErrnoTravelsUnchanged) {
    for (int err : {EROFS, EFBIG, EMFILE, ENFILE, ENOSPC, EDQUOT, EACCES, EPERM, ENOENT, EIO}) {
        std::uint32_t code = ErrnoToCode(err);
        // ERROR_SUCCESS maps to 0, so an errno turned into it would reach the caller as a success.
        EXPECT_NE(code, ERROR_SUCCESS);
        EXPECT_EQ(CodeToErrno(code), -err) << err;
    }
    // An errno nobody set, or out of range, is still a failure.
    EXPECT_EQ(CodeToErrno(ErrnoToCode(0)), -EIO);
    EXPECT_EQ(CodeToErrno(ErrnoToCode(0x10000)), -EIO);
}

// A status is made from a code only: a `return false` left over from a
// bool result must not compile as success.
TEST(ErrorCodeTest, AStatusIsNoBool) {
    static_assert(!std::is_constructible_v<Status, bool>);
    // is_convertible looks at implicit conversion alone, so a Status can still be tested directly,
    // as EXPECT_FALSE does below.
    static_assert(!std::is_convertible_v<Status, bool>);  // tested, never assigned
    EXPECT_TRUE(Status().ok());
    EXPECT_FALSE(Status(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ToErrno(ErrnoStatus(EROFS)), -EROFS);
    EXPECT_EQ(ToErrno(Status(ERROR_HANDLE_EOF)), 0);  // a read at the end: 0 bytes
}

TEST_F(TreeTest, ListingKeepsWholeRecordsOnly) {
    MutexLock lock(context_.TreeLock());
    auto one = ListingBytes({Record("a.txt", kFile)});
    auto plus8 = ListingBytes({Record("a.txt", kFile)}, 8);
    // One record takes 592 bytes, so 8 more make 600. The tail is too short for a record and is
    // passed over without failing the load.
    ASSERT_EQ(plus8.size(), 600u);
    // One byte less than a record: the load still succeeds, but there is no whole record to take
    // an entry from.
    one.resize(591);
    ASSERT_TRUE(root_.LoadListing(plus8));
    EXPECT_EQ(root_.Count(), 1u);
    TFileInfo other(context_, "x");
    ASSERT_TRUE(other.LoadListing(one));
    EXPECT_EQ(other.Count(), 0u);
}

TEST_F(TreeTest, MalformedListingAddsNothing) {
    MutexLock lock(context_.TreeLock());
    auto bytes = ListingBytes({Record("good.txt", kFile), Record("bad.txt", kFile)});
    // Skips the first record and the 44 bytes before the second one's name, then fills the 520
    // bytes of the name, which are 260 UTF-16 units, leaving no room for the terminator.
    std::memset(bytes.data() + wire::kFindRecordSize + 44, 'A', 520);  // name without NUL
    EXPECT_FALSE(root_.LoadListing(bytes));
    // The good first record is not kept either: a listing with a malformed record is refused as a
    // whole, so a caller does not see half a folder.
    EXPECT_EQ(root_.Count(), 0u);
}

TEST_F(TreeTest, DotsAndUnusableNamesAreDropped) {
    MutexLock lock(context_.TreeLock());
    // List asserts that the load succeeds, so such names are skipped one by one and do not fail
    // the listing as a malformed record does. A name holding a slash or backslash would read as a
    // path with a folder in it.
    List(&root_, {Record(".", kDir), Record("..", kDir), Record("a\\b", kFile),
                  Record("c/d", kFile), Record("ok", kFile)});
    ASSERT_EQ(root_.Count(), 1u);
    EXPECT_EQ(root_.Items(0)->FileName(), "ok");
    // The list's name ends in one backslash and another is put before the entry's name, which is
    // why two stand here.
    EXPECT_EQ(root_.Items(0)->FullName(), "/srv/s1\\\\ok");
}

TEST_F(TreeTest, NamesLongerThanTheMountOpensAreLeftOut) {
    MutexLock lock(context_.TreeLock());
    // 85 and 86 CJK characters: 255 and 258 bytes, both well within the
    // record's 259 UTF-16 units.
    std::string fits, tooLong;
    for (int i = 0; i < 85; ++i) fits += "\u6587";
    tooLong = fits + "\u6587";
    // The limit counts UTF-8 bytes and is 255: at three bytes a character, 85 characters just fit
    // and 86 do not. The folder with 256 letters shows that the rule holds for folders too.
    List(&root_,
         {Record(tooLong, kFile), Record(fits, kFile), Record(std::string(256, 'a'), kDir)});
    ASSERT_EQ(root_.Count(), 1u);
    EXPECT_EQ(root_.Items(0)->FileName(), fits);
}

TEST_F(TreeTest, ZipFileBecomesUnopenedArchive) {
    MutexLock lock(context_.TreeLock());
    // The first entry is a plain file with a size, the second a real folder whose name merely ends
    // in .zip; only the first is to be turned into an archive.
    List(&root_, {Record("Photos.ZIP", kFile | 0x01, 1234), Record("old.zip", kDir | 0x02)});
    TFileInfo* photos = root_.ThisFindFile("Photos.ZIP");
    ASSERT_NE(photos, nullptr);
    EXPECT_TRUE(photos->IsDir());
    // The listed attributes are replaced, not added to: both the archive bit and 0x01 are gone,
    // and the listed size of 1234 gives way to the marker below.
    EXPECT_EQ(photos->FileAttributes(), kDir);
    EXPECT_EQ(photos->Size(), kUnopenedArchiveSize);
    wire::FindData data;
    FileInfoToFindData(*photos, data);
    // The marker is negative and goes into the record as 64 bits. The high half is all ones and
    // the low half is 0xFFFFFC19, which together read as -999.
    EXPECT_EQ(data.nFileSize >> 32, 0xFFFFFFFFu);
    EXPECT_EQ(data.nFileSize & 0xFFFFFFFF, 0xFFFFFC19u);

    TFileInfo* old = root_.ThisFindFile("old.zip");
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->IsDir());
    // An entry that was a folder in the listing keeps its own attributes and its size of 0.
    EXPECT_EQ(old->FileAttributes(), kDir | 0x02);
    EXPECT_EQ(old->Size(), 0);
}

TEST_F(TreeTest, LookupFoldsAsciiOnlyAndOnlyWhenAsked) {
    MutexLock lock(context_.TreeLock());
    List(&root_, {Record("README.TXT", kFile), Record("Äpfel.txt", kFile)});
    EXPECT_EQ(root_.ThisFindFile("readme.txt"), nullptr);
    EXPECT_NE(root_.ThisFindFile("readme.txt", NameMatch::kExactElseFolded), nullptr);
    // Found because the Ä is the same bytes in both spellings and only the ASCII letters differ.
    // With ä, as in the next check, the bytes differ and are not folded.
    EXPECT_NE(root_.ThisFindFile("ÄPFEL.TXT", NameMatch::kExactElseFolded), nullptr);
    EXPECT_EQ(root_.ThisFindFile("äpfel.txt", NameMatch::kExactElseFolded), nullptr);
}

// Case twins: each spelling finds its own entry; another spelling finds the
// first twin in list order, and only when asked to fold.
TEST_F(TreeTest, CaseTwinsFindThemselves) {
    MutexLock lock(context_.TreeLock());
    List(&root_, {Record("a.txt", kFile), Record("b.txt", kFile), Record("A.TXT", kFile),
                  Record("a.txt", kFile)});  // a lying listing repeats a name
    ASSERT_EQ(root_.Count(), 3u) << "a name repeated in a listing is shown once";
    TFileInfo* lower = root_.Items(0);
    TFileInfo* b = root_.Items(1);
    TFileInfo* upper = root_.Items(2);
    constexpr auto kFold = NameMatch::kExactElseFolded;
    // With folding asked for, an exact match still goes first: "A.TXT" finds upper although lower
    // stands before it. "A.txt" has no exact entry, so it is refused without folding and gets
    // lower, the first twin, with it.
    struct Case {
        const char* name;
        NameMatch match;
        TFileInfo* found;
    } cases[] = {
        {"a.txt", NameMatch::kExact, lower},
        {"A.TXT", NameMatch::kExact, upper},
        {"A.txt", NameMatch::kExact, nullptr},
        {"a.txt", kFold, lower},
        {"A.TXT", kFold, upper},
        {"A.txt", kFold, lower},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(root_.ThisFindFile(c.name, c.match), c.found)
            << c.name << " folded: " << (c.match == kFold);
    }
    // From here on lower dangles and must not be read. The folded lookup has to pass on to the
    // remaining twin instead of losing the name or keeping the freed entry.
    root_.Remove(lower);  // frees it
    EXPECT_EQ(root_.ThisFindFile("a.txt"), nullptr);
    EXPECT_EQ(root_.ThisFindFile("a.txt", kFold), upper);
    // A rename re-keys both indexes; the list order stays.
    b->Rename("a.TXT", "/srv/s1\\a.TXT");
    EXPECT_EQ(root_.ThisFindFile("a.TXT"), b);
    EXPECT_EQ(root_.ThisFindFile("A.TXT"), upper);
    EXPECT_EQ(root_.ThisFindFile("A.txt", kFold), b);  // b comes before A.TXT
    // The old spelling must leave the folded index as well, or b would still answer to a name it
    // no longer has.
    EXPECT_EQ(root_.ThisFindFile("b.txt", kFold), nullptr);
    EXPECT_EQ(root_.Items(0), b);
}

TEST_F(TreeTest, PathWalk) {
    MutexLock lock(context_.TreeLock());
    List(&root_, {Record("docs", kDir), Record("file.txt", kFile)});
    // The folder needs a child list before the walk, because the offline context could not fetch
    // one.
    TFileInfo* docs = FileInfoTestPeer::GiveChild(root_.ThisFindFile("docs"));
    List(docs, {Record("A.txt", kFile), Record("sub", kDir)});
    TFileInfo* sub = FileInfoTestPeer::GiveChild(docs->ThisFindFile("sub"));

    constexpr auto kFold = NameMatch::kExactElseFolded;
    // The walk resolves the folders and hands back the last name without looking it up:
    // "\docs\a.txt" succeeds although the entry is spelled "A.txt". A trailing backslash gives an
    // empty last name, and a second leading one stays part of the name. A missing folder and a
    // file in a folder's place give different errors.
    struct Case {
        const char* path;
        TFileInfo* list;
        const char* last;
        std::uint32_t error;
        NameMatch match = NameMatch::kExact;
    } cases[] = {
        {"\\", &root_, "", 0},
        {"\\file.txt", &root_, "file.txt", 0},
        {"\\docs\\a.txt", docs, "a.txt", 0},
        {"\\DOCS\\SUB\\x", nullptr, "", ERROR_PATH_NOT_FOUND},
        {"\\DOCS\\SUB\\x", sub, "x", 0, kFold},
        {"\\docs\\", docs, "", 0},
        {"\\\\x", &root_, "\\x", 0},
        {"\\nope\\a.txt", nullptr, "", ERROR_PATH_NOT_FOUND},
        {"\\file.txt\\b.txt", nullptr, "", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        Status why;
        std::string last = "unchanged";
        TFileInfo* list = root_.GetDirectory(c.path, last, c.match, &why);
        EXPECT_EQ(list, c.list) << c.path;
        // The last name is compared only where a list is expected, so a failed walk promises
        // nothing about it.
        if (c.list != nullptr) {
            EXPECT_EQ(last, c.last) << c.path;
        }
        EXPECT_EQ(why.code(), c.error) << c.path;
    }
    EXPECT_EQ(root_.FindFile("\\docs\\a.TXT"), nullptr);
    EXPECT_EQ(root_.FindFile("\\docs\\a.TXT", kFold), docs->Items(0));
    // The top has a list but no entry of its own: the walk ends with an empty last name, for which
    // there is nothing to find.
    EXPECT_EQ(root_.FindFile("\\"), nullptr);
    // All bits set is the failure value, kept apart from real attributes such as those of the
    // folder below.
    EXPECT_EQ(root_.GetFileAttributesW("\\file.txt\\b.txt"), 0xFFFFFFFFu);
    EXPECT_EQ(root_.GetFileAttributesW("\\docs"), kDir);
}

TEST_F(TreeTest, ListingWithMask) {
    MutexLock lock(context_.TreeLock());
    List(&root_, {Record("b.txt", kFile, 3), Record("a.doc", kFile), Record("c.TXT", kFile)});
    std::vector<char> buf;
    // The part after the last backslash is the mask. Two of the three entries match, since .TXT
    // folds to .txt, and they come out in list order as whole records one after the other.
    ASSERT_TRUE(root_.FindFile("\\*.txt", buf));
    ASSERT_EQ(buf.size(), 2 * wire::kFindRecordSize);
    auto first = wire::DecodeFindRecord(buf.data());
    auto second = wire::DecodeFindRecord(buf.data() + wire::kFindRecordSize);
    EXPECT_EQ(first->cFileName, "b.txt");
    EXPECT_EQ(first->nFileSize, 3u);
    EXPECT_EQ(second->cFileName, "c.TXT");
    // A missing folder lists as empty and leaves the buffer alone.
    std::vector<char> untouched{'x'};
    EXPECT_TRUE(root_.FindFile("\\missing\\*", untouched));
    EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(TreeTest, FirstNodeHandleAndItsCacheFile) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* node = root_.CreateNewFileInfo("new.txt", root_.FullName(), false);
    // Handles count up by one from 1001, for files and folders alike, so these numbers depend on
    // no other node being made first in this test.
    EXPECT_EQ(node->Handle(), 1001u);
    EXPECT_EQ(root_.CreateNewFileInfo("two", root_.FullName(), true)->Handle(), 1002u);
    std::uint32_t written = 0;
    ASSERT_TRUE(node->Write("x", 1, written, 0));
    // The cache file is named for the node's handle and is there once something has been written.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "1001.cache"));
}

TEST_F(TreeTest, WriteTenBytesAtOffsetHundred) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* node = root_.CreateNewFileInfo("new.txt", root_.FullName(), false);
    std::uint32_t written = 0;
    ASSERT_TRUE(node->Write("0123456789", 10, written, 100));
    EXPECT_EQ(written, 10u);
    // The size is the end of the write, 100 + 10, not the number of bytes written.
    EXPECT_EQ(node->Size(), 110);
    EXPECT_TRUE(node->Modified());
    char buf[200];
    std::uint32_t got = 0;
    ASSERT_TRUE(node->Read(buf, sizeof buf, got, 0));
    // 200 bytes were asked for and 110 exist, so a read across the end is cut short and still
    // succeeds. The gap before offset 100 reads as zeros.
    ASSERT_EQ(got, 110u);
    EXPECT_EQ(std::string(buf, 100), std::string(100, '\0'));
    EXPECT_EQ(std::string(buf + 100, 10), "0123456789");
    // A marker value: a read starting exactly at the end, 110, reports the end and must leave the
    // count as it was, so a caller cannot take the count as 0 from it.
    got = 77;
    EXPECT_EQ(node->Read(buf, sizeof buf, got, 110).code(), ERROR_HANDLE_EOF);
    EXPECT_EQ(got, 77u);
}

TEST_F(TreeTest, SetSizeAndClearOnLocalContent) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* node = root_.CreateNewFileInfo("n", root_.FullName(), false);
    ASSERT_TRUE(node->SetSize(5));  // no cache yet: the length alone
    char buf[8];
    std::uint32_t got = 0;
    ASSERT_TRUE(node->Read(buf, sizeof buf, got, 0));
    EXPECT_EQ(std::string(buf, got), std::string(5, '\0'));
    // Setting a length and reading the zeros it stands for does not count as a change of content.
    EXPECT_FALSE(node->Modified());
    ASSERT_TRUE(node->ClearFileData());
    EXPECT_EQ(node->Size(), 0);
    // Node and cache hold the length separately, and both must drop to 0 together.
    EXPECT_EQ(node->Cache()->Size(), 0);
}

TEST_F(TreeTest, CacheFolderMissingFailsCleanly) {
    MutexLock lock(context_.TreeLock());
    // Two levels of the cache folder are absent, so a cache file cannot be created there. Making
    // the node still works, and the failure comes with the first write.
    VfsContext broken(dir_.path() / "no" / "such", settings_, test::FileServerFor(settings_));
    TFileInfo list(broken, "x");
    TFileInfo* node = list.CreateNewFileInfo("a", "x", false);
    std::uint32_t written = 0;
    EXPECT_EQ(node->Write("abc", 3, written, 0).code(), ERROR_PATH_NOT_FOUND);
    // A failed write must leave no trace: neither the changed mark nor a size of 3 for bytes that
    // were not stored.
    EXPECT_FALSE(node->Modified());
    EXPECT_EQ(node->Size(), 0);
}

// The tree has no server of its own: a context made without one is
// refused at once, not at its first server call.
TEST_F(TreeTest, ContextWithoutServerIsRefused) {
    EXPECT_THROW(VfsContext(dir_.path(), settings_, nullptr), std::invalid_argument);
}

TEST_F(TreeTest, HandleLookupStaysInsideTheSubtree) {
    MutexLock lock(context_.TreeLock());
    List(&root_, {Record("docs", kDir), Record("other", kDir)});
    TFileInfo* docs = FileInfoTestPeer::GiveChild(root_.ThisFindFile("docs"));
    TFileInfo* other = FileInfoTestPeer::GiveChild(root_.ThisFindFile("other"));
    List(docs, {Record("a.txt", kFile)});
    TFileInfo* a = docs->Items(0);
    EXPECT_EQ(root_.FindFileByHandle(a->Handle()), a);
    EXPECT_EQ(docs->FindFileByHandle(a->Handle()), a);
    // Both folders share one context, so the handle exists, but the node is not below this folder.
    EXPECT_EQ(other->FindFileByHandle(a->Handle()), nullptr);
    EXPECT_EQ(root_.FindFileByHandle(0), nullptr);
    // Copied first, because Remove frees the node and a->Handle() could not be called afterwards.
    std::uint32_t handle = a->Handle();
    docs->Remove(a);
    EXPECT_EQ(root_.FindFileByHandle(handle), nullptr);
}

TEST(UploadRuleTest, WholeExtensionsOnly) {
    // What follows the last dot is compared as a whole and without regard to case: "tmp" is
    // excluded, while the shorter "tm" and the longer "tmpl" are not. An empty extension or a name
    // without a dot is not excluded.
    struct Case {
        const char* name;
        bool excluded;
    } cases[] = {
        // A ZIP file that can be written is one made here: it is sent.
        {"report.tmp", true}, {"setup.EXE", true}, {"a.7z", true},     {"a.Zip", false},
        {"movie.swf", true},  {"x.rar", true},     {"notes.t", false}, {"name.", false},
        {"notes.txt", false}, {"Makefile", false}, {"a.tm", false},    {"a.tmpl", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TFileInfo::IsUploadExcluded(c.name), c.excluded) << c.name;
    }
}

TEST_F(TreeTest, FindRecordCutsLongNames) {
    MutexLock lock(context_.TreeLock());
    TFileInfo* node = root_.CreateNewFileInfo(std::string(300, 'a'), root_.FullName(), false);
    // The name is cut when the node is made, not when the record is written. 259 units leave one
    // of the record's 260 for the terminator, so the encoding below succeeds.
    EXPECT_EQ(node->FileName().size(), 259u);
    wire::FindData data;
    FileInfoToFindData(*node, data);
    std::vector<char> record(wire::kFindRecordSize);
    EXPECT_TRUE(wire::EncodeFindRecord(data, record.data()));
    EXPECT_EQ(data.dwFileAttributes, wire::FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(data.ftCreationTime, 0u);
}

}  // namespace
}  // namespace zavu
