// The connect limit: loopback addresses only and, with a port given, that
// port only. Process-wide, set by tests and fuzz targets before they connect.
#include "platform/socket_limit.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/sockets.h"

namespace zlt {

namespace {

std::atomic<bool> g_loopback_only{false};
std::atomic<uint16_t> g_limit_port{0};

bool is_loopback(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

uint16_t port_of(const sockaddr* a) {
    if (a->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
    if (a->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port);
    return 0;
}

}  // namespace

void platform_set_socket_limit(SocketLimit limit) {
    // The port goes in before the flag. socket_limit_allows reads them the other way round, so a
    // thread that sees the limit on finds this call's port or a later one.
    g_limit_port.store(limit.port);
    g_loopback_only.store(limit.loopback_only);
}

bool socket_limit_prepare(addrinfo* hints, const char** host) {
    if (!g_loopback_only.load()) return false;
    // Numeric-only flags keep the lookup from asking a name server. A host name would then fail,
    // hence the swap for "localhost", matched in lower case only.
    hints->ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (std::strcmp(*host, "localhost") == 0) *host = "127.0.0.1";
    return true;
}

bool socket_limit_allows(const sockaddr* address) {
    if (!g_loopback_only.load()) return true;
    const uint16_t port = g_limit_port.load();
    // Port 0 admits every port; an address of any other family fails is_loopback.
    return is_loopback(address) && (port == 0 || port_of(address) == port);
}

}  // namespace zlt
