// Restoring versions into a student's folder: missing folders made again,
// taken names never overwritten, links never followed out, and which
// version a time picks.
#include "server/versions/restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "server/db/db_test_util.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Pairs a version store with a student's folder beside it under one temporary folder. Tests first
// keep a version through KeepGone, then shape the folder as the restore should find it.
class RestoreTest : public ::testing::Test {
  protected:
    // Keeps `content` as a version of `path`; the student's file is gone.
    Version KeepGone(const std::string& path, const std::string& content) {
        const fs::path file = student / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        // Keep takes the file as an open folder plus a name inside it, so the handle is for the
        // parent and not for the file.
        net::UniqueFd folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY));
        std::string id =
            store.Keep(owner, path, folder.get(), file.filename().string(), VersionOp::kDelete, {});
        // Only the file goes. Its parent folders stay, and a test that wants them missing must
        // remove them itself.
        fs::remove(file);
        // Keep returns just an id, so the full Version is looked up in the list. If it is not
        // there the test is marked failed and an empty Version goes back.
        for (const Version& v : store.List(owner))
            if (v.id == id) return v;
        ADD_FAILURE() << "not kept: " << path;
        return {};
    }

    // Declared first because student and store build their paths from it. It is also destroyed
    // last, after the store.
    TempDir tmp;
    const fs::path student = tmp.path() / "students" / "A1" / "bob";
    const Owner owner{"A1", "bob"};
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    VersionStore store{(tmp.path() / "versions").string(), clock};
};

TEST_F(RestoreTest, MakesMissingFoldersAgain) {
    Version v = KeepGone("work/week 3/essay.txt", "draft");
    fs::remove_all(student / "work");
    EXPECT_EQ(RestoreVersion(store, owner, v, student.string(), v.path), "work/week 3/essay.txt");
    EXPECT_EQ(ReadFile(student / "work/week 3/essay.txt"), "draft");
    // The version stays for another restore.
    EXPECT_EQ(store.List(owner).size(), 1u);
}

// The number goes before the last extension and starts at 2, so "archive.tar.gz" becomes
// "archive.tar (2).gz". A leading dot starts no extension, so ".bashrc" gets its number at the
// end.
TEST_F(RestoreTest, TakenNamesGetTheNextFreeNumber) {
    struct Case {
        std::string path;
        std::vector<std::string> taken;  // beside the path, present before
        std::string written;
    } cases[] = {
        {"a.txt", {"a.txt"}, "a (2).txt"},
        {"a.txt", {"a.txt", "a (2).txt"}, "a (3).txt"},
        {"d/notes", {"d/notes"}, "d/notes (2)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {".bashrc", {".bashrc"}, ".bashrc (2)"},
        {"Report.TXT", {"report.txt"}, "Report.TXT"},  // case counts on this file system
        {"f.txt", {"f.txt"}, "f (2).txt"},             // taken by a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Clears only the student's files. The store keeps the versions of earlier rows, so each
        // row restores the Version that KeepGone returned to it.
        fs::remove_all(student);
        Version v = KeepGone(c.path, "old");
        for (const auto& name : c.taken) {
            fs::create_directories((student / name).parent_path());
            // Here a folder takes the file's name. That works because KeepGone has already removed
            // the file, and the content check below leaves this name out.
            if (name == "f.txt")
                fs::create_directory(student / name);
            else
                std::ofstream(student / name) << "present";
        }
        EXPECT_EQ(RestoreVersion(store, owner, v, student.string(), c.path), c.written);
        EXPECT_EQ(ReadFile(student / c.written), "old");
        for (const auto& name : c.taken) {
            if (name != "f.txt") {
                EXPECT_EQ(ReadFile(student / name), "present") << name;
            }
        }
    }
}

TEST_F(RestoreTest, NeverLeavesTheStudentsFolder) {
    Version v = KeepGone("out/a.txt", "secret");
    fs::remove_all(student / "out");
    fs::create_directories(tmp.path() / "elsewhere");
    // The link stands exactly where the restore would look for the folder "out". Following it
    // would write a.txt into "elsewhere".
    fs::create_directory_symlink(tmp.path() / "elsewhere", student / "out");
    EXPECT_EQ(RestoreVersion(store, owner, v, student.string(), "out/a.txt"), std::nullopt);
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere/a.txt"));
    for (const char* bad : {"../x.txt", "", "/", "a/../../x"})
        EXPECT_EQ(RestoreVersion(store, owner, v, student.string(), bad), std::nullopt) << bad;
    // "../x.txt" counted from students/A1/bob would land here, one level above the student's
    // folder.
    EXPECT_FALSE(fs::exists(tmp.path() / "students/A1/x.txt"));
}

TEST_F(RestoreTest, AFolderGoesIntoANewFolderOfItsOwnAndNeverOutThroughALink) {
    // The times 100 and 200 lie on either side of the 150 used below.
    clock->unixTime = 100;
    KeepGone("w/a.txt", "a old");
    clock->unixTime = 200;
    KeepGone("w/a.txt", "a new");
    KeepGone("w/sub/b.txt", "b");
    KeepGone("wx/c.txt", "not in w");
    const auto versions = store.List(owner);
    std::vector<std::string> paths;
    // At 150 only the older a.txt exists. sub/b.txt was first kept at 200 and is left out instead
    // of being taken from a later time.
    for (const Version& v : PickFolderVersions(versions, "w", 150)) paths.push_back(v.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"w/a.txt"}));
    const auto picked = PickFolderVersions(versions, "w", std::nullopt);
    // One version per path: the newer a.txt and sub/b.txt. "wx/c.txt" begins with the same letter
    // but is not under "w".
    ASSERT_EQ(picked.size(), 2u);

    // "w" and "w (2)" are taken: the new folder is "w (3)", the others untouched.
    fs::create_directories(student / "w (2)");
    // The folder "w" is still there, since KeepGone deletes files and not folders.
    std::ofstream(student / "w" / "a.txt") << "today's";
    auto done = RestoreFolder(store, owner, picked, student.string(), "w");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->folder, "w (3)");
    EXPECT_TRUE(done->failed.empty());
    EXPECT_EQ(ReadFile(student / "w (3)/a.txt"), "a new");
    EXPECT_EQ(ReadFile(student / "w (3)/sub/b.txt"), "b");
    EXPECT_EQ(ReadFile(student / "w/a.txt"), "today's");
    EXPECT_TRUE(fs::is_empty(student / "w (2)"));

    // A parent that is a link out of the student's folder is not followed.
    std::vector<Version> deeper = picked;
    // Rewriting the paths puts the same versions below "out", so the folder to restore becomes
    // "out/w", whose parent is the link made next.
    for (Version& v : deeper) v.path = "out/" + v.path;
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", student / "out");
    EXPECT_EQ(RestoreFolder(store, owner, deeper, student.string(), "out/w"), std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST_F(RestoreTest, PickTakesTheNewestAtOrBeforeATime) {
    auto at = [](std::int64_t t, const char* path) {
        Version v;
        v.time = t;
        v.path = path;
        v.id = std::to_string(t) + path;
        return v;
    };
    // Two versions share the time 160 under different paths, so a pick that ignored the path could
    // return b. The list runs from oldest to newest.
    const std::vector<Version> versions = {at(100, "a"), at(160, "b"), at(160, "a"), at(220, "a")};
    struct Case {
        std::optional<std::int64_t> until;
        // The time of the expected version, empty when none is old enough. 219 falls back to 160,
        // 160 itself still counts, and 99 lies before the first.
        std::optional<std::int64_t> picked;
    } cases[] = {{std::nullopt, 220}, {300, 220}, {219, 160}, {160, 160}, {100, 100}, {99, {}}};
    for (const auto& c : cases) {
        auto v = PickVersion(versions, "a", c.until);
        // Wrapping the time in an optional lets "nothing picked" be compared like any other
        // result, with no dereference of an empty v.
        EXPECT_EQ(v ? std::optional<std::int64_t>(v->time) : std::nullopt, c.picked)
            << c.until.value_or(-1);
    }
    EXPECT_EQ(PickVersion(versions, "c", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zavu
