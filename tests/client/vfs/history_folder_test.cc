// The own disk's read-only "历史版本" folder: VLIST lines read safely, the
// versions shown by minute and path against the real server, every change
// refused with EROFS, a real folder of that name winning, and no folder
// with a server that keeps no versions or does not offer them.
#include "client/vfs/history_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/vfs/file_server.h"
#include "common/text.h"
#include "drive_fixture.h"
#include "server/versions/version_store.h"

namespace zavu::test {
namespace {

// Tests the history folder first alone, on a scripted server whose version lines are set by hand,
// and then through a drive on a real test server. Version lines are parsed and grouped into
// folders by minute, with the files below under their paths. Tests walk from the top down, because
// the minute folders' names have to be taken from a listing. In the scripted part the folder reads
// the server by reference, so the script must be set before the folder is first asked. In the
// drive part versions come from overwriting and deleting files or are put straight into the store.
const std::string kFolder = "/" + std::string(HistoryFolder::kName);

// A version line is split at spaces, so a path travels as hex and a name such as "a b.txt" stays
// one field.
std::string Hex(const std::string& text) { return HexEncode(text); }

TEST(VersionLineTest, OnlyWellFormedLinesWithSafeNamesAreRead) {
    // A line has exactly five fields: id, size, time in seconds, kind and path in hex. The path
    // must be relative, with no empty, "." or ".." part and no backslash or bar, and a name of 256
    // bytes is too long. A line that breaks a rule gives no entry at all, not a repaired one.
    struct Case {
        std::string line;
        bool read;
        std::string path;
    } cases[] = {
        {"000000000001-1-put 12 1700000000 put " + Hex("作业/a b.txt"), true, "作业/a b.txt"},
        {"id-2 0 0 delete " + Hex("x"), true, "x"},
        {"id 1 2 put " + Hex("../etc/passwd"), false, ""},
        {"id 1 2 put " + Hex("a/./b"), false, ""},
        {"id 1 2 put " + Hex("a//b"), false, ""},
        {"id 1 2 put " + Hex("/a"), false, ""},
        {"id 1 2 put " + Hex("a\\b"), false, ""},
        {"id 1 2 put " + Hex("a|b"), false, ""},
        {"id 1 2 put " + Hex(std::string(256, 'n')), false, ""},
        {"id 1 2 put " + Hex("\xff\xfe"), false, ""},  // not UTF-8
        {"id 1 2 put 6", false, ""},                   // odd hex
        {"id 1 2 put zz", false, ""},
        {"id -1 2 put " + Hex("a"), false, ""},
        {"id 1 x put " + Hex("a"), false, ""},
        {"ID/.. 1 2 put " + Hex("a"), false, ""},  // an id that could not go back on a line
        {"id 1 2 put " + Hex("a") + " more", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        auto entry = ParseVersionLine(c.line);
        EXPECT_EQ(entry.has_value(), c.read) << c.line;
        if (entry && c.read) {
            EXPECT_EQ(entry->path, c.path) << c.line;
        }
    }
}

// A server that answers the listing from a script, or does not offer it.
class ListedServer : public FileServer {
  public:
    // The plain file calls fail, so whatever the folder shows or reads in these tests came through
    // the version calls.
    bool List(const std::string&, std::vector<char>&) override { return false; }
    bool Get(const std::string&, ByteStream&, std::int64_t) override { return false; }
    PutOutcome Put(const std::string&, ByteStream&) override { return PutOutcome::kFailed; }
    ChangeOutcome MkDir(const std::string&) override { return ChangeOutcome::kRefused; }
    ChangeOutcome Delete(const std::string&) override { return ChangeOutcome::kRefused; }
    ChangeOutcome Move(const std::string&, const std::string&) override {
        return ChangeOutcome::kRefused;
    }
    std::optional<std::vector<std::string>> VersionList() override { return lines; }
    // Pages of two lines when `pageSize`; a liar answers the first page
    // to every request.
    std::optional<std::vector<std::string>> VersionPage(const std::string& after) override {
        // No value means that pages are not offered, and the folder then has to take the whole
        // VersionList. An empty page is a different answer: it ends a paged listing.
        if (!pageSize || !lines) return std::nullopt;
        ++pagesAsked;
        std::vector<std::string> page;
        // Ids are compared as text, which gives the right order only while they have the same
        // length, as v0 to v4 do; "v10" would sort before "v2".
        for (const std::string& line : *lines)
            if ((liar || line.substr(0, line.find(' ')) > after) && page.size() < pageSize)
                page.push_back(line);
        return page;
    }
    bool VersionGet(const std::string& id, ByteStream& into) override {
        // The content names its version, so a read shows which id was asked for.
        const std::string content = "content of " + id;
        return into.Write(content.data(), content.size());
    }
    // No value stands for a server without versions, an empty vector for one that has kept nothing
    // yet.
    std::optional<std::vector<std::string>> lines;
    std::size_t pageSize = 0;
    bool liar = false;
    int pagesAsked = 0;
};

TEST(HistoryFolderTest, VersionsByMinuteWithUniqueNamesAndNoFolderWithoutVersions) {
    TempDir temp;
    ListedServer server;
    HistoryFolder folder(
        server, [] { return false; }, temp.path().string());
    std::vector<DirEntry> root;
    // Not offered, or nothing kept: no folder.
    for (auto lines : {std::optional<std::vector<std::string>>{},
                       std::optional<std::vector<std::string>>{std::vector<std::string>{}}}) {
        server.lines = lines;
        // A new folder for each case, since one that has been asked before may answer from the
        // listing it holds.
        HistoryFolder fresh(
            server, [] { return false; }, temp.path().string());
        EXPECT_FALSE(fresh.Owns(kFolder));
        fresh.AddToRoot(root);
        EXPECT_TRUE(root.empty());
    }

    // Two versions of a.txt in one minute, one a minute later, a nested
    // path, and a line the client cannot show.
    const std::int64_t minute = 1800000000 - 1800000000 % 60;
    // Seconds 1 and 30 fall into one minute and second 61 into the next, so v1 and v2 share a
    // folder while v3 gets another. v4 is dropped for its path without spoiling the rest.
    server.lines = std::vector<std::string>{
        "v1 3 " + std::to_string(minute + 1) + " put " + Hex("a.txt"),
        "v2 4 " + std::to_string(minute + 30) + " put " + Hex("a.txt"),
        "v3 5 " + std::to_string(minute + 61) + " delete " + Hex("作业/第一周/b.md"),
        "v4 5 " + std::to_string(minute + 61) + " delete " + Hex("../escape"),
    };
    HistoryFolder shown(
        server, [] { return false; }, temp.path().string());
    ASSERT_TRUE(shown.Owns(kFolder));
    // The name must match as a whole part at the top of the drive: a longer name or the same name
    // deeper down belongs to someone else.
    EXPECT_FALSE(shown.Owns(kFolder + "x"));
    EXPECT_FALSE(shown.Owns("/other" + kFolder));
    shown.AddToRoot(root);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_TRUE(root[0].attr.isDir);

    std::vector<DirEntry> minutes;
    ASSERT_EQ(shown.List(kFolder, minutes), 0);
    ASSERT_EQ(minutes.size(), 2u);
    std::vector<DirEntry> first;
    ASSERT_EQ(shown.List(kFolder + "/" + minutes[0].name, first), 0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "a.txt");
    // Both versions have the path a.txt, so the later one gets a number before the extension. Its
    // size of 4 is the one from the line of v2.
    EXPECT_EQ(first[1].name, "a (2).txt");
    EXPECT_EQ(first[1].attr.size, 4);
    NodeAttr attr;
    const std::string nested = kFolder + "/" + minutes[1].name + "/作业/第一周/b.md";
    ASSERT_EQ(shown.Stat(nested, attr), 0);
    // A regular file that everyone may read and nobody may write, also for a version kept by a
    // delete.
    EXPECT_EQ(attr.mode, 0100444u);

    // Reading fetches that version; every change is EROFS.
    OpenResult read =
        shown.Open(kFolder + "/" + minutes[0].name + "/a (2).txt", OpenAccess::kRead, false);
    ASSERT_EQ(read.error, 0);
    EXPECT_TRUE(HistoryFolder::IsHandle(read.handle));
    char buffer[64] = {};
    // The line gave 4 bytes, but the scripted content "content of v2" has 13: the read goes by
    // what was fetched, not by the listed size. The zeroed buffer supplies the NUL for the string
    // comparison.
    EXPECT_EQ(shown.ReadAt(read.handle, buffer, sizeof buffer, 0), 13);
    EXPECT_STREQ(buffer, "content of v2");
    EXPECT_EQ(shown.Release(read.handle), 0);
    // The first release gave the handle up, so a second one must report it as unknown.
    EXPECT_EQ(shown.Release(read.handle), -EBADF);
    EXPECT_EQ(shown.Open(nested, OpenAccess::kWrite, false).error, -EROFS);
    // With the last argument true, even opening for reading counts as a change and is refused.
    // With false, a name that is not there is simply not found.
    EXPECT_EQ(shown.Open(kFolder + "/new.txt", OpenAccess::kRead, true).error, -EROFS);
    EXPECT_EQ(shown.Open(kFolder + "/nothing", OpenAccess::kRead, false).error, -ENOENT);
    EXPECT_EQ(shown.Open(nested, OpenAccess::kFolder, false).error, -ENOTDIR);
}

TEST(HistoryFolderTest, PagesAreReadToTheEndAndAPageGoingBackEndsTheListing) {
    TempDir temp;
    ListedServer server;
    server.lines.emplace();
    // The times are 60 seconds apart, so each version gets a minute of its own and the number of
    // folders equals the number of lines read.
    for (int i = 0; i < 5; ++i)
        server.lines->push_back("v" + std::to_string(i) + " 1 " +
                                std::to_string(1800000000 + i * 60) + " put " + Hex("a.txt"));
    // Five lines in pages of two make pages of 2, 2 and 1, and a fourth, empty one ends the
    // listing: a short page does not. The liar's second page starts again at v0, so the folder
    // stops after two requests with the two versions it has.
    struct Case {
        const char* name;
        bool liar;
        std::size_t minutes;
        int pages;
    } cases[] = {{"every page", false, 5, 4}, {"a liar", true, 2, 2}};
    for (const auto& c : cases) {
        server.pageSize = 2;
        server.liar = c.liar;
        server.pagesAsked = 0;
        HistoryFolder folder(
            server, [] { return false; }, temp.path().string());
        std::vector<DirEntry> minutes;
        ASSERT_EQ(folder.List(kFolder, minutes), 0) << c.name;
        EXPECT_EQ(minutes.size(), c.minutes) << c.name;
        EXPECT_EQ(server.pagesAsked, c.pages) << c.name;
    }
}

// Against the real server, through the drive the mount uses.
class HistoryDriveTest : public DriveTest {
  protected:
    HistoryDriveTest() : DriveTest(StoreOptions(nullptr, /*pauseTimeTable=*/true)) {}
};

TEST_F(HistoryDriveTest, TheOwnDiskShowsKeptVersionsReadOnly) {
    Start();
    ASSERT_EQ(WriteAll(*own_, "/report.txt", "v1"), 0);
    std::vector<DirEntry> root;
    ASSERT_EQ(own_->List("/", root), 0);
    for (const DirEntry& e : root) EXPECT_NE(e.name, HistoryFolder::kName);  // nothing kept yet
    // Overwriting keeps the old content "v1" and the unlink below keeps "v2!". The first write had
    // nothing to replace and so kept nothing.
    ASSERT_EQ(WriteAll(*own_, "/report.txt", "v2!"), 0);
    ASSERT_EQ(own_->Unlink("/report.txt"), 0);

    // The listing is kept a few seconds: a fresh drive sees both versions.
    own_ = std::make_unique<Drive>(*fs_, 0);
    ASSERT_EQ(own_->List("/", root), 0);
    // The only file has been deleted, so the history folder stands alone in the root.
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].name, HistoryFolder::kName);
    std::vector<DirEntry> minutes, files;
    ASSERT_EQ(own_->List(kFolder, minutes), 0);
    // The two versions may fall on either side of a minute's change, so the files are gathered
    // from however many folders there are.
    for (const DirEntry& minute : minutes) {
        std::vector<DirEntry> inside;
        ASSERT_EQ(own_->List(kFolder + "/" + minute.name, inside), 0);
        for (DirEntry& e : inside) {
            // The bare name becomes the full path, so that the later calls can use it as it is.
            e.name = kFolder + "/" + minute.name + "/" + e.name;
            files.push_back(e);
        }
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadAll(*own_, files[0].name), "v1");
    EXPECT_EQ(ReadAll(*own_, files[1].name), "v2!");
    NodeAttr attr;
    ASSERT_EQ(own_->Stat(files[0].name, attr), 0);
    EXPECT_EQ(attr.size, 2);

    const std::string& file = files[0].name;
    EXPECT_EQ(own_->Open(file, OPEN_EXISTING, OpenAccess::kWrite).error, -EROFS);
    EXPECT_EQ(own_->Open(kFolder + "/new.txt", CREATE_NEW, OpenAccess::kWrite).error, -EROFS);
    EXPECT_EQ(own_->Truncate(file, 0), -EROFS);
    EXPECT_EQ(own_->Unlink(file), -EROFS);
    EXPECT_EQ(own_->Mkdir(kFolder + "/new"), -EROFS);
    EXPECT_EQ(own_->Rmdir(kFolder + "/" + minutes[0].name), -EROFS);
    EXPECT_EQ(own_->Rename(file, "/back.txt", true), -EROFS);
    // /x.txt does not exist, and the answer is still EROFS: a target inside the folder is refused
    // whatever the source is.
    EXPECT_EQ(own_->Rename("/x.txt", kFolder + "/x.txt", true), -EROFS);
    EXPECT_EQ(own_->SetAttr(file, 0644, std::nullopt), -EROFS);
    // The server's files are untouched and nothing named so went to it.
    EXPECT_FALSE(std::filesystem::exists(Local(std::string(HistoryFolder::kName))));
    EXPECT_EQ(ReadAll(*own_, files[0].name), "v1");
}

TEST_F(HistoryDriveTest, ARealFolderOfThatNameWins) {
    // Both files are there before the start, so the real folder exists before the first version is
    // kept.
    Put("report.txt", "v1");
    Put(std::string(HistoryFolder::kName) + "/mine.txt", "my own");
    Start();
    ASSERT_EQ(WriteAll(*own_, "/report.txt", "v2"), 0);  // keeps v1 on the server
    std::vector<DirEntry> root, inside;
    ASSERT_EQ(own_->List("/", root), 0);
    int named = 0;
    // Adds 1 for a match. Two would mean that the history folder was listed beside the real one.
    for (const DirEntry& e : root) named += e.name == HistoryFolder::kName;
    EXPECT_EQ(named, 1);
    ASSERT_EQ(own_->List(kFolder, inside), 0);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].name, "mine.txt");
    EXPECT_EQ(ReadAll(*own_, kFolder + "/mine.txt"), "my own");
    // The real folder takes writes as usual, where the history folder would have answered EROFS.
    EXPECT_EQ(WriteAll(*own_, kFolder + "/more.txt", "more"), 0);
    EXPECT_EQ(Get(std::string(HistoryFolder::kName) + "/more.txt"), "more");
}

// More versions than one VLIST reply may hold (the client's 1 MiB cap)
// all show, page by page.
TEST_F(HistoryDriveTest, MoreVersionsThanOneReplyHoldsAllShow) {
    // Filled directly and before Start, which spares the test 6000 writes and deletes through the
    // drive.
    VersionStore store(server_.dir() + "/versions", {});
    const std::string folder = Local("");
    const KeepLimits limits{14, 1LL << 40, false};
    const std::string longName(60, 'n');  // 120 hex digits a line more
    // The shortest path here is 137 bytes, or 274 hex digits. 6000 such lines come to over 1.6
    // million bytes, well past 1 MiB.
    constexpr int kCount = 6000;
    std::filesystem::create_directories(folder);
    net::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY));
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "作业-" + std::to_string(i) + "-" + longName + "-" + longName;
        // The store takes the content from this file through the open folder, so it must exist for
        // Keep and may be removed only afterwards.
        TestServer::WriteFile(folder + "/" + name, "v");
        ASSERT_NE(
            store.Keep({"A1", "s1"}, "作业/" + name, dir.get(), name, VersionOp::kDelete, limits),
            "");
        std::filesystem::remove(folder + "/" + name);
    }
    Start();
    std::vector<DirEntry> minutes;
    ASSERT_EQ(own_->List(kFolder, minutes), 0);
    // Summed over the minutes, because keeping 6000 versions may run past the end of one.
    std::size_t shown = 0;
    for (const DirEntry& minute : minutes) {
        std::vector<DirEntry> inside;
        ASSERT_EQ(own_->List(kFolder + "/" + minute.name + "/作业", inside), 0);
        shown += inside.size();
    }
    EXPECT_EQ(shown, static_cast<std::size_t>(kCount));
}

}  // namespace
}  // namespace zavu::test
