// The cache folder of a run: private modes, one run at a time, the journal
// of edits and the rescue of what a crashed run left.
#include "client/console/core/cache_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace zavu::testing {
namespace {

namespace fs = std::filesystem;

// Masks off the file type, so the result compares directly with values such as 0600. A failed stat
// is recorded as a test failure and yields 0.
mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class CacheFolderTest : public ::testing::Test {
  protected:
    fs::path cache() const { return tmp.path() / "cache/zavudisk/Cache"; }
    fs::path unsent() const { return tmp.path() / "data/zavudisk/unsent"; }
    // Clears both outputs first, so the checks after a second call see that call's results alone.
    std::unique_ptr<CacheFolder> Take() {
        rescued.clear();
        error.clear();
        return CacheFolder::Take(cache(), unsent(), rescued, error);
    }
    // A crashed run: cache files, a journal, and no end.
    void Crash(const std::string& journal, const std::map<int, std::string>& files) {
        // No CacheFolder is involved, so nothing holds the folder afterwards. The map's numbers
        // become the names of the cache files and match the numbers in the journal lines.
        fs::create_directories(cache());
        WriteFile(cache() / "modified.journal", journal);
        for (const auto& [handle, text] : files) {
            WriteFile(cache() / (std::to_string(handle) + ".cache"), text);
        }
    }

    TempDir tmp;
    std::vector<fs::path> rescued;
    std::string error;
};

TEST_F(CacheFolderTest, ThePrivateFolderIsHeldByOneRunAndEmptiedAtItsEnd) {
    fs::create_directories(cache());
    // Starts from the widest mode, to show that Take narrows a folder that already exists and not
    // just one it creates.
    fs::permissions(cache(), fs::perms::all);  // as an older version left it
    auto folder = Take();
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(Mode(cache()), 0700u);
    // folder is still alive here and holds the cache. The text checked next comes from this second
    // call, because the helper cleared error.
    EXPECT_FALSE(Take()) << "a second run must not share the cache";
    EXPECT_NE(error.find("in use"), std::string::npos) << error;

    folder->Note(1001, "\\a.txt", true);
    WriteFile(cache() / "1001.cache", "homework");
    WriteFile(cache() / "1002.cache", "a handout that was read");
    folder->Empty();
    // Counts the entries: both cache files must be gone, the edited one as well as the one only
    // read.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1)
        << "only the fresh journal stays";
    EXPECT_EQ(ReadFile(cache() / "modified.journal"), "");
    EXPECT_EQ(Mode(cache() / "modified.journal"), 0600u);
}

TEST_F(CacheFolderTest, TheEditsOfACrashedRunAreRescuedBeforeTheCacheIsEmptied) {
    // Called at once, so scratch and its run are gone before the crash is set up; the text of the
    // journal is all that remains.
    auto journal = [] {
        // Written by a real run's notes, so the format is the one it writes.
        TempDir scratch;
        std::vector<fs::path> none;
        std::string ignored;
        auto folder = CacheFolder::Take(scratch.path() / "c", scratch.path() / "u", none, ignored);
        folder->Note(1001, "\\作业\\essay.txt", true);
        folder->Note(1002, "\\sent.txt", true);
        folder->Note(1002, "", false);  // delivered
        folder->Note(1003, "\\line\nbreak.txt", true);
        // Crash gets no file for 1004, so this note has nothing to rescue and must not stop the
        // others.
        folder->Note(1004, "\\never written.txt", true);
        // Noted, cleared and noted again under one number: the content of 1005 has to come out
        // under the last name.
        folder->Note(1005, "\\old name.txt", true);
        folder->Note(1005, "", false);
        folder->Note(1005, "\\new name.txt", true);
        return ReadFile(scratch.path() / "c/modified.journal");
    }();
    // The appended line has no newline, like a write cut short. 1006 has a cache file and still
    // must not appear among the rescued.
    Crash(journal + "M 1006 5c", {{1001, "essay"},
                                  {1002, "already on the server"},
                                  {1003, "odd name"},
                                  {1005, "renamed"},
                                  {1006, "torn line"},
                                  {1007, "only read"}});
    // Occupies the name that 1001 wants, so that rescue has to pick "essay (1).txt".
    WriteFile(unsent() / "作业/essay.txt", "an older unsent copy");
    auto folder = Take();
    ASSERT_TRUE(folder) << error;

    // Sorted because the order of rescue is not part of what is tested.
    std::sort(rescued.begin(), rescued.end());
    const std::vector<fs::path> expected{unsent() / "line\nbreak.txt", unsent() / "new name.txt",
                                         unsent() / "作业/essay (1).txt"};
    EXPECT_EQ(rescued, expected);
    EXPECT_EQ(ReadFile(unsent() / "作业/essay (1).txt"), "essay");
    EXPECT_EQ(ReadFile(unsent() / "作业/essay.txt"), "an older unsent copy") << "never overwritten";
    EXPECT_EQ(ReadFile(unsent() / "new name.txt"), "renamed");
    for (const auto& path : rescued) EXPECT_EQ(Mode(path), 0600u) << path;
    EXPECT_EQ(Mode(unsent()), 0700u);
    EXPECT_EQ(Mode(unsent() / "作业"), 0700u);
    EXPECT_FALSE(fs::exists(cache() / "1007.cache")) << "plain copies do not stay";
    EXPECT_FALSE(fs::exists(cache() / "1001.cache"));
}

TEST_F(CacheFolderTest, EditsThatCannotBeRescuedKeepTheCacheAsItIs) {
    Crash("M 1001 5c612e747874\n", {{1001, "essay"}});
    fs::create_directories(unsent().parent_path());
    // A regular file in the folder's place makes the rescue fail whatever rights the test runs
    // with.
    WriteFile(unsent(), "a file where the unsent folder belongs");
    EXPECT_FALSE(Take());
    EXPECT_NE(error.find("cannot be saved"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(cache() / "1001.cache"), "essay");

    fs::remove(unsent());
    // The same cache is rescued once the obstacle is gone, so the refused attempt neither lost the
    // edit nor kept the folder held.
    ASSERT_TRUE(Take()) << error;
    EXPECT_EQ(ReadFile(unsent() / "a.txt"), "essay");
}

TEST_F(CacheFolderTest, AJournalNamingAPathOutsideTheUnsentFolderIsRefused) {
    Crash("M 1001 5c2e2e5c2e2e5c6f7574\n", {{1001, "x"}});  // "\..\..\out"
    EXPECT_FALSE(Take());
    // Two steps up from data/zavudisk/unsent is data, so the path would land at data/out; the next
    // check covers one level higher.
    EXPECT_FALSE(fs::exists(tmp.path() / "data/out"));
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

}  // namespace
}  // namespace zavu::testing
