/*
 * Tells whether a peer address belongs to this host. The text is parsed to raw bytes, compared
 * with the loopback address of its family, and then with the interface addresses until one
 * matches. Text that does not parse, or an interface list that cannot be read, gives false.
 */
#include "server/net/own_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace zavu {
namespace {

// An address as its family and raw bytes, so that texts differing only in
// spelling ("::1", "0::1") compare equal.
struct Raw {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
};

bool Parse(const std::string& ip, Raw& raw) {
    if (::inet_pton(AF_INET, ip.c_str(), raw.bytes) == 1) {
        raw.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, ip.c_str(), raw.bytes) == 1) {
        raw.family = AF_INET6;
        return true;
    }
    return false;
}

// An interface may come without an address, hence the null test. The family must match before the
// casts, since it decides which structure the pointer leads to.
bool Same(const Raw& a, const sockaddr* sa) {
    if (!sa || sa->sa_family != a.family) return false;
    if (a.family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return std::memcmp(&in->sin_addr, a.bytes, 4) == 0;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return std::memcmp(&in6->sin6_addr, a.bytes, 16) == 0;
}

}  // namespace

bool IsOwnAddress(const std::string& ip) {
    Raw raw;
    if (!Parse(ip, raw)) return false;
    Raw loopback;
    if (raw.family == AF_INET) {
        Parse("127.0.0.1", loopback);
        if (std::memcmp(raw.bytes, loopback.bytes, 4) == 0) return true;
    } else {
        Parse("::1", loopback);
        if (std::memcmp(raw.bytes, loopback.bytes, 16) == 0) return true;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    // Ends at the first match without returning, so the list is still freed.
    for (ifaddrs* i = list; i && !own; i = i->ifa_next) own = Same(raw, i->ifa_addr);
    ::freeifaddrs(list);
    return own;
}

}  // namespace zavu
