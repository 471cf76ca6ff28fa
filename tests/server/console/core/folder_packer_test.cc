/*
 * Runs PackFolder on small folder trees in a temporary directory and reads the archives back with
 * a separate reader. The tests cover member order and names, the choice between stored and
 * compressed blocks, progress reports, and what is left on disk after a failure or a stop.
 * Failures and stops are brought about from inside the progress callback where timing matters.
 * Listing the parent folder afterwards shows that no temporary file stays beside the folder and
 * its archive.
 */
#include "server/console/core/folder_packer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <stop_token>

#include "server/console/core/file_zip_source.h"
#include "server/console/core/zip_reader.h"
#include "tests/support/temp_dir.h"

namespace zavu {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class FolderPackerTest : public ::testing::Test {
  protected:
    // Keeps the archive's own order, so comparing the result checks the order of members too.
    std::vector<std::string> Names(const testing::ReadArchive& archive) {
        std::vector<std::string> names;
        for (const auto& m : archive.members) names.push_back(m.name);
        return names;
    }
    // Everything in the folder that holds the packed folder and its archive.
    std::vector<std::string> ParentListing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            names.push_back(e.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay ahead of folder_ and archive_, whose initialisers use it.
    TempDir dir_;
    fs::path folder_ = dir_.path() / "Week3";
    fs::path archive_ = dir_.path() / "Week3.zip";
};

TEST_F(FolderPackerTest, OwnFilesBeforeSubfoldersWithSlashNames) {
    WriteFile(folder_ / "file.txt", std::string(10000, 'a'));
    WriteFile(folder_ / "b.bin", "bbb");
    WriteFile(folder_ / ".hidden", "h");
    WriteFile(folder_ / "sub" / "file2.txt", "two");
    WriteFile(folder_ / "sub" / "deeper" / "file3.txt", "three");
    WriteFile(folder_ / "sub" / "z.txt", "z");
    WriteFile(folder_ / "sub2" / "x", "");
    // Folders without files leave no member, so neither of these appears in the list below.
    fs::create_directories(folder_ / "empty" / "inner");

    PackResult result = PackFolder(folder_);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.archive, archive_);
    EXPECT_EQ(result.files, 7u);

    auto read = testing::ReadWithPython(archive_, folder_);
    ASSERT_TRUE(read.valid);
    // Within a folder the files come sorted by name, then its subfolders in turn. That is why
    // sub/z.txt stands before sub/deeper/file3.txt.
    EXPECT_EQ(Names(read),
              (std::vector<std::string>{".hidden", "b.bin", "file.txt", "sub/file2.txt",
                                        "sub/z.txt", "sub/deeper/file3.txt", "sub2/x"}));
    for (const auto& m : read.members) {
        EXPECT_EQ(m.method, 8) << m.name;  // deflate
        EXPECT_TRUE(m.sameAsDisk) << m.name;
    }
    EXPECT_EQ(ParentListing(), (std::vector<std::string>{"Week3", "Week3.zip"}));
}

// A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The byte is taken
// from bits 23 to 30, because the low bits of such a generator repeat after a short period.
std::string Noise(size_t size, unsigned state) {
    std::string noise(size, '\0');
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return noise;
}

// Every member is deflate; random content goes in as stored deflate blocks
// (5 bytes per 65535), the rest through zlib.
TEST_F(FolderPackerTest, EveryMemberDeflatedMediaAsStoredBlocks) {
    // The names start with a, b, c and so on, so that the packer's sorted order matches the table
    // and members[i] can be compared with cases[i].
    struct Case {
        const char* name;
        std::string content;
        bool storedBlocks;
    } cases[] = {
        {"a 200 KiB.jpg", Noise(200 << 10, 1), true},
        {"b 65535.bin", Noise(65535, 2), true},
        {"c 65536.bin", Noise(65536, 3), true},
        {"d 131070.bin", Noise(131070, 4), true},
        {"e 131071.bin", Noise(131071, 5), true},
        {"f notes.txt", std::string(200000, 'n'), false},
        {"g tiny.bin", Noise(100, 6), false},  // too small to judge
        {"h empty", "", false},
    };
    uint64_t mediaBytes = 0;
    for (const Case& c : cases) {
        WriteFile(folder_ / c.name, c.content);
        if (c.storedBlocks) mediaBytes += c.content.size();
    }
    PackResult result = PackFolder(folder_);
    ASSERT_TRUE(result.ok()) << result.message;
    auto read = testing::ReadWithPython(archive_, folder_);
    ASSERT_TRUE(read.valid);
    ASSERT_EQ(read.members.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& m = read.members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.name, cases[i].name);
        EXPECT_EQ(m.method, 8);
        EXPECT_TRUE(m.sameAsDisk);
        if (cases[i].storedBlocks) {
            // For the 200 KiB file, 204800 bytes need four blocks, which makes 204820.
            EXPECT_EQ(m.compressedSize, StoredDeflateSize(cases[i].content.size()));
        }
    }
    // Member 5 is the text of 200000 equal letters, which shows that zlib really compressed it.
    EXPECT_LT(read.members[5].compressedSize, 1000u);
    // Beyond the raw media bytes this leaves 500 for block framing and 2000 for headers and the
    // small members. The media take 12 blocks, or 60 bytes of framing.
    EXPECT_LT(fs::file_size(archive_), mediaBytes + 100u * 5u + 2000u);
}

TEST_F(FolderPackerTest, ChineseNamesComeBackUnderUtf8Flag) {
    WriteFile(folder_ / "第一课 讲义.txt", "讲义");
    WriteFile(folder_ / "课件" / "图片 1.png", "png");
    PackResult result = PackFolder(folder_);
    ASSERT_TRUE(result.ok()) << result.message;

    auto read = testing::ReadWithPython(archive_, folder_);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(Names(read), (std::vector<std::string>{"第一课 讲义.txt", "课件/图片 1.png"}));
    for (const auto& m : read.members) {
        EXPECT_TRUE(m.utf8Flag) << m.name;
        EXPECT_TRUE(m.sameAsDisk) << m.name;
    }
    // Info-ZIP's unzip honours the flag too.
    FILE* pipe = popen(("LANG=C.UTF-8 unzip -Z1 '" + archive_.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1024];
    std::string listing;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
    // The exit status is that of the shell command, so a missing unzip fails the test here too.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(listing, "第一课 讲义.txt\n课件/图片 1.png\n");
}

TEST_F(FolderPackerTest, EmptyFolderGivesValidEmptyArchive) {
    fs::create_directories(folder_ / "only" / "folders");
    // This text is no zip archive, so the packer has to replace the file rather than open and
    // extend it.
    WriteFile(archive_, "an older archive");
    PackResult result = PackFolder(folder_);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.files, 0u);
    EXPECT_EQ(PackDoneText(result.archive), "打包完成：" + archive_.string());
    auto read = testing::ReadWithPython(archive_, folder_);
    EXPECT_TRUE(read.valid);
    EXPECT_TRUE(read.members.empty());
    // An archive without members is just the end of central directory record, 22 bytes without a
    // comment. By default libzip removes an empty archive on closing instead of writing one.
    EXPECT_EQ(fs::file_size(archive_), 22u);
    EXPECT_EQ(ParentListing(), (std::vector<std::string>{"Week3", "Week3.zip"}));
}

TEST_F(FolderPackerTest, SecondPackReplacesFirst) {
    WriteFile(folder_ / "old.txt", "old");
    ASSERT_TRUE(PackFolder(folder_).ok());
    // The first archive holds old.txt, which would survive if the second pack added to that
    // archive.
    fs::remove(folder_ / "old.txt");
    WriteFile(folder_ / "new.txt", "new");
    ASSERT_TRUE(PackFolder(folder_).ok());
    auto read = testing::ReadWithPython(archive_, folder_);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(Names(read), (std::vector<std::string>{"new.txt"}));
    EXPECT_EQ(ParentListing(), (std::vector<std::string>{"Week3", "Week3.zip"}));
}

TEST_F(FolderPackerTest, ProgressCountsFilesAndBytes) {
    WriteFile(folder_ / "a", std::string(3 << 20, 'x'));  // several progress steps
    WriteFile(folder_ / "s" / "b", "12345");
    std::vector<PackProgress> seen;
    PackResult result = PackFolder(folder_, [&](const PackProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_FALSE(seen.empty());
    // 3145728 + 5 = 3145733 bytes.
    const uint64_t total = (3 << 20) + 5;
    std::vector<std::string> started;
    uint64_t lastBytes = 0;
    for (const PackProgress& p : seen) {
        EXPECT_EQ(p.filesTotal, 2u);
        EXPECT_EQ(p.bytesTotal, total);
        EXPECT_GE(p.bytesDone, lastBytes);
        lastBytes = p.bytesDone;
        // Several reports can name the same member, so a name is noted only when it differs from
        // the last one noted. Reports without a member name are passed over.
        if (!p.member.empty() && (started.empty() || started.back() != p.member)) {
            started.push_back(p.member);
        }
    }
    EXPECT_EQ(started, (std::vector<std::string>{"a", "s/b"}));
    EXPECT_GT(seen.size(), 4u);  // bytes reported within the big file
    EXPECT_EQ(seen.back().filesDone, 2u);
    EXPECT_EQ(seen.back().bytesDone, total);
    EXPECT_EQ(PackingStatusText("s/b"), "正在打包文件：s/b");
}

// A file that cannot be read stops the pack with a message naming it; no
// partial archive remains and an older archive is kept as it was.
TEST_F(FolderPackerTest, UnreadableFileStopsPackAndKeepsOldArchive) {
    struct Case {
        const char* what;
        // Creates the entry that cannot be packed. The optional function after it runs on each
        // progress report and may spoil the file midway.
        std::function<fs::path(const fs::path& folder)> make;  // returns the bad file
        std::function<void(const fs::path& bad, const PackProgress&)> during;
    } cases[] = {
        {"dangling link",
         [](const fs::path& f) {
             fs::create_symlink(f / "nowhere", f / "sub" / "link.txt");
             return f / "sub" / "link.txt";
         },
         {}},
        {"fifo",
         [](const fs::path& f) {
             // A plain open of a fifo for reading waits for a writer, so a packer that opened it
             // that way would hang here rather than fail.
             mkfifo((f / "sub" / "pipe").c_str(), 0644);
             return f / "sub" / "pipe";
         },
         {}},
        {"removed after listing",
         [](const fs::path& f) {
             WriteFile(f / "sub" / "gone.txt", "soon gone");
             return f / "sub" / "gone.txt";
         },
         [](const fs::path& bad, const PackProgress& p) {
             // The folder's own files go first, so at the report for a.txt the file in sub is
             // already listed but not yet read.
             if (p.member == "a.txt") fs::remove(bad);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the bad entry of the previous case.
        fs::remove_all(folder_);
        WriteFile(folder_ / "a.txt", "first");
        WriteFile(folder_ / "sub" / "after.txt", std::string(100000, 'q'));
        // Comes after sub/after.txt is written, because the link and the fifo need the folder sub
        // to exist.
        const fs::path bad = c.make(folder_);
        WriteFile(archive_, "previous archive");

        PackResult result = PackFolder(folder_, [&](const PackProgress& p) {
            // Calling an empty std::function throws, and two of the cases have none.
            if (c.during) c.during(bad, p);
        });
        EXPECT_EQ(result.status, PackResult::Status::kFailed);
        // The message must hold the full path in double quotes.
        EXPECT_NE(result.message.find("\"" + bad.string() + "\""), std::string::npos)
            << result.message;
        EXPECT_EQ(ReadFile(archive_), "previous archive");
        EXPECT_EQ(ParentListing(), (std::vector<std::string>{"Week3", "Week3.zip"}));

        // Without an older archive nothing is left at all.
        fs::remove(archive_);
        // The first pack removed this file, so it must be there again to be listed and then lost a
        // second time. The link and the fifo are still in place.
        if (c.during) WriteFile(bad, "back again");
        EXPECT_FALSE(PackFolder(folder_, [&](const PackProgress& p) {
                         if (c.during) c.during(bad, p);
                     }).ok());
        EXPECT_EQ(ParentListing(), (std::vector<std::string>{"Week3"}));
    }
}

TEST_F(FolderPackerTest, StopRequestCancelsAndKeepsOldArchive) {
    WriteFile(folder_ / "a.txt", "first");
    WriteFile(folder_ / "b.txt", std::string(1 << 20, 'b'));
    WriteFile(archive_, "previous archive");
    std::stop_source stop;
    PackResult result = PackFolder(
        folder_,
        [&](const PackProgress& p) {
            // The stop is requested from within the pack while b.txt, 1 MiB long, still lies
            // ahead. Asking again on a later report changes nothing.
            if (p.member == "a.txt") stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(result.status, PackResult::Status::kCancelled);
    EXPECT_EQ(ReadFile(archive_), "previous archive");
    EXPECT_EQ(ParentListing(), (std::vector<std::string>{"Week3", "Week3.zip"}));
}

TEST_F(FolderPackerTest, LinksToFilesArePackedLinksToFoldersAreNot) {
    WriteFile(dir_.path() / "outside.txt", "outside");
    WriteFile(folder_ / "sub" / "in.txt", "in");
    fs::create_symlink(dir_.path() / "outside.txt", folder_ / "link.txt");
    fs::create_symlink(folder_, folder_ / "sub" / "loop");  // would never end if followed
    PackResult result = PackFolder(folder_);
    ASSERT_TRUE(result.ok()) << result.message;
    auto read = testing::ReadWithPython(archive_, folder_);
    // The link to a file appears under its own name, not that of its target, and nothing under
    // sub/loop is listed.
    EXPECT_EQ(Names(read), (std::vector<std::string>{"link.txt", "sub/in.txt"}));
    EXPECT_TRUE(read.members[0].sameAsDisk);
}

TEST_F(FolderPackerTest, RefusesWhatCannotBePacked) {
    // These folders need not exist, as the results follow from the text of the path: a trailing
    // slash, a "." step and a doubled slash drop out.
    EXPECT_EQ(ArchivePathFor("/srv/lessons/Week3"), fs::path("/srv/lessons/Week3.zip"));
    EXPECT_EQ(ArchivePathFor("/srv/lessons/Week3/"), fs::path("/srv/lessons/Week3.zip"));
    EXPECT_EQ(ArchivePathFor("/srv/./lessons//Week3"), fs::path("/srv/lessons/Week3.zip"));
    // The root has no name to add .zip to, so the result is an empty path and PackFolder fails
    // below.
    EXPECT_EQ(ArchivePathFor("/"), fs::path());

    PackResult root = PackFolder("/");
    EXPECT_EQ(root.status, PackResult::Status::kFailed);
    EXPECT_FALSE(root.message.empty());

    PackResult missing = PackFolder(dir_.path() / "missing");
    EXPECT_EQ(missing.status, PackResult::Status::kFailed);
    EXPECT_NE(missing.message.find("missing"), std::string::npos);

    // A name that is not UTF-8 cannot carry the UTF-8 flag truthfully.
    WriteFile(folder_ / "bad\xff.txt", "x");
    // The byte 0xff occurs in no valid UTF-8 text.
    PackResult bad = PackFolder(folder_);
    EXPECT_EQ(bad.status, PackResult::Status::kFailed);
    EXPECT_NE(bad.message.find("UTF-8"), std::string::npos);
    EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(FolderPackerTest, RelativeFolderAndTrailingSlash) {
    WriteFile(folder_ / "a.txt", "a");
    const fs::path old = fs::current_path();
    fs::current_path(dir_.path());
    PackResult result = PackFolder("Week3/");
    // The working directory belongs to the whole process. It is put back before the assertion,
    // which on failure would leave the test at once.
    fs::current_path(old);
    ASSERT_TRUE(result.ok()) << result.message;
    // The result carries the full path although the folder was given as a relative one, so it
    // still leads to the archive from another working directory.
    EXPECT_EQ(result.archive, archive_);
    EXPECT_TRUE(fs::exists(archive_));
}

}  // namespace
}  // namespace zavu
