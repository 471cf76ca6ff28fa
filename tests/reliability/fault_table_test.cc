// Faults end to end, as one table of fault × phase: the real server program,
// the real client program with its FUSE mount, a program writing a file on
// the mount (open with truncation, write, close). Each row checks that
//   - the server never shows a partial file: its copy is the old or the new
//     content, exactly the one the row expects;
//   - the program's close() reports the failure, or the edit is delivered;
//   - once the fault is over the edit arrives (retry at the client's end),
//     or, for a killed client, the server keeps the last closed version;
//   - a fresh mount shows the same content, never a mix.
// While the server is down, files read before stay readable, a file never
// read fails with EIO and the mount itself stays usable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"
#include "tests/reliability/programs.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {
namespace {

namespace fs = std::filesystem;
using zavu::testing::ReadFile;
using zavu::testing::TempDir;
using zavu::testing::WriteFile;

constexpr char kGroup[] = "c1";
constexpr char kName[] = "s1";
constexpr char kPassword[] = "pw 1";

enum class Fault { kServerKilled, kDiskFull, kClientKilled, kRenamedWhileOpen, kDeletedWhileOpen };
enum class Phase {
    kBeforeClose,   // the fault comes while the file is open and written
    kDuringUpload,  // while the close sends the file
    kAfterClose,    // once close() returned
    kUnsent,        // the close failed (server down), then the fault
};
enum class Close { kOk, kEio, kEdquot, kNotChecked };
enum class Content { kOld, kNew, kMissing };

struct Row {
    const char* name;
    Fault fault;
    Phase phase;
    Close close;         // what the program's close() reports
    Content afterFault;  // the server's copy right after the fault
    Content delivered;   // the server's copy once the fault is over
};

const Row kRows[] = {
    {"ServerKilledBeforeClose", Fault::kServerKilled, Phase::kBeforeClose, Close::kEio,
     Content::kOld, Content::kNew},
    {"ServerKilledDuringUpload", Fault::kServerKilled, Phase::kDuringUpload, Close::kEio,
     Content::kOld, Content::kNew},
    {"ServerKilledAfterClose", Fault::kServerKilled, Phase::kAfterClose, Close::kOk, Content::kNew,
     Content::kNew},
    // The server counts an upload's bytes against its disk's reserve as they
    // arrive, so it tells why: the program hears EDQUOT, as for the quota.
    {"DiskFullDuringUpload", Fault::kDiskFull, Phase::kDuringUpload, Close::kEdquot, Content::kOld,
     Content::kNew},
    {"ClientKilledBeforeClose", Fault::kClientKilled, Phase::kBeforeClose, Close::kNotChecked,
     Content::kOld, Content::kOld},
    {"ClientKilledWithUnsentEdit", Fault::kClientKilled, Phase::kUnsent, Close::kEio, Content::kOld,
     Content::kOld},
    {"ClientKilledAfterClose", Fault::kClientKilled, Phase::kAfterClose, Close::kOk, Content::kNew,
     Content::kNew},
    // The file goes on under its new name, with the new content.
    {"RenamedBeforeClose", Fault::kRenamedWhileOpen, Phase::kBeforeClose, Close::kOk,
     Content::kMissing, Content::kMissing},
    // Deleted while open, it stays deleted: no upload at the close brings
    // it back.
    {"DeletedBeforeClose", Fault::kDeletedWhileOpen, Phase::kBeforeClose, Close::kOk,
     Content::kMissing, Content::kMissing},
};

std::string Describe(Content c) {
    return c == Content::kOld ? "old" : c == Content::kNew ? "new" : "missing";
}

// Distinct bytes per position, so that a mix of two versions or a shifted
// piece never equals either.
std::string Pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + (i * 7 + i / 4093) % 61);
    return text;
}

bool WriteAllTo(int fd, const std::string& data) {
    for (std::size_t done = 0; done < data.size();) {
        std::size_t piece = std::min<std::size_t>(data.size() - done, 1 << 20);
        ssize_t n = ::write(fd, data.data() + done, piece);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The server holds a file of the student's folder open for an upload (its
// temporary file, named or not).
bool UploadInProgress(pid_t server, const fs::path& folder) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(server) + "/fd", ec)) {
        std::error_code linkError;
        std::string target = fs::read_symlink(fd.path(), linkError).string();
        if (target.rfind(folder.string() + "/", 0) == 0 &&
            (target.find("(deleted)") != std::string::npos ||
             target.find(".zavu-put-") != std::string::npos))
            return true;
    }
    return false;
}

// The content as a program reads it; nullopt with errno when it cannot.
std::optional<std::string> ReadThrough(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (n < 0) return std::nullopt;
    return data;
}

class FaultTable : public ::testing::TestWithParam<Row> {
  protected:
    ~FaultTable() override {
        client_.reset();
        fresh_.reset();
        server_.reset();
        if (!tmpfs_.empty()) ::umount2(tmpfs_.c_str(), MNT_DETACH);
    }

    // The server's folders (the student root on a small tmpfs for a full
    // disk), the store with one student, and the server running.
    void StartServer(bool smallDisk) {
        fs::path serverDir = tmp_.path() / "server";
        fs::path root = serverDir / "students";
        fs::create_directories(root);
        fs::create_directories(serverDir / "public");
        if (smallDisk) {
            ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=8m"), 0)
                << "mounting a tmpfs: " << std::strerror(errno);
            tmpfs_ = root;
        }
        {
            ZavuDiskDbOptions options;
            options.passwordCost = PasswordCost::Minimal();
            auto store = TZavuDiskDb::OpenOrCreate((serverDir / "zavuDisk.db").string(), options);
            store->AddGroup(kGroup);
            std::vector<std::string> names{kName};
            store->AddUser(names, kGroup, root.string());
            store->ChangePSW(kGroup, kName, kPassword);
        }
        own_ = root / kGroup / kName;
        fs::create_directories(own_);
        server_ = std::make_unique<ServerProgram>(ServerProgramOptions{
            root, serverDir / "public", serverDir / "zavuDisk.db", OwnLoopbackAddress(7), 0});
        ASSERT_TRUE(server_->Start());
    }

    std::unique_ptr<ClientProgram> StartClient(const ClientFolders& folders) {
        auto client =
            std::make_unique<ClientProgram>(folders, server_->Endpoint(), kGroup, kName, kPassword);
        EXPECT_TRUE(client->Mounted()) << client->Output() << client->Stderr();
        return client;
    }

    // What the server holds under `name`, as old, new or missing; fails the
    // test for anything else (a partial or mixed file).
    Content ServerCopy(const std::string& name) {
        fs::path file = own_ / name;
        if (!fs::exists(file)) return Content::kMissing;
        std::string data = ReadFile(file);
        if (data == old_) return Content::kOld;
        if (data == new_) return Content::kNew;
        ADD_FAILURE() << name << " on the server is neither version: " << data.size() << " bytes";
        return Content::kMissing;
    }

    // While the server is down: what was read stays readable, what was never
    // read fails with EIO, and the mount is never a dead one.
    void ExpectWorkGoesOnWithoutServer() {
        EXPECT_EQ(ReadThrough(folders_.own / "cached.txt"), "read before");
        errno = 0;
        EXPECT_EQ(ReadThrough(folders_.own / "unread.txt"), std::nullopt);
        EXPECT_EQ(errno, EIO);
        struct stat st {};
        EXPECT_EQ(::stat(folders_.own.c_str(), &st), 0) << std::strerror(errno);
    }

    TempDir tmp_;
    fs::path tmpfs_, own_;
    ClientFolders folders_;
    std::unique_ptr<ServerProgram> server_;
    std::unique_ptr<ClientProgram> client_, fresh_;
    std::string old_, new_;
};

TEST_P(FaultTable, NothingIsLostOrMixed) {
    const Row row = GetParam();
    if (row.fault == Fault::kDiskFull && ::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    StartServer(row.fault == Fault::kDiskFull);
    ASSERT_FALSE(HasFatalFailure());

    old_ = "the old version\n";
    std::size_t newSize = 100;
    if (row.phase == Phase::kDuringUpload)
        newSize = row.fault == Fault::kDiskFull ? 3u << 20 : 96u << 20;
    new_ = Pattern(newSize, 'A');
    WriteFile(own_ / "work.txt", old_);
    WriteFile(own_ / "cached.txt", "read before");
    WriteFile(own_ / "unread.txt", "never read");
    if (row.fault == Fault::kDiskFull) {
        // Leave 1 MiB: less than the new content needs.
        struct statvfs st {};
        ASSERT_EQ(::statvfs(own_.c_str(), &st), 0);
        std::uint64_t free = st.f_bavail * st.f_frsize;
        WriteFile(tmpfs_ / "filler", std::string(free - (1u << 20), 'f'));
    }

    folders_ = MakeClientFolders(tmp_.path() / "client");
    client_ = StartClient(folders_);
    ASSERT_TRUE(client_->Mounted());
    ASSERT_EQ(ReadThrough(folders_.own / "cached.txt"), "read before");

    // The program: open with truncation, write the new content.
    const fs::path work = folders_.own / "work.txt";
    int fd = ::open(work.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(WriteAllTo(fd, new_)) << std::strerror(errno);

    std::string name = "work.txt";  // where the file is on the server at the end
    int closed = 0, closeErrno = 0;
    auto closeFile = [&] {
        errno = 0;
        closed = ::close(fd);
        closeErrno = errno;
    };
    switch (row.phase) {
        case Phase::kBeforeClose:
            if (row.fault == Fault::kServerKilled) {
                server_->Kill();
                ExpectWorkGoesOnWithoutServer();
            } else if (row.fault == Fault::kClientKilled) {
                client_->Kill();
            } else if (row.fault == Fault::kRenamedWhileOpen) {
                ASSERT_EQ(::rename(work.c_str(), (folders_.own / "renamed.txt").c_str()), 0)
                    << std::strerror(errno);
                name = "renamed.txt";
            } else if (row.fault == Fault::kDeletedWhileOpen) {
                // The name goes at once, as on Linux; the close sends nothing.
                EXPECT_EQ(::unlink(work.c_str()), 0) << std::strerror(errno);
            }
            closeFile();
            break;
        case Phase::kDuringUpload: {
            std::thread closer(closeFile);
            if (row.fault == Fault::kServerKilled) {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!UploadInProgress(server_->pid(), own_) &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                server_->Kill();
            }
            closer.join();
            break;
        }
        case Phase::kAfterClose:
            closeFile();
            if (row.fault == Fault::kServerKilled) server_->Kill();
            if (row.fault == Fault::kClientKilled) client_->Kill();
            break;
        case Phase::kUnsent:
            server_->Kill();
            closeFile();
            client_->Kill();
            ASSERT_TRUE(server_->Start());
            break;
    }
    if (row.close == Close::kOk) {
        EXPECT_EQ(closed, 0) << std::strerror(closeErrno);
    }
    if (row.close == Close::kEio) {
        EXPECT_EQ(closed, -1);
        EXPECT_EQ(closeErrno, EIO) << std::strerror(closeErrno);
    }
    if (row.close == Close::kEdquot) {
        EXPECT_EQ(closed, -1);
        EXPECT_EQ(closeErrno, EDQUOT) << std::strerror(closeErrno);
    }

    EXPECT_EQ(Describe(ServerCopy("work.txt")), Describe(row.afterFault));

    // The fault ends.
    if (row.fault == Fault::kServerKilled) {
        ASSERT_TRUE(server_->Start());
    }
    if (row.fault == Fault::kDiskFull) fs::remove(tmpfs_ / "filler");
    if (row.fault == Fault::kClientKilled) {
        // The next start detaches the dead mounts and shows the server's copy.
        EXPECT_TRUE(IsMountPoint(folders_.own)) << "the killed client left no dead mount";
        ClientProgram again(folders_, server_->Endpoint(), kGroup, kName, kPassword);
        ASSERT_TRUE(again.Mounted()) << again.Output() << again.Stderr();
        EXPECT_EQ(ReadThrough(work), row.delivered == Content::kNew ? new_ : old_);
        EXPECT_EQ(again.Stop(), 0);
    } else {
        // An orderly end sends what the fault held back.
        EXPECT_EQ(client_->Stop(), 0) << client_->Stderr();
        EXPECT_FALSE(fs::exists(folders_.data / "zavudisk" / "unsent" / "work.txt"))
            << "kept as unsent instead of delivered";
    }
    client_.reset();
    EXPECT_EQ(Describe(ServerCopy("work.txt")), Describe(row.delivered));
    if (row.fault == Fault::kRenamedWhileOpen) {
        EXPECT_EQ(Describe(ServerCopy(name)), "new");
    }

    // A fresh mount with an empty cache shows the server's copy.
    fresh_ = StartClient(MakeClientFolders(tmp_.path() / "fresh"));
    ASSERT_TRUE(fresh_->Mounted());
    const fs::path freshOwn = tmp_.path() / "fresh" / "home" / "own";
    auto seen = ReadThrough(freshOwn / name);
    std::string expected = ReadFile(own_ / name);
    if (fs::exists(own_ / name)) {
        EXPECT_TRUE(seen == expected) << "a fresh mount shows another content";
    } else {
        EXPECT_FALSE(seen.has_value()) << "a fresh mount shows a file the server does not hold";
    }
    EXPECT_EQ(fresh_->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace zavu::test
