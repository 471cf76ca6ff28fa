// A raw protocol client for tests: sends exact bytes over real loopback TCP
// and collects whatever the server answers until it closes. Optional source
// address (127.0.0.x) so one test can act as several peers.
// Stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/socket_io.h"
#include "common/wire/find_data.h"

namespace zavu::test {

inline constexpr int kReplyTimeoutMs = 10000;

// A connected socket, or an empty fd. `source` binds the local end first.
// A listening socket on 127.0.0.1 with a free port, for scripted peers.
net::UniqueFd ListenOnLoopback(int& port);

net::UniqueFd Connect(std::uint16_t port, const std::string& source = {},
                      const std::string& host = "127.0.0.1");

// Reads until the peer closes. nullopt when no end came within timeoutMs
// of silence.
std::optional<std::string> ReadToEnd(int fd, int timeoutMs = kReplyTimeoutMs);
// Reads and drops whatever comes until the connection ends; true only when
// it ends with a reset (not an orderly close, not a time-out).
bool EndsWithReset(int fd, int timeoutMs = kReplyTimeoutMs);

// Connects, sends `bytes`, reads to the end. nullopt on connect failure or
// time-out.
std::optional<std::string> Exchange(std::uint16_t port, std::string_view bytes,
                                    const std::string& source = {});
// Connects, sends `bytes` and tells whether the server ended the connection
// with a reset (also while the bytes were still going out).
bool SendEndsWithReset(std::uint16_t port, std::string_view bytes, const std::string& source = {},
                       int timeoutMs = kReplyTimeoutMs);
// One command line (CR LF added), the whole reply.
std::string Command(std::uint16_t port, std::string_view line, const std::string& source = {});

// A stream frame holding `data` (big-endian length).
std::string StreamFrame(std::string_view data);
// The data of a reply that is one stream frame; nullopt when it is not
// exactly that.
std::optional<std::string> FrameData(const std::string& reply);
// The records of a reply that is one listing frame; nullopt when malformed.
std::optional<std::vector<wire::FindData>> ListingEntries(const std::string& reply);
// Sorted entry names of a listing reply (empty on malformed reply).
std::vector<std::string> ListingNames(const std::string& reply);

}  // namespace zavu::test
