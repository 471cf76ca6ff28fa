// Archives of every size open as folders on both drives, against our
// server and against one that speaks only the basic protocol: the fetch
// that opens an archive is capped by the archive's listed size, not by
// the folder it shows as.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "tests/client/mount/server_kinds.h"

namespace zavu::test {
namespace {

constexpr char kNote[] = "read me inside the archive";

class DriveArchives : public EitherServer {
  protected:
    // An archive of about `size` bytes: a short note and a stored filler of
    // zero bytes, written by Python's zipfile, an independent writer.
    static void MakeArchive(const fs::path& file, std::uint64_t size) {
        const std::string script =
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('note.txt', '" +
            std::string(kNote) +
            "', zipfile.ZIP_DEFLATED)\n"
            "    with z.open(zipfile.ZipInfo('fill.bin'), 'w') as f:\n"
            "        chunk = bytes(1 << 20)\n"
            "        for _ in range(int(sys.argv[2]) >> 20): f.write(chunk)\n";
        const std::string command =
            "python3 -c '" + Quote(script) + "' '" + file.string() + "' " + std::to_string(size);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

TEST_P(DriveArchives, LargeArchivesListTheirEntriesOnBothDrives) {
    struct Case {
        const char* name;
        std::uint64_t size;
    } cases[] = {{"small.zip", 0}, {"three.zip", 3u << 20}, {"large.zip", 300u << 20}};
    for (const Case& c : cases) {
        MakeArchive(ServerOwn() / c.name, c.size);
        // One copy on the server's disk serves both folders.
        fs::create_hard_link(ServerOwn() / c.name, fs::path(ServerResources()) / c.name);
    }
    Mount();
    for (const fs::path& drive : {own_, resources_}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(drive.string() + " " + c.name);
            ASSERT_GE(fs::file_size(ServerOwn() / c.name), c.size);
            const fs::path folder = drive / c.name;
            ASSERT_TRUE(fs::is_directory(folder));
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) {
                names.insert(entry.path().filename().string());
            }
            EXPECT_EQ(names, (std::set<std::string>{"fill.bin", "note.txt"}));
            EXPECT_EQ(Slurp(folder / "note.txt"), kNote);
            struct stat st {};
            ASSERT_EQ(::stat((folder / "fill.bin").c_str(), &st), 0);
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.size & ~((1u << 20) - 1));
        }
    }
    Unmount();
}

INSTANTIATE_TEST_SUITE_P(Servers, DriveArchives, ::testing::Values(false, true), ServerKindName);

}  // namespace
}  // namespace zavu::test
