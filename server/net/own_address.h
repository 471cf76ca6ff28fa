// Whether a peer is this very machine: the teacher's own programs may read
// what other machines may not (the command log).
//
// Thread-safe: reads the interface list on each call.
#pragma once

#include <string>

namespace zavu {

// True for 127.0.0.1, ::1 and the addresses of this machine's interfaces
// (getifaddrs); `ip` as the server writes a peer address. Other loopback
// addresses (127.0.0.2) are not ours: tests use them for other machines.
bool IsOwnAddress(const std::string& ip);

}  // namespace zavu
