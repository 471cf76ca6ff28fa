// A loopback listener that plays a misbehaving server: each accepted
// connection is handed to a script. Only for what a real server never
// does: stay silent, close mid-reply, send a length of "until close".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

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

}  // namespace zavu::testing
