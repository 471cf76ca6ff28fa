// A scripted misbehaving server on a free loopback port: for each accepted
// connection it reads the command line, records it, and answers as the
// script says (given bytes, then close; or silence until the test ends).
// Used only where a time-out or an early close must be shown.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/net/socket_io.h"
#include "tests/support/raw_client.h"

namespace zavu::test {

class ScriptedPeer {
  public:
    // Given the command line (without CR LF), the bytes to answer with;
    // `silent` keeps the connection open without a reply.
    struct Reply {
        std::string bytes;
        bool silent = false;
    };
    using Script = std::function<Reply(const std::string& line)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
    }

    int port() const { return port_; }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    void Run() {
        std::vector<net::UniqueFd> held;  // silent connections stay open
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            net::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn) continue;
            std::string line;
            char c = 0;
            while (net::ReadExact(conn.get(), &c, 1, 2000) && c != '\n') line += c;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            Reply reply = script_(line);
            if (reply.silent) {
                held.push_back(std::move(conn));
                continue;
            }
            net::WriteAll(conn.get(), reply.bytes.data(), reply.bytes.size(), 2000);
        }
    }

    Script script_;
    net::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace zavu::test
