// Whether an upload counts as delivered. PUT has no reply, so the client
// learns the outcome only from how the connection ends: the server's
// orderly close after it stored the file, or a reset when it could not (the
// disk refused the data, the server died). A client that took a reset for
// success would drop the edit without a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/net/zavu_client.h"
#include "common/wire/frames.h"
#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"
#include "tests/reliability/programs.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {
namespace {

// A peer that takes one whole PUT (line and frame), then ends the
// connection as told.
enum class End { kOrderly, kReset, kSilent };

class OnePutPeer {
  public:
    explicit OnePutPeer(End end) : end_(end) {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~OnePutPeer() {
        done_ = true;
        thread_.join();
    }
    int port() const { return port_; }

  private:
    void Run() {
        net::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string line, rest;
        if (!conn || !net::ReadCommandLine(conn.get(), line, rest, 2000)) return;
        // The frame: its length, then its data.
        while (rest.size() < 4) {
            char buffer[4096];
            ssize_t n = net::ReadSome(conn.get(), buffer, sizeof buffer, 2000);
            if (n <= 0) return;
            rest.append(buffer, static_cast<std::size_t>(n));
        }
        wire::LengthBytes length;
        std::copy_n(rest.begin(), 4, length.begin());
        std::size_t want = 4 + static_cast<std::size_t>(wire::DecodeStreamFrameLength(length));
        while (rest.size() < want) {
            char buffer[4096];
            ssize_t n = net::ReadSome(conn.get(), buffer, sizeof buffer, 2000);
            if (n <= 0) return;
            rest.append(buffer, static_cast<std::size_t>(n));
        }
        if (end_ == End::kReset) {
            struct linger now {
                1, 0
            };
            ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        } else if (end_ == End::kSilent) {
            while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const End end_;
    net::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(UploadOutcome, OnlyAnOrderlyCloseCountsAsDelivered) {
    struct Case {
        const char* what;
        End end;
        bool delivered;
    } cases[] = {
        {"the server closes after storing", End::kOrderly, true},
        {"the server resets the connection", End::kReset, false},
        {"the server never closes", End::kSilent, false},
    };
    for (const auto& c : cases) {
        OnePutPeer peer(c.end);
        TZavuClient client("127.0.0.1", peer.port(), 500);
        MemoryStream data(std::string(100000, 'x'));
        EXPECT_EQ(client.PutFile(data, "/srv/a.txt"), c.delivered) << c.what;
    }
}

// The real server on a disk that refuses the data: the client is told, and
// the old content stays. RLIMIT_FSIZE plays the full disk (EFBIG past it).
TEST(UploadOutcome, AnUploadTheDiskRefusesIsNotTakenForDelivered) {
    TestServer server;
    const std::string own = server.MakeStudentFolder("c1", "s1");
    server.SetLogin("127.0.0.1", "c1", "s1");
    TestServer::WriteFile(own + "/work.txt", "old");
    TZavuClient client("127.0.0.1", server.port(), 3000);
    const std::string path = server.StudentFolder("c1", "s1") + "\\work.txt";

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    MemoryStream tooLarge(std::string(256 * 1024, 'n'));
    bool delivered = client.PutFile(tooLarge, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(TestServer::ReadFile(own + "/work.txt"), "old");

    // With room again the same upload arrives.
    MemoryStream again(std::string(256 * 1024, 'n'));
    EXPECT_TRUE(client.PutFile(again, path));
    EXPECT_EQ(TestServer::ReadFile(own + "/work.txt"), std::string(256 * 1024, 'n'));
}

// The real programs: the server dies while a file is open, comes back
// after a power cut without its saved logins (as a server that keeps none
// always does), and the client's next attempt still delivers the edit
// through a new login; nothing is left unsent at exit.
TEST(UploadOutcome, AnEditMadeDuringAnOutageReachesARestartedServerThatForgotTheLogin) {
    namespace fs = std::filesystem;
    zavu::testing::TempDir tmp;
    const fs::path serverDir = tmp.path() / "server";
    const fs::path root = serverDir / "students";
    const fs::path db = serverDir / "zavuDisk.db";
    fs::create_directories(root / "c1" / "s1");
    fs::create_directories(serverDir / "public");
    {
        ZavuDiskDbOptions options;
        options.passwordCost = PasswordCost::Minimal();
        auto store = TZavuDiskDb::OpenOrCreate(db.string(), options);
        store->AddGroup("c1");
        std::vector<std::string> names{"s1"};
        store->AddUser(names, "c1", root.string());
        store->ChangePSW("c1", "s1", "pw 1");
    }
    ServerProgram server(
        ServerProgramOptions{root, serverDir / "public", db, OwnLoopbackAddress(11), 0});
    ASSERT_TRUE(server.Start());
    const ClientFolders folders = MakeClientFolders(tmp.path() / "client");
    ClientProgram client(folders, server.Endpoint(), "c1", "s1", "pw 1");
    ASSERT_TRUE(client.Mounted()) << client.Output() << client.Stderr();

    const std::string text = "written while the teacher's machine lost power\n";
    int fd = ::open((folders.own / "essay.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    server.Kill();
    errno = 0;
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO);

    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "DELETE FROM Logins", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    ASSERT_TRUE(server.Start());

    fd = ::open((folders.own / "essay.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(TestServer::ReadFile((root / "c1" / "s1" / "essay.txt").string()), text);
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(client.Stderr().find("could not be sent"), std::string::npos) << client.Stderr();
    EXPECT_FALSE(fs::exists(folders.data / "zavudisk" / "unsent"));
}

}  // namespace
}  // namespace zavu::test
