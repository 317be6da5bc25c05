// The connect limit of platform_set_socket_limit as both socket adapters
// apply it. Not part of the platform interface.
#pragma once

// The system's socket address records.
struct addrinfo;
struct sockaddr;

namespace zlt {

inline constexpr const char* SOCKET_LIMIT_TEXT = "Destination outside the socket limit";

// Whether the limit is on. When it is, hints ask for numbers only (no name
// service is ever asked) and *host is the number a name it knows stands for
// ("localhost": 127.0.0.1).
bool socket_limit_prepare(addrinfo* hints, const char** host);

// Whether the limit lets a connect go to address (true while it is off).
bool socket_limit_allows(const sockaddr* address);

}  // namespace zlt
