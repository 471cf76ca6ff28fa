// The versions folder on real files with a test clock: links and copies,
// what the listing says, and which versions the budget and the days remove.
#include "server/versions/version_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>

#include "server/db/db_test_util.h"
#include "server/versions/safety_net.h"
#include "server/versions/size_text.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::ReadFile;
using testing::TempDir;

// The student's files and the versions folder lie in one temporary directory, so hard links
// between them work; a test that wants copies hands the store a link function that fails. Versions
// kept without advancing the clock share one second.
class VersionStoreTest : public ::testing::Test {
  protected:
    // Writes `content` at `path` of bob's folder and keeps it as a version.
    std::string Keep(VersionStore& store, const std::string& path, const std::string& content,
                     const KeepLimits& limits = {}, VersionOp op = VersionOp::kPut) {
        const fs::path file = student / path;
        fs::create_directories(file.parent_path());
        // A new file, as an upload renames one over the old: a kept link
        // keeps the old content.
        fs::remove(file);
        // The stream is a temporary that closes at the end of this statement, so the whole content
        // is in the file before Keep links or copies it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        net::UniqueFd folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY));
        return store.Keep(owner, path, folder.get(), file.filename().string(), op, limits);
    }
    // path:content of every version left, oldest first.
    std::vector<std::string> Left(const VersionStore& store) {
        std::vector<std::string> left;
        for (const Version& v : store.List(owner)) {
            auto fd = store.OpenContent(owner, v);
            std::string content(static_cast<std::size_t>(v.size), '\0');
            EXPECT_EQ(::pread(fd.get(), content.data(), content.size(), 0), v.size);
            left.push_back(v.path + ":" + content);
        }
        return left;
    }

    TempDir tmp;
    const fs::path student = tmp.path() / "students" / "A1" / "bob";
    const std::string root = (tmp.path() / "versions").string();
    const Owner owner{"A1", "bob"};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

// Runs the same steps with a hard link and with a copy. After either, the kept three bytes "old"
// must stay readable once the student's file is replaced; the inode number tells the two ways
// apart.
TEST_F(VersionStoreTest, KeepsALinkOrACopyThatOutlivesTheReplacedFile) {
    struct Case {
        const char* name;
        bool linkFails;
    } cases[] = {{"same file system", false}, {"another file system", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases keep the same path for the same owner, so the version left by the first would
        // make the second listing hold two.
        fs::remove_all(tmp.path());
        VersionStore::LinkFn link;
        if (c.linkFails)
            link = [](int, const char*, int, const char*) {
                // EXDEV is what link reports when the two names lie on different file systems; the
                // store answers it by copying.
                errno = EXDEV;
                return -1;
            };
        VersionStore store(root, clock, link);
        ASSERT_NE(Keep(store, "sub/a.txt", "old", {}, VersionOp::kMove), "");
        struct stat kept {
        }, original{};
        ASSERT_EQ(::stat((student / "sub/a.txt").c_str(), &original), 0);
        // The student's file is replaced as an upload replaces it.
        std::ofstream(tmp.File("new"), std::ios::binary) << "new content";
        fs::rename(tmp.File("new"), student / "sub/a.txt");

        auto versions = store.List(owner);
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0].path, "sub/a.txt");
        EXPECT_EQ(versions[0].op, "move");
        EXPECT_EQ(versions[0].size, 3);
        EXPECT_EQ(versions[0].time, clock->UnixTime());
        auto fd = store.OpenContent(owner, versions[0]);
        ASSERT_EQ(::fstat(fd.get(), &kept), 0);
        EXPECT_EQ(kept.st_ino == original.st_ino, !c.linkFails);
        EXPECT_EQ(Left(store), (std::vector<std::string>{"sub/a.txt:old"}));
        EXPECT_EQ(ReadFile(student / "sub/a.txt"), "new content");
    }
}

TEST_F(VersionStoreTest, KeepsNothingButNonEmptyRegularFilesOfValidOwners) {
    VersionStore store(root, clock);
    fs::create_directories(student / "folder");
    net::UniqueFd folder(::open(student.c_str(), O_PATH | O_DIRECTORY));
    EXPECT_EQ(store.Keep(owner, "folder", folder.get(), "folder", VersionOp::kDelete, {}), "");
    EXPECT_EQ(store.Keep(owner, "gone", folder.get(), "gone", VersionOp::kDelete, {}), "");
    // The target is a regular file with content, so following the link would yield a version; the
    // empty id shows that the link itself is what gets judged.
    fs::create_symlink("/etc/passwd", student / "link");
    EXPECT_EQ(store.Keep(owner, "link", folder.get(), "link", VersionOp::kDelete, {}), "");
    std::ofstream(student / "empty.txt").flush();
    EXPECT_EQ(store.Keep(owner, "empty.txt", folder.get(), "empty.txt", VersionOp::kPut, {}), "");
    std::ofstream(student / "a.txt") << "a";
    // By now a.txt is a file the store could keep, so these refusals come from the owner alone:
    // ".." would climb out of the versions folder, "x/y" would add a level and an empty name would
    // stand for the group's own folder.
    for (const Owner& bad : {Owner{"..", "bob"}, Owner{"A1", "x/y"}, Owner{"A1", ""}})
        EXPECT_EQ(store.Keep(bad, "a.txt", folder.get(), "a.txt", VersionOp::kPut, {}), "")
            << bad.group << "/" << bad.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "x"));
    EXPECT_TRUE(store.List(owner).empty());
}

TEST_F(VersionStoreTest, BudgetRemovesTheOldestFirstTheNewestOfAFileToo) {
    VersionStore store(root, clock);
    // Fourteen days, 10 bytes and no thinning out, so only the byte budget removes anything here.
    // The total goes 4, 8, 12, and dropping the oldest 4 brings it back to 8.
    const KeepLimits limits{14, 10, false};
    auto step = [&] { clock->Advance(std::chrono::seconds(1)); };
    Keep(store, "a.txt", "a1a1", limits);
    step();
    Keep(store, "b.txt", "b1b1", limits);
    step();
    Keep(store, "a.txt", "a2a2", limits);  // 12 bytes: the older "a" goes
    EXPECT_EQ(Left(store), (std::vector<std::string>{"b.txt:b1b1", "a.txt:a2a2"}));
    step();
    Keep(store, "b.txt", "b2b2", limits);
    EXPECT_EQ(Left(store), (std::vector<std::string>{"a.txt:a2a2", "b.txt:b2b2"}));
    // Versions of one second keep their order; the only "a" goes for them.
    Keep(store, "c.txt", "c1", limits);
    // With "c1" the total is 10, with "c2" 12: the oldest, "a2a2", goes and leaves 8. "b2b2" and
    // both "c" versions share a second, so their order cannot come from the time alone.
    Keep(store, "c.txt", "c2", limits);
    EXPECT_EQ(Left(store), (std::vector<std::string>{"b.txt:b2b2", "c.txt:c1", "c.txt:c2"}));
    // A file larger than the whole budget is not kept and pushes nothing out.
    EXPECT_EQ(Keep(store, "d.txt", "dddddddddddd", limits), "");
    EXPECT_EQ(Left(store), (std::vector<std::string>{"b.txt:b2b2", "c.txt:c1", "c.txt:c2"}));
    // A new store (a restarted server) reads the same from the folder.
    VersionStore again(root, clock);
    EXPECT_EQ(Left(again), Left(store));
}

TEST_F(VersionStoreTest, DaysRemoveEveryOlderVersion) {
    VersionStore store(root, clock);
    const KeepLimits limits{14, 1 << 20};
    Keep(store, "a.txt", "a1", limits);
    Keep(store, "b.txt", "b1", limits);
    clock->Advance(std::chrono::hours(24 * 10));
    Keep(store, "a.txt", "a2", limits);
    clock->Advance(std::chrono::hours(24 * 5));  // the first two are 15 days old
    Keep(store, "c.txt", "c1", limits);
    EXPECT_EQ(Left(store), (std::vector<std::string>{"a.txt:a2", "c.txt:c1"}));
    // Pruning without a new version also expires.
    clock->Advance(std::chrono::hours(24 * 9) + std::chrono::seconds(1));  // "a" turns 14 days
    // "a2" is now 5 + 9 days and one second old, just past the 14 days, while "c1" is 9 days and
    // one second old and stays.
    store.Prune(owner, limits);
    EXPECT_EQ(Left(store), (std::vector<std::string>{"c.txt:c1"}));
    // Every student's, also of those who keep nothing new.
    const Owner ann{"A2", "ann"};
    fs::create_directories(student.parent_path().parent_path() / "A2/ann");
    std::ofstream(student.parent_path().parent_path() / "A2/ann/x") << "x";
    net::UniqueFd folder(::open((student.parent_path().parent_path() / "A2/ann").c_str(), O_PATH));
    ASSERT_NE(store.Keep(ann, "x", folder.get(), "x", VersionOp::kDelete, limits), "");
    clock->Advance(std::chrono::hours(24 * 15));
    store.PruneAll([&](const Owner&) { return limits; });
    EXPECT_TRUE(store.List(owner).empty());
    EXPECT_TRUE(store.List(ann).empty());
}

// ThinOut takes times, oldest first, and answers for each whether to drop it. The slot width
// follows the age: minutes under an hour, hours under a day, days beyond. The first version in a
// slot stays, and so does the newest of all, even when its slot is taken.
TEST(ThinOutTest, OldestOfEachMinuteThenHourThenDayAndTheNewest) {
    const std::int64_t now = 1704196800;  // 12:00:00 UTC, a whole day, hour and minute
    constexpr std::int64_t kH = 3600, kD = 86400;
    // Slots follow the calendar, not the distance between versions. In "days" the first two fall
    // on 12:00:01 and on 11:59:59 of the next day, less than 24 hours apart, and both stay. In
    // "one hour" the first three fall on 10:00:10, 10:50:00 and 10:59:59, one slot, so the last
    // two of them go.
    struct Case {
        const char* name;
        std::vector<std::int64_t> ages;  // oldest first
        std::vector<bool> drop;
    } cases[] = {
        {"none", {}, {}},
        {"one", {5000 * kD}, {false}},
        {"the newest", {30, 10}, {false, false}},
        {"one minute", {50, 30, 1, 0}, {false, true, true, false}},  // 11:59:xx, then 12:00
        {"minutes apart", {130, 70, 10}, {false, false, false}},
        {"one hour", {2 * kH - 10, kH + 600, kH + 1, 0}, {false, true, true, false}},
        {"hour and minute slots", {kH + 1, kH - 1, 0}, {false, false, false}},
        {"one day", {2 * kD + 2 * kH, 2 * kD + kH, 0}, {false, true, false}},
        {"days", {3 * kD - 1, 2 * kD + 1, 0}, {false, false, false}},  // 12:00:01, 11:59:59
        {"future", {-120, -121, -122}, {false, true, false}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> times;
        // A negative age gives a time after now: the "future" case lies at 12:02:00, 12:02:01 and
        // 12:02:02, one minute slot, of which the first stays, and the last stays as the newest.
        for (std::int64_t age : c.ages) times.push_back(now - age);
        EXPECT_EQ(ThinOut(times, now), c.drop) << c.name;
    }
}

TEST_F(VersionStoreTest, ASaveEveryFewSecondsKeepsABoundedNumber) {
    VersionStore store(root, clock);
    const KeepLimits limits{14, 1 << 30};
    // A day and two hours of saves every 10 s, and a file saved once.
    Keep(store, "once.txt", "o", limits);
    for (int i = 0; i < 26 * 360; ++i) {
        if (i > 0) clock->Advance(std::chrono::seconds(10));
        Keep(store, "db.sqlite", std::to_string(i), limits);
    }
    std::map<std::string, int> slots;  // "m", "h", "d": versions by age
    for (const Version& v : store.List(owner)) {
        // once.txt shares its second with save 0. Both remain, in the same day slot, because each
        // file is thinned out by itself.
        if (v.path != "db.sqlite") continue;
        const std::int64_t age = clock->UnixTime() - v.time;
        ++slots[age < 3600 ? "m" : age < 86400 ? "h" : "d"];
    }
    // The last save comes 93590 s after the first. Of 9360 saves 85 remain: 60 minute slots and
    // the newest, 23 hour slots for the rest of the day, and one day slot for the first two hours.
    EXPECT_EQ(slots["m"], 61);  // the newest too
    EXPECT_EQ(slots["h"], 23);
    EXPECT_EQ(slots["d"], 1);
    EXPECT_EQ(store.List(owner).front().path, "once.txt");
    // Off: every save stays.
    const KeepLimits all{14, 1 << 30, false};
    for (int i = 0; i < 5; ++i) Keep(store, "x.txt", std::to_string(i), all);
    const auto versions = store.List(owner);
    EXPECT_EQ(std::count_if(versions.begin(), versions.end(),
                            [](const Version& v) { return v.path == "x.txt"; }),
              5);
}

TEST_F(VersionStoreTest, TheReserveTakesTheOldestForACopyOrKeepsNothing) {
    // On another file system each version is a copy of its own, and the
    // versions folder's use stands for the disk.
    VersionStore store(root, clock, [](int, const char*, int, const char*) {
        errno = EXDEV;
        return -1;
    });
    KeepLimits limits{14, 1 << 20, false};
    // Spare room is 10 bytes minus what the folder holds. The .path files stay out of the sum, so
    // two versions of 4 bytes leave exactly 10 - 8 = 2.
    limits.spare = [](int folder) {
        return 10 - FolderUsage(folder, [](const char* name) {
                   return std::string_view(name).ends_with(".path");
               });
    };
    const std::string b = std::string(4, 'b'), c = std::string(4, 'c');
    Keep(store, "a.txt", "aaaa", limits);
    Keep(store, "b.txt", b, limits);
    // 4 more bytes with 2 to spare: the oldest goes for them.
    ASSERT_NE(Keep(store, "c.txt", c, limits), "");
    EXPECT_EQ(Left(store), (std::vector<std::string>{"b.txt:" + b, "c.txt:" + c}));
    // More than every version could free: nothing kept, nothing lost.
    EXPECT_EQ(Keep(store, "d.txt", std::string(20, 'd'), limits), "");
    EXPECT_EQ(Left(store), (std::vector<std::string>{"b.txt:" + b, "c.txt:" + c}));
}

TEST_F(VersionStoreTest, TheIndexFollowsChangesMadeBehindIt) {
    VersionStore store(root, clock);
    const KeepLimits limits{14, 1 << 20, false};
    Keep(store, "a.txt", "1", limits);
    const std::string second = Keep(store, "b.txt", "2", limits);
    // This first listing matters: it makes the store look at the folder once, so that the later
    // answers show whether it notices changes made since.
    ASSERT_EQ(Left(store).size(), 2u);
    // Another process keeps one and a hand removes one.
    VersionStore other(root, clock);
    Keep(other, "c.txt", "3", limits);
    fs::remove(fs::path(root) / "A1/bob" / second);
    EXPECT_EQ(Left(store), (std::vector<std::string>{"a.txt:1", "c.txt:3"}));
    EXPECT_FALSE(store.Find(owner, second));
    // The whole folder gone and made again.
    fs::remove_all(root);
    EXPECT_TRUE(store.List(owner).empty());
    Keep(other, "d.txt", "4", limits);
    EXPECT_EQ(Left(store), (std::vector<std::string>{"d.txt:4"}));
}

TEST_F(VersionStoreTest, PagesFollowTheIdsWithinTheirLimits) {
    VersionStore store(root, clock);
    const KeepLimits limits{14, 1 << 20, false};
    std::vector<std::string> ids;
    // All seven are kept in one second, so the order of the pages comes from the rest of the id.
    for (int i = 0; i < 7; ++i) ids.push_back(Keep(store, "f" + std::to_string(i), "x", limits));
    auto idsOf = [](const std::vector<Version>& page) {
        std::vector<std::string> out;
        for (const auto& v : page) out.push_back(v.id);
        return out;
    };
    EXPECT_EQ(idsOf(store.Page(owner, "", 3, SIZE_MAX)),
              (std::vector<std::string>{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(idsOf(store.Page(owner, ids[2], 3, SIZE_MAX)),
              (std::vector<std::string>{ids[3], ids[4], ids[5]}));
    EXPECT_EQ(idsOf(store.Page(owner, ids[5], 3, SIZE_MAX)), (std::vector<std::string>{ids[6]}));
    EXPECT_TRUE(store.Page(owner, ids[6], 3, SIZE_MAX).empty());
    // A removed id still marks its place; the byte limit ends a page early.
    store.Drop(owner, ids[3]);
    EXPECT_EQ(idsOf(store.Page(owner, ids[3], 2, SIZE_MAX)),
              (std::vector<std::string>{ids[4], ids[5]}));
    // With room for 100 versions only the byte limit can end this page, and at one byte it still
    // holds one version, so a reader moving on by the last id advances.
    EXPECT_EQ(store.Page(owner, "", 100, 1).size(), 1u);
    // A tilde sorts after digits and letters in ASCII, so as a starting id it lies behind all the
    // versions and the page is empty.
    EXPECT_TRUE(store.Page(owner, "~", 100, SIZE_MAX).empty());
    EXPECT_TRUE(store.Page({"A1", "ann"}, "", 100, SIZE_MAX).empty());
}

TEST_F(VersionStoreTest, DropRemovesOneVersionAndTheListingSkipsStrayFiles) {
    VersionStore store(root, clock);
    const KeepLimits limits{14, 1 << 20, false};
    std::string first = Keep(store, "a.txt", "1", limits);
    Keep(store, "a.txt", "2", limits);
    store.Drop(owner, first);
    // A crash between the content and its path, and foreign files.
    std::ofstream(fs::path(root) / "A1/bob/000000000001-00000000000000000001-put") << "x";
    // The name above has the form of an id but lacks its .path file, while this one is no id at
    // all. The listing skips both.
    std::ofstream(fs::path(root) / "A1/bob/notes") << "x";
    EXPECT_EQ(Left(store), (std::vector<std::string>{"a.txt:2"}));
}

TEST(FreeSpaceTest, ReadsTheFileSystemOfAFolderHeldForResolving) {
    TempDir tmp;
    net::UniqueFd folder(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY));
    auto space = StatvfsFreeSpace(folder.get());
    ASSERT_TRUE(space);
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->free, space->total);
}

TEST(SizeTextTest, BinaryUnits) {
    // A refusal is an empty optional, which keeps it apart from "0", a valid size. 99999999999G is
    // refused for its range: it is about 1.07e20 bytes, while std::int64_t ends near 9.2e18.
    struct Case {
        const char* text;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"500M", 500LL << 20},
        {"2G", 2LL << 30},
        {"2g", 2LL << 30},
        {"1GiB", 1LL << 30},
        {"10k", 10240},
        {"300", 300},
        {"300B", 300},
        {"1T", 1LL << 40},
        {"0", 0},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"-1G", std::nullopt},
        {"5X", std::nullopt},
        {"1.5G", std::nullopt},
        {"2 G", std::nullopt},
        {"99999999999G", std::nullopt},
        {"1Gx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.bytes) << c.text;
    EXPECT_EQ(SizeText(300), "300 B");
    EXPECT_EQ(SizeText(1536LL << 10), "1.5 MiB");
}

TEST(VersionsFolderTest, BesideTheRootAndNeverInsideAReachableFolder) {
    TempDir tmp;
    const std::string base = tmp.path().string();
    const std::string root = base + "/students", pub = base + "/public";
    // An empty setting gives "versions" beside the root, and a relative one is resolved from the
    // root's parent. Paths are compared by component after ".." is worked out:
    // "students/../students/x" lies inside the root, whereas "students2" merely begins with the
    // same letters and is accepted.
    struct Case {
        std::string configured;
        std::optional<std::string> folder;
    } cases[] = {
        {"", base + "/versions"},
        {"old", base + "/old"},
        {"/var/keep", "/var/keep"},
        {base + "/students", std::nullopt},
        {"students/../students/x", std::nullopt},
        {base + "/public/v", std::nullopt},
        {base + "/students2", base + "/students2"},
        {base, std::nullopt},  // around the root
        {"/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionsFolder(c.configured, root, {pub}), c.folder) << c.configured;
    EXPECT_EQ(VersionsFolder("", "", {pub}), std::nullopt);
    // A root reached through a link is compared by where it leads.
    fs::create_directories(root);
    fs::create_directory_symlink(root, base + "/link");
    // The text of root + "/v" does not begin with base + "/link", so comparing the strings would
    // miss that the link leads to the folder around it.
    EXPECT_EQ(VersionsFolder(root + "/v", base + "/link", {}), std::nullopt);
}

}  // namespace
}  // namespace zavu
