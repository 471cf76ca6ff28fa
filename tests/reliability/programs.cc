/*
 * Runs the server and the client as child processes and clears up the mounts they leave. A
 * server's address and port stay in its options, so Start after Kill brings it back at the same
 * Endpoint for a client still running. A client is started with that endpoint and a set of
 * folders, and counts as mounted only after two "mounted " lines. Its destructor kills the process
 * first and then looks in the mount table for what remains.
 */
#include "tests/reliability/programs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/mount/fuse_drive.h"
#include "client/mount/mount_point.h"

namespace zavu::test {

namespace fs = std::filesystem;

// Builds the address from the salt and the low 16 bits of the process id: salt 11 and pid 4660
// (0x1234) give 127.111.18.53. The "| 1" keeps the last part from being 0.
std::string OwnLoopbackAddress(int salt) {
    unsigned id = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(100 + salt % 100) + "." + std::to_string((id >> 8) & 0xFF) +
           "." + std::to_string((id & 0xFF) | 1);
}

std::uint16_t FreePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    socklen_t length = sizeof in;
    std::uint16_t port = 0;
    // The port in `in` is still 0, so bind lets the kernel pick a free one and getsockname reads
    // it back. If either call fails, the result stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) == 0)
        port = ntohs(in.sin_port);
    ::close(fd);
    return port;
}

bool ServerProgram::Start() {
    // Picked once and kept, so a later Start uses the same port.
    if (options_.port == 0) options_.port = FreePort(options_.address);
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZAVU_HEADLESS_SERVER, "--root", options_.root.string(), "--public",
        options_.publicPath.string(), "--db", options_.db.string(), "--pause-timetable", "--port",
        std::to_string(options_.port), "--bind", options_.address});
    // A port just given up may take a moment before it can be bound again.
    return child_->ReadLine(20000).rfind("port ", 0) == 0;
}

void ServerProgram::Kill() {
    if (child_) child_->Kill();
}

std::string ServerProgram::Endpoint() const {
    return options_.address + ":" + std::to_string(options_.port);
}

ClientFolders MakeClientFolders(const fs::path& base) {
    // Only home is created here; the other members are just paths.
    ClientFolders f{base / "home", base / "config", base / "cache", base / "data", {}, {}};
    f.own = f.home / "own";
    f.resources = f.home / "resources";
    fs::create_directories(f.home);
    return f;
}

namespace {

ChildOptions ClientOptions(const ClientFolders& folders, const std::string& password) {
    ChildOptions options;
    options.env = {"HOME=" + folders.home.string(), "XDG_CONFIG_HOME=" + folders.config.string(),
                   "XDG_CACHE_HOME=" + folders.cache.string(),
                   "XDG_DATA_HOME=" + folders.data.string()};
    options.input = password + "\n";
    return options;
}

}  // namespace

ClientProgram::ClientProgram(const ClientFolders& folders, const std::string& endpoint,
                             const std::string& group, const std::string& name,
                             const std::string& password)
    : folders_(folders),
      child_({ZAVUCLIENT_PATH, "mount", "--server", endpoint, "--class", group, "--name", name,
              "--own", folders.own.string(), "--resources", folders.resources.string()},
             ClientOptions(folders, password)) {
    // One line per drive; the first line that is something else stays in output_ and leaves
    // mounted_ false.
    for (int i = 0; i < 2; ++i) {
        std::string line = child_.ReadLine(30000);
        output_ += line + "\n";
        if (line.rfind("mounted ", 0) != 0) return;
    }
    mounted_ = true;
}

ClientProgram::~ClientProgram() {
    child_.Kill();
    DetachLeftover(folders_.resources);
    DetachLeftover(folders_.own);
}

void ClientProgram::Kill() { child_.Kill(); }

int ClientProgram::Stop() { return child_.Stop(); }

// Looks the folder up in the kernel's mount table, which still lists a FUSE mount whose process
// has died.
bool IsMountPoint(const fs::path& folder) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return FindMount(ParseMountInfo(text.str()), MountTablePath(folder)).has_value();
}

void DetachLeftover(const fs::path& folder) {
    if (!folder.empty() && IsMountPoint(folder)) DetachMount(MountTablePath(folder).string());
}

}  // namespace zavu::test
