// SeedOnlyProxy: a server that speaks only the basic protocol, made from
// the real server behind a loopback proxy. It passes the eleven basic
// commands on and relays both ways; any other command word is closed
// without a reply, as a basic server closes what it does not know, and a
// reset from the real server reaches the client as an orderly close, as
// a basic server closes every command whatever became of it.
// Stop() makes the server unreachable (connections refused) until Start().
//
// Thread-safety: Start and Stop from the test thread; each connection is
// relayed on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/net/socket_io.h"

namespace zavu::test {

class SeedOnlyProxy {
  public:
    explicit SeedOnlyProxy(std::uint16_t serverPort);
    ~SeedOnlyProxy();
    SeedOnlyProxy(const SeedOnlyProxy&) = delete;
    SeedOnlyProxy& operator=(const SeedOnlyProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Listening ends and connections under way are cut.
    void Stop();
    // Listens again on the same port.
    void Start();

  private:
    void Accept();
    void Relay(net::UniqueFd client);

    const std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    net::UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> relays_;  // guarded by mutex_
};

}  // namespace zavu::test
