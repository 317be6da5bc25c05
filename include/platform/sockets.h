// Sockets adapter: TCP connections over IPv4 and IPv6 (POSIX sockets, names
// resolved with getaddrinfo) with connect, send and receive timeouts, so an
// unresponsive server ends a call instead of stalling its caller. Keeps the
// text of the last failure per thread; no other state. Called by the
// decoder's network input. Waits end early after a noted interrupt
// (platform/process.h).
#pragma once

#include <cstdint>

namespace zlt {

// Resolves host (a name, an IPv4 address or an IPv6 address without
// brackets) and port (decimal text), and connects a TCP stream socket to the
// first address that accepts within timeout_ms milliseconds. The socket is
// left blocking, with send and receive timeouts of timeout_ms: a call that
// waits longer fails (platform_socket_recv returns -1). Returns the socket
// descriptor, or -1 with platform_socket_error_text() telling why.
[[nodiscard]] int platform_tcp_connect(const char* host, const char* port, int timeout_ms);

// Confines every later platform_tcp_connect to this machine, for tests and
// fuzz targets that hand the client untrusted redirections: with
// loopback_only, host must be an address in 127.0.0.0/8, "::1" or
// "localhost" (taken as 127.0.0.1), looked up without asking any name
// service, and with port nonzero the port must be that one; any other
// destination fails ("Destination outside the socket limit") before anything
// is sent. Process-wide; off by default.
struct SocketLimit {
    bool loopback_only;
    uint16_t port;  // 0: any
};
void platform_set_socket_limit(SocketLimit limit);

// Sends all size bytes, repeating partial and interrupted sends. Returns
// size, 0 when the peer no longer takes data, or -1 on an error (a send
// timeout included) with the error text kept.
[[nodiscard]] int64_t platform_socket_send_all(int fd, const void* data, int64_t size);

// One receive of up to size bytes (interrupted calls are repeated, except
// after a noted interrupt, platform_interrupt_signal). Returns the bytes
// received, 0 when the peer has closed, -1 on an error, a timeout or an
// interrupt with the error text kept.
[[nodiscard]] int64_t platform_socket_recv(int fd, void* buffer, int64_t size);

// platform_socket_recv that waits at most wait_ms milliseconds (>= 0) for
// data, whatever the socket's own timeout: a caller with a deadline of its
// own passes what is left of it. Returns as platform_socket_recv; a wait
// that ends without data fails with the timeout's text.
[[nodiscard]] int64_t platform_socket_recv_within(int fd, void* buffer, int64_t size, int wait_ms);

// Closes a socket. Returns 0, or -1.
int platform_socket_close(int fd);

// The text of this thread's last failure of a call above.
[[nodiscard]] const char* platform_socket_error_text();

}  // namespace zlt
