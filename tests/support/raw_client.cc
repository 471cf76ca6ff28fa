/*
 * Plays the client's side of a conversation over IPv4 sockets and takes the replies apart. Connect
 * underlies both Exchange and SendEndsWithReset; Exchange gathers a whole reply through ReadToEnd,
 * and Command wraps it for single lines. FrameData, ListingEntries and ListingNames work on that
 * finished string and need no socket. ListenOnLoopback stands apart and provides a listening end
 * instead.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/wire/frames.h"

namespace zavu::test {

net::UniqueFd Connect(std::uint16_t port, const std::string& source, const std::string& host) {
    net::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (!source.empty()) {
        // The local port stays 0, so the system picks a free one and only the address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// The time-out bounds each wait, not the whole read: a peer sending one byte every 9 seconds never
// trips the default of 10000 ms. When a read fails, the bytes gathered so far are dropped.
std::optional<std::string> ReadToEnd(int fd, int timeoutMs) {
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = net::ReadSome(fd, buffer, sizeof buffer, timeoutMs);
        if (n == 0) return data;
        if (n < 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

bool EndsWithReset(int fd, int timeoutMs) {
    char buffer[65536];
    for (;;) {
        if (!net::WaitReadable(fd, timeoutMs)) return false;
        // Calls recv directly because the verdict rests on errno: 0 is an orderly close and gives
        // false, ECONNRESET gives true.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == ECONNRESET;
    }
}

std::optional<std::string> Exchange(std::uint16_t port, std::string_view bytes,
                                    const std::string& source) {
    auto fd = Connect(port, source);
    if (!fd || !net::WriteAll(fd.get(), bytes.data(), bytes.size())) return std::nullopt;
    return ReadToEnd(fd.get());
}

bool SendEndsWithReset(std::uint16_t port, std::string_view bytes, const std::string& source,
                       int timeoutMs) {
    auto fd = Connect(port, source);
    if (!fd) return false;
    // A reset can arrive while bytes are still going out; the write then fails, and there is
    // nothing left to read.
    if (!net::WriteAll(fd.get(), bytes.data(), bytes.size()))
        return errno == ECONNRESET || errno == EPIPE;
    return EndsWithReset(fd.get(), timeoutMs);
}

std::string Command(std::uint16_t port, std::string_view line, const std::string& source) {
    std::string bytes(line);
    bytes += "\r\n";
    // The marker keeps a failed exchange apart from a server that closed without a word, which
    // gives an empty string.
    return Exchange(port, bytes, source).value_or("<no end>");
}

std::string StreamFrame(std::string_view data) { return *wire::MakeStreamFrame(data); }

std::optional<std::string> FrameData(const std::string& reply) {
    if (reply.size() < 4) return std::nullopt;
    wire::LengthBytes header;
    std::memcpy(header.data(), reply.data(), 4);
    auto length = wire::DecodeStreamFrameLength(header);
    // The sign is tested before the cast, which would turn a negative length into a huge one. With
    // a length of 5 only a reply of 9 bytes passes; 8 or 10 give nullopt.
    if (length < 0 || reply.size() != 4 + static_cast<std::size_t>(length)) return std::nullopt;
    return reply.substr(4);
}

std::optional<std::vector<wire::FindData>> ListingEntries(const std::string& reply) {
    if (reply.size() < 4) return std::nullopt;
    wire::LengthBytes header;
    std::memcpy(header.data(), reply.data(), 4);
    auto count = wire::DecodeListingCount(header);
    // The count is in bytes, not records, so it must also be a whole multiple of the record size.
    if (reply.size() != 4 + std::size_t{count} || count % wire::kFindRecordSize != 0)
        return std::nullopt;
    return wire::DecodeListingRecords(std::string_view(reply).substr(4));
}

std::vector<std::string> ListingNames(const std::string& reply) {
    std::vector<std::string> names;
    if (auto entries = ListingEntries(reply))
        for (const auto& e : *entries) names.push_back(e.cFileName);
    std::sort(names.begin(), names.end());
    return names;
}

net::UniqueFd ListenOnLoopback(int& port) {
    net::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return net::UniqueFd();
    // Binding to port 0 let the system choose; getsockname tells which port it was. On failure
    // `port` keeps its old value.
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return listener;
}

}  // namespace zavu::test
