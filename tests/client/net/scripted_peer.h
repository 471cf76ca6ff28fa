// A loopback listener that plays a misbehaving server: each accepted
// connection is handed to a script. Only for what a real server never
// does: stay silent, close mid-reply, send a length of "until close".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/net/socket_io.h"
#include "common/wire/command_line.h"
#include "tests/support/raw_client.h"

namespace zavu::testing {

class ScriptedPeer {
  public:
    using Script = std::function<void(int fd, const std::string& line)>;

    // Serves `connections` connections, one after the other.
    explicit ScriptedPeer(Script script, int connections = 1) : script_(std::move(script)) {
        listener_ = test::ListenOnLoopback(port_);
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                net::UniqueFd fd(::accept(listener_.get(), nullptr, nullptr));
                if (!fd) return;
                std::string line, rest;
                if (!net::ReadCommandLine(fd.get(), line, rest, 5000)) continue;
                script_(fd.get(), line);
            }
        });
    }
    ~ScriptedPeer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }

    int port() const { return port_; }

    // Waits until the client closes (or 10 s pass): a peer that never
    // answers.
    static void WaitForClientClose(int fd) {
        char sink[256];
        while (net::ReadSome(fd, sink, sizeof sink, 10000) > 0) {
        }
    }

  private:
    Script script_;
    net::UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
};

// A listener whose accept queue is full: the kernel drops further
// connection requests, so a connect to it hangs until it gives up.
class FullListener {
  public:
    FullListener() {
        listener_ = net::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_.get(), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 3; ++i) {
            fillers_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(fillers_.back().get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int port() const { return port_; }

  private:
    net::UniqueFd listener_;
    std::vector<net::UniqueFd> fillers_;
    int port_ = 0;
};

}  // namespace zavu::testing
