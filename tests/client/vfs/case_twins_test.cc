// Names that differ only in letter case are two entries, as on the server:
// on both drives and inside archives every listed entry stats, lists and
// reads as itself, and a change reaches the entry spelled as asked and no
// other. Only a read of a spelling that no entry has may find a twin.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "drive_fixture.h"
#include "zip_test_util.h"

namespace zavu {
namespace {

using test::DriveTest;
using test::TestServer;

struct Twin {
    const char* path;
    const char* content;
};

const Twin kTwins[] = {
    {"Notes.txt", "eleven byte"}, {"notes.txt", "twenty-six bytes of notes."},
    {"a.txt", "lower a"},         {"A.txt", "upper A, longer"},
    {"Docs/x.txt", "in Docs"},    {"docs/x.txt", "in docs, lower"},
};

class CaseTwinsTest : public DriveTest {
  protected:
    // Every twin in the server's `folder`, and all of them again in pack.zip there.
    static void PutTwins(const std::string& folder) {
        std::vector<test::ZipMember> members;
        for (const auto& twin : kTwins) {
            TestServer::WriteFile(folder + "/" + twin.path, twin.content);
            members.push_back({twin.path, twin.content});
        }
        ASSERT_TRUE(test::WriteZip(folder + "/pack.zip", members));
    }

    // The names a folder of the own drive shows, and those the server holds.
    std::set<std::string> Shown(const std::string& folder) {
        std::vector<DirEntry> entries;
        EXPECT_EQ(own_->List(folder, entries), 0) << folder;
        std::set<std::string> names;
        for (const auto& e : entries) names.insert(e.name);
        return names;
    }
    std::set<std::string> Held(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Local(folder)))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(CaseTwinsTest, EveryListedTwinStatsListsAndReadsAsItself) {
    PutTwins(student_);
    PutTwins(server_.publicPath());
    Start();
    for (Drive* drive : {own_.get(), res_.get()}) {
        for (const std::string under : {"", "/pack.zip"}) {
            for (const auto& twin : kTwins) {
                const std::string path = under + "/" + twin.path;
                SCOPED_TRACE("disk " + std::to_string(drive->RootIndex()) + " " + path);
                NodeAttr attr;
                ASSERT_EQ(drive->Stat(path, attr), 0);
                EXPECT_EQ(attr.size, static_cast<std::int64_t>(std::strlen(twin.content)));
                EXPECT_EQ(ReadAll(*drive, path), twin.content);
                const std::string folder = path.substr(0, path.rfind('/'));
                const std::string name = path.substr(path.rfind('/') + 1);
                std::vector<DirEntry> entries;
                ASSERT_EQ(drive->List(folder.empty() ? "/" : folder, entries), 0);
                EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                        [&](const DirEntry& e) { return e.name == name; }),
                          1);
            }
        }
    }
}

// Each step changes the own drive; afterwards every file the server holds
// is what the model says, and both folders show what the server holds.
TEST_F(CaseTwinsTest, AChangeReachesItsOwnTwinOnly) {
    PutTwins(student_);
    Start();
    std::map<std::string, std::optional<std::string>> held;
    for (const auto& twin : kTwins) held[twin.path] = twin.content;
    Drive& d = *own_;
    struct Step {
        const char* what;
        std::function<int()> change;
        int result;
        std::map<std::string, std::optional<std::string>> changed = {};
    } steps[] = {
        // A spelling that no entry has: a read finds a twin, a change nothing.
        {"read another spelling",
         [&] { return ReadAll(d, "/NOTES.TXT").value_or("").size() > 0 ? 0 : -EIO; }, 0},
        {"open another spelling for writing",
         [&] { return d.Open("/NOTES.TXT", OPEN_EXISTING, OpenAccess::kWrite).error; }, -ENOENT},
        {"truncate another spelling", [&] { return d.Truncate("/NOTES.TXT", 0); }, -ENOENT},
        {"unlink another spelling", [&] { return d.Unlink("/NOTES.TXT"); }, -ENOENT},
        {"rename another spelling", [&] { return d.Rename("/NOTES.TXT", "/z.txt", true); },
         -ENOENT},
        {"rmdir another spelling", [&] { return d.Rmdir("/DOCS"); }, -ENOENT},
        // Each twin changes itself.
        {"write notes.txt",
         [&] { return WriteAll(d, "/notes.txt", "new lower"); },
         0,
         {{"notes.txt", "new lower"}}},
        {"create NOTES.TXT beside both",
         [&] { return WriteAll(d, "/NOTES.TXT", "third"); },
         0,
         {{"NOTES.TXT", "third"}}},
        {"unlink Notes.txt",
         [&] { return d.Unlink("/Notes.txt"); },
         0,
         {{"Notes.txt", std::nullopt}}},
        {"rename notes.txt onto NOTES.TXT, not replacing",
         [&] { return d.Rename("/notes.txt", "/NOTES.TXT", false); }, -EEXIST},
        {"rename NOTES.TXT to the free Notes.txt",
         [&] { return d.Rename("/NOTES.TXT", "/Notes.txt", false); },
         0,
         {{"NOTES.TXT", std::nullopt}, {"Notes.txt", "third"}}},
        {"rename a.txt onto A.txt",
         [&] { return d.Rename("/a.txt", "/A.txt", true); },
         0,
         {{"a.txt", std::nullopt}, {"A.txt", "lower a"}}},
        {"truncate docs/x.txt",
         [&] { return d.Truncate("/docs/x.txt", 2); },
         0,
         {{"docs/x.txt", "in"}}},
        {"unlink Docs/x.txt",
         [&] { return d.Unlink("/Docs/x.txt"); },
         0,
         {{"Docs/x.txt", std::nullopt}}},
        {"rmdir Docs", [&] { return d.Rmdir("/Docs"); }, 0},
        {"mkdir DOCS beside docs", [&] { return d.Mkdir("/DOCS"); }, 0},
        {"create DOCS/x.txt",
         [&] { return WriteAll(d, "/DOCS/x.txt", "upper"); },
         0,
         {{"DOCS/x.txt", "upper"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.change(), step.result);
        for (const auto& [path, content] : step.changed) held[path] = content;
        for (const auto& [path, content] : held) {
            EXPECT_EQ(Get(path), content) << path;
            if (content) {
                EXPECT_EQ(ReadAll(d, "/" + path), content) << path;
            }
        }
        EXPECT_EQ(Shown("/"), Held(""));
        EXPECT_EQ(Shown("/docs"), Held("docs"));
    }
    EXPECT_FALSE(std::filesystem::exists(Local("Docs")));
    EXPECT_EQ(Shown("/DOCS"), Held("DOCS"));
}

// Inside an archive nothing changes, whatever the spelling; every twin
// still reads as itself afterwards.
TEST_F(CaseTwinsTest, ChangesInsideAnArchiveAreRefusedForEveryTwin) {
    PutTwins(student_);
    Start();
    for (const auto& twin : kTwins) {
        const std::string path = std::string("/pack.zip/") + twin.path;
        SCOPED_TRACE(path);
        EXPECT_EQ(own_->Open(path, OPEN_EXISTING, OpenAccess::kWrite).error, -EROFS);
        EXPECT_EQ(own_->Unlink(path), -EROFS);
        EXPECT_EQ(own_->Rename(path, "/out.txt", false), -EROFS);
        EXPECT_EQ(ReadAll(*own_, path), twin.content);
    }
    EXPECT_EQ(own_->Open("/pack.zip/NOTES.TXT", OPEN_ALWAYS, OpenAccess::kWrite).error, -EROFS);
    EXPECT_EQ(Count("MOVE") + Count("DELETE") + Count("PUT"), 0);
}

}  // namespace
}  // namespace zavu
