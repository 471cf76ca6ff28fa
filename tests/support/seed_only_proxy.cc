/*
 * Filters connections by their first command word and relays the accepted ones to the real server.
 * Start opens the listener and runs Accept on its own thread; Accept gives each client a thread
 * running Relay. The loops in Accept and Relay share stop_, which they check between short polls,
 * and Stop joins those threads before it returns. The port chosen at the first Start is kept in
 * port_, so a later Start comes back at the same address.
 */
#include "tests/support/seed_only_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "common/wire/command_line.h"

namespace zavu::test {
namespace {

// Bounds how long an idle loop takes to notice stop_.
constexpr int kPollMs = 100;

// The match is exact and case-sensitive: "LIST" passes, "list" does not.
bool IsBasicCommand(const std::string& word) {
    static const std::set<std::string> basic = {"LIST",   "GET",    "PUT",      "MKDIR",
                                                "DELETE", "MOVE",   "ULIST",    "GLIST",
                                                "LOGIN",  "CHGPSW", "GETSYSLOG"};
    return basic.count(word) > 0;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

}  // namespace

SeedOnlyProxy::SeedOnlyProxy(std::uint16_t serverPort) : serverPort_(serverPort) { Start(); }

SeedOnlyProxy::~SeedOnlyProxy() { Stop(); }

void SeedOnlyProxy::Start() {
    // A joinable acceptor means the proxy is running, so a second Start changes nothing.
    if (acceptor_.joinable()) return;
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Without this, connections lingering from before a Stop could make binding the same port
    // fail.
    int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // port_ is 0 the first time, which asks for a free port; later it holds the number read back
    // below.
    sockaddr_in addr = Loopback(port_);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
        // No acceptor exists after this return, so Stop does nothing and Start may be tried again.
        listener_.reset();
        return;
    }
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Must be cleared before the thread starts, or Accept would see the old stop and end at once.
    stop_ = false;
    acceptor_ = std::thread([this] { Accept(); });
}

void SeedOnlyProxy::Stop() {
    if (!acceptor_.joinable()) return;
    stop_ = true;
    // The acceptor goes first: it polls the listener, and once it has ended no further relay can
    // be added to the list.
    acceptor_.join();
    listener_.reset();
    std::vector<std::thread> relays;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        relays.swap(relays_);
    }
    for (std::thread& relay : relays) relay.join();
}

void SeedOnlyProxy::Accept() {
    while (!stop_) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        net::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // The bare descriptor crosses into the thread, where Relay's UniqueFd owns it again and
        // closes it on each way out.
        relays_.emplace_back([this, fd = client.release()] { Relay(net::UniqueFd(fd)); });
    }
}

void SeedOnlyProxy::Relay(net::UniqueFd client) {
    std::string line, rest;
    if (!net::ReadCommandLine(client.get(), line, rest, 5000)) return;
    // Unknown to a basic server: closed without a reply.
    if (!IsBasicCommand(wire::SplitCommand(line).word)) return;
    net::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(serverPort_);
    if (::connect(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    // `rest` holds what was read beyond the command line, such as the start of an upload; it must
    // go out first or the server would miss it.
    const std::string first = wire::BuildCommandLine(line) + rest;
    if (!net::WriteAll(server.get(), first.data(), first.size())) return;
    // Both ways until the server's side ends; the client then sees an
    // orderly close, whatever way the server ended.
    bool clientOpen = true;
    // On the heap: the program may give its threads small stacks.
    std::vector<char> chunk(1 << 16);
    char* buffer = chunk.data();
    const std::size_t size = chunk.size();
    while (!stop_) {
        pollfd p[2] = {{server.get(), POLLIN, 0},
                       {client.get(), static_cast<short>(clientOpen ? POLLIN : 0), 0}};
        // Hang-ups and errors are reported even when no events are asked for, hence the tests for
        // any nonzero revents and the separate clientOpen check.
        if (::poll(p, 2, kPollMs) <= 0) continue;
        if (p[0].revents != 0) {
            const ssize_t n = ::recv(server.get(), buffer, size, 0);
            // A close and a reset both leave the loop here, which is how a reset is hidden from
            // the client.
            if (n <= 0 || !net::WriteAll(client.get(), buffer, static_cast<std::size_t>(n))) break;
        }
        if (clientOpen && p[1].revents != 0) {
            const ssize_t n = ::recv(client.get(), buffer, size, 0);
            if (n <= 0) {
                // Only the sending direction ends: the server learns that no more input comes,
                // while its reply still flows back.
                clientOpen = false;
                ::shutdown(server.get(), SHUT_WR);
            } else if (!net::WriteAll(server.get(), buffer, static_cast<std::size_t>(n))) {
                break;
            }
        }
    }
    ::shutdown(client.get(), SHUT_WR);
    // Drain what the client still sends, so that the close stays orderly.
    while (net::ReadSome(client.get(), buffer, size, 1000) > 0) {
    }
}

}  // namespace zavu::test
