// POSIX sockets. A connect is made non-blocking for its wait only, so its
// timeout is ours rather than the system's (which can be minutes); after it
// the socket blocks again and SO_RCVTIMEO / SO_SNDTIMEO bound every later
// call, including the decoder's reads of the stream body.
#include "platform/sockets.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/socket_limit.h"

namespace zlt {

namespace {

constexpr size_t ERROR_TEXT_CHARS = 256;
thread_local char g_error_text[ERROR_TEXT_CHARS] = "Success";

void keep_error(const char* text) {
    std::snprintf(g_error_text, sizeof g_error_text, "%s", text);
}

void keep_errno(int err) {
    keep_error(std::strerror(err));
}

constexpr int64_t MAX_IO_BYTES = int64_t{1} << 30;

size_t clamp_io(int64_t size) {
    return static_cast<size_t>(size > MAX_IO_BYTES ? MAX_IO_BYTES : size);
}

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

void set_timeouts(int fd, int timeout_ms) {
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects fd to the address within timeout_ms. Returns 0, or the error.
int connect_within(int fd, const sockaddr* address, socklen_t length, int timeout_ms) {
    if (!set_blocking(fd, false)) return errno;
    if (::connect(fd, address, length) == 0) return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR && platform_interrupt_signal() == 0);
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t err_length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_length) != 0) return errno;
    return err;
}

}  // namespace

int platform_tcp_connect(const char* host, const char* port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const bool limited = socket_limit_prepare(&hints, &host);
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host, port, &hints, &list);
    if (rc != 0) {
        keep_error(limited            ? SOCKET_LIMIT_TEXT
                   : rc == EAI_SYSTEM ? std::strerror(errno)
                                      : ::gai_strerror(rc));
        return -1;
    }
    int last_error = EADDRNOTAVAIL;
    int connected = -1;
    for (const addrinfo* a = list; a != nullptr && connected < 0; a = a->ai_next) {
        if (!socket_limit_allows(a->ai_addr)) {
            last_error = -1;
            continue;
        }
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        const int err = connect_within(fd, a->ai_addr, a->ai_addrlen, timeout_ms);
        if (err == 0 && set_blocking(fd, true)) {
            set_timeouts(fd, timeout_ms);
            connected = fd;
        } else {
            last_error = err != 0 ? err : errno;
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    if (connected < 0) {
        if (last_error == -1) {
            keep_error(SOCKET_LIMIT_TEXT);
        } else {
            keep_errno(last_error);
        }
    }
    return connected;
}

int64_t platform_socket_send_all(int fd, const void* data, int64_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not a signal
        // that ends the process.
        const ssize_t put = ::send(fd, bytes + done, clamp_io(size - done), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            keep_errno(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
            return -1;
        }
        if (put == 0) return 0;
        done += put;
    }
    return size;
}

int64_t platform_socket_recv(int fd, void* buffer, int64_t size) {
    if (size <= 0) return 0;
    ssize_t got;
    do {
        got = ::recv(fd, buffer, clamp_io(size), 0);
    } while (got < 0 && errno == EINTR && platform_interrupt_signal() == 0);
    if (got < 0) keep_errno(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    return got;
}

int64_t platform_socket_recv_within(int fd, void* buffer, int64_t size, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, wait_ms < 0 ? 0 : wait_ms);
    } while (ready < 0 && errno == EINTR && platform_interrupt_signal() == 0);
    if (ready < 0) {
        keep_errno(errno);
        return -1;
    }
    if (ready == 0) {
        keep_errno(ETIMEDOUT);
        return -1;
    }
    return platform_socket_recv(fd, buffer, size);
}

int platform_socket_close(int fd) {
    return ::close(fd) == 0 ? 0 : -1;
}

const char* platform_socket_error_text() {
    return g_error_text;
}

}  // namespace zlt
