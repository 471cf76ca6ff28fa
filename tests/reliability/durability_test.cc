// A power cut of the teacher's machine: the server's disk is a CrashFs that
// loses whatever was not synced. A PUT the client saw finish must survive;
// one cut off must leave the old content; never an empty or partial file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/net/zavu_client.h"
#include "common/wire/frames.h"
#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"
#include "tests/reliability/crash_fs.h"
#include "tests/reliability/programs.h"
#include "tests/support/raw_client.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {
namespace {

namespace fs = std::filesystem;
using zavu::testing::ReadFile;
using zavu::testing::TempDir;
using zavu::testing::WriteFile;

// Whether an upload's temporary file is in the folder now.
bool UploadStarted(const fs::path& folder) {
    // With an error code, a folder that cannot be listed counts as no upload yet instead of
    // throwing, and the caller can poll again.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(".zavu-put-", 0) == 0) return true;
    return false;
}

TEST(Durability, AFinishedUploadSurvivesAPowerCutAndABrokenOneLeavesTheOld) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    struct Case {
        const char* what;
        CrashFs::Crash how;
        bool finished;  // the client saw the upload end
        bool expectNew;
    } cases[] = {
        {"finished, all unsynced lost", CrashFs::Crash::kLoseAll, true, true},
        {"finished, unsynced data lost", CrashFs::Crash::kKeepMetadata, true, true},
        {"cut off, all unsynced lost", CrashFs::Crash::kLoseAll, false, false},
        {"cut off, unsynced data lost", CrashFs::Crash::kKeepMetadata, false, false},
    };
    const std::string oldContent = "the old version\n";
    const std::string newContent(300 * 1000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path disk = tmp.path() / "disk";
        fs::create_directories(disk);
        // Declared after tmp and before the server, so on leaving the row the server goes first,
        // then the mount, then the folder under it.
        CrashFs crashFs(disk.string());
        const fs::path own = disk / "students" / "c1" / "s1";
        // The folders are made after mounting; made earlier, they would be hidden beneath the
        // mount.
        fs::create_directories(own);
        fs::create_directories(disk / "public");
        WriteFile(own / "work.txt", oldContent);
        // Makes the starting state durable. Without it kLoseAll would take the folders and the old
        // file as well, and the old content could not be expected back.
        crashFs.SyncAll();
        {
            ZavuDiskDbOptions options;
            options.passwordCost = PasswordCost::Minimal();
            // The database lies outside the CrashFs, so the cut affects only the students' files.
            // The block ends the store's life before the server opens the same database.
            auto store = TZavuDiskDb::OpenOrCreate(tmp.File("zavuDisk.db"), options);
            store->AddGroup("c1");
            std::vector<std::string> names{"s1"};
            store->AddUser(names, "c1", "");
            store->ChangePSW("c1", "s1", "pw");
        }
        ServerProgram server(
            {disk / "students", disk / "public", tmp.File("zavuDisk.db"), "127.0.0.1", 0});
        ASSERT_TRUE(server.Start());
        const std::string endpoint = server.Endpoint();
        const int port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
        TZavuClient client("127.0.0.1", port, 5000);
        std::vector<std::string> reply;
        ASSERT_TRUE(client.DoCommand("LOGIN c1 s1 pw", reply));
        // Guards the use of reply[0], which serves as the folder part of the upload path.
        ASSERT_GT(reply.size(), 4u);
        const std::string path = reply[0] + "\\work.txt";

        net::UniqueFd held;  // a cut-off upload's connection, open until the cut
        if (c.finished) {
            MemoryStream data(newContent);
            ASSERT_TRUE(client.PutFile(data, path));
        } else {
            held = Connect(static_cast<std::uint16_t>(port));
            std::string start = "PUT " + path + "\r\n" + *wire::MakeStreamFrame(newContent);
            // Only the first half of the request is sent. The server can begin the upload but
            // waits for the rest, as the connection stays open.
            start.resize(start.size() / 2);
            ASSERT_TRUE(net::WriteAll(held.get(), start.data(), start.size()));
            // Waits up to 5 seconds, 500 times 10 ms, because a cut before the server has begun
            // would test nothing. The assertion after the loop tells a timeout from success.
            for (int i = 0; i < 500 && !UploadStarted(own); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(UploadStarted(own));
        }
        // The server has to be dead before the cut; still running, it could write or tidy up
        // afterwards and change what is checked.
        server.Kill();
        crashFs.PowerCut(c.how);
        // The new content is replaced by the word "new", so a failure does not print 300000 bytes.
        // Other content, such as an empty or partial file, is compared as it is and matches
        // neither expectation.
        EXPECT_EQ(ReadFile(own / "work.txt") == newContent ? "new" : ReadFile(own / "work.txt"),
                  c.expectNew ? "new" : oldContent);
    }
}

}  // namespace
}  // namespace zavu::test
