// Fuzzes what the client reads from a server. The first input byte picks
// the reader, the rest is what a hostile or broken server answers:
//   0: a line list, read as a LOGIN reply (mount folders from its labels);
//   1: LIST records fed to the file tree, then the drive lists, stats and
//      reads what they describe;
//   2: a reply on a real loopback connection, read by TZavuClient as a
//      stream frame, a listing frame, a reply line and a line list;
//   3: find records and listing frames decoded directly.
// Beyond crashes it checks that a server's text never names a mount folder
// outside the home folder and that the drive never lists a name a file
// system cannot hold.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "client/console/core/login_reply.h"
#include "client/console/core/mount_session.h"
#include "client/net/zavu_client.h"
#include "client/vfs/drive.h"
#include "client/vfs/file_server.h"
#include "client/vfs/file_system.h"
#include "common/net/socket_io.h"
#include "common/wire/find_data.h"
#include "common/wire/line_list.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

using zavu::fuzz::Fail;
using zavu::fuzz::NameFitsFileSystem;

// A server that answers every call with the input's bytes.
class EchoServer : public zavu::FileServer {
  public:
    explicit EchoServer(std::string bytes) : bytes_(std::move(bytes)) {}
    bool List(const std::string&, std::vector<char>& records) override {
        records.assign(bytes_.begin(), bytes_.end());
        return true;
    }
    bool Get(const std::string&, zavu::ByteStream& into, std::int64_t) override {
        return into.Seek(0) && into.SetSize(0) && into.Write(bytes_.data(), bytes_.size());
    }
    zavu::PutOutcome Put(const std::string&, zavu::ByteStream&) override {
        return zavu::PutOutcome::kDone;
    }
    zavu::ChangeOutcome MkDir(const std::string&) override { return zavu::ChangeOutcome::kDone; }
    zavu::ChangeOutcome Delete(const std::string&) override { return zavu::ChangeOutcome::kDone; }
    zavu::ChangeOutcome Move(const std::string&, const std::string&) override {
        return zavu::ChangeOutcome::kDone;
    }

  private:
    std::string bytes_;
};

zavu::net::UniqueFd ListenOnLoopback(int& port) {
    zavu::net::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(fd.get(), 16) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        Fail("no loopback listener");
    port = ntohs(addr.sin_port);
    return fd;
}

// A loopback server that answers the next connection with the bytes set
// before it, then closes.
class ReplyPeer {
  public:
    ReplyPeer() {
        listener_ = ListenOnLoopback(port_);
        std::thread([this] { Run(); }).detach();
    }
    int port() const { return port_; }
    void Set(std::string bytes) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(bytes);
    }

  private:
    void Run() {
        for (;;) {
            zavu::net::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn) continue;
            std::string line;
            char c = 0;
            while (zavu::net::ReadExact(conn.get(), &c, 1, 2000) && c != '\n') line += c;
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            zavu::net::WriteAll(conn.get(), reply.data(), reply.size(), 2000);
            ::shutdown(conn.get(), SHUT_WR);
            char sink[4096];
            while (zavu::net::ReadSome(conn.get(), sink, sizeof sink, 2000) > 0) {
            }
        }
    }

    zavu::net::UniqueFd listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::string reply_;  // guarded by mutex_
};

void LoginReply(const std::string& bytes) {
    auto lines = zavu::wire::DecodeLineList(bytes, zavu::CodePage(936));
    if (!lines) return;
    auto reply = zavu::ParseLoginReply(*lines);
    if (!reply) return;
    const fs::path home = "/home/student";
    for (const fs::path& mount :
         {zavu::DefaultOwnMount(home, *reply), zavu::DefaultResourcesMount(home, *reply)}) {
        if (mount.parent_path() != home || !NameFitsFileSystem(mount.filename().string()))
            Fail("a server's label names a mount folder outside the home folder");
    }
}

// The first and the last bytes of a file.
void ReadEnds(zavu::Drive& drive, const std::string& path, std::int64_t size) {
    auto open = drive.Open(path, zavu::OPEN_EXISTING);
    if (open.error != 0) return;
    char buffer[4096];
    drive.ReadAt(open.handle, buffer, sizeof buffer, 0);
    drive.ReadAt(open.handle, buffer, sizeof buffer, size > 0 ? size - 1 : 0);
    drive.Release(open.handle);
}

void Listing(const std::string& bytes) {
    const auto& dir = zavu::fuzz::ScratchFolder("zavu-fuzz-client");
    auto settings = std::make_shared<zavu::ConnectionSettings>();
    zavu::TFileSystem files("/srv/students\\c1\\s1", "/srv/public",
                            zavu::FileSystemOptions{dir / "cache", dir / "unsent", settings,
                                                    std::make_shared<EchoServer>(bytes)});
    for (int root : {0, 1}) {
        zavu::Drive drive(files, root);
        zavu::fuzz::Walk(drive, "/", 0, 2, ReadEnds);
    }
    zavu::fuzz::EmptyCache(dir);
}

void OverTheWire(const std::string& bytes) {
    static ReplyPeer& peer = *new ReplyPeer();
    peer.Set(bytes);
    zavu::TZavuClient client("127.0.0.1", peer.port(), 2000);
    zavu::MemoryStream stream;
    client.GetFile(stream, "/srv/a.txt");
    std::vector<char> records;
    if (client.DoCommand("LIST /srv\\*", records))
        zavu::wire::DecodeListingRecords(std::string_view(records.data(), records.size()));
    std::string line;
    client.DoCommand("LINE", line);
    std::vector<std::string> lines;
    client.DoCommand("GLIST", lines);
}

void Records(const std::string& bytes) {
    zavu::wire::DecodeListingRecords(bytes);
    if (bytes.size() >= zavu::wire::kFindRecordSize) {
        if (auto record = zavu::wire::DecodeFindRecord(bytes.data())) {
            // What decodes must encode back to a record that decodes the same.
            char out[zavu::wire::kFindRecordSize];
            if (zavu::wire::EncodeFindRecord(*record, out) &&
                zavu::wire::DecodeFindRecord(out) != record)
                Fail("a find record does not survive encoding");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool once = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            LoginReply(bytes);
            break;
        case 1:
            Listing(bytes);
            break;
        case 2:
            OverTheWire(bytes);
            break;
        default:
            Records(bytes);
            break;
    }
    return 0;
}
