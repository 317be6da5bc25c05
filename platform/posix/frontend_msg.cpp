// Front-end messages over a Unix-domain stream socket. The connect is made
// non-blocking for its wait (a listener with a full backlog must not hold
// the encoder up); after it, SO_SNDTIMEO / SO_RCVTIMEO bound each send and
// the wait for the answer.
#include "platform/frontend_msg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zlt {

namespace {

constexpr size_t MESSAGE_HEAD_BYTES = 8;

// Writes the bytes lowest first whatever the host's order: 0x12345678 becomes 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// A stream socket may take only part of the data, so the rest is sent in further turns.
// MSG_NOSIGNAL makes a closed peer show as an error, where SIGPIPE would by default end the
// process.
bool send_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// True when the listener's process runs as this user; true as well where
// the system cannot tell (the socket's owner has been checked already).
bool peer_is_this_user(int fd) {
#ifdef SO_PEERCRED
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::getuid();
#else
    (void)fd;
    return true;
#endif
}

// poll also reports the socket ready when the connect has failed, so SO_ERROR decides; a timeout
// counts as failure too.
bool wait_writable(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int err = 0;
    socklen_t length = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err == 0;
}

}  // namespace

// For user 1000 the name app gives /tmp/app-1000 when neither variable holds an absolute path.
// Setting shared tells the caller that other users may create entries in that directory, so the
// owner needs checking. Returns false when the path would be cut to fit cap.
bool platform_frontend_socket_path(const char* name, char* out, size_t cap, bool* shared) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int n;
    if (runtime != nullptr && runtime[0] == '/') {
        *shared = false;
        n = std::snprintf(out, cap, "%s/%s", runtime, name);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp == nullptr || tmp[0] != '/') tmp = "/tmp";
        *shared = true;
        n = std::snprintf(out, cap, "%s/%s-%u", tmp, name, static_cast<unsigned>(::getuid()));
    }
    return n > 0 && static_cast<size_t>(n) < cap;
}

int platform_frontend_connect(const char* name, int timeout_ms) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool shared = false;
    if (!platform_frontend_socket_path(name, address.sun_path, sizeof address.sun_path, &shared)) {
        return -1;
    }
    if (shared) {
        // lstat: a link planted in the shared directory is not followed.
        struct stat st;
        if (::lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != ::getuid()) {
            return -1;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    // The wait is only for EINPROGRESS; another error, such as the EAGAIN Linux gives for a full
    // backlog, fails at once.
    bool ok = rc == 0 || (errno == EINPROGRESS && wait_writable(fd, timeout_ms));
    if (ok && shared) ok = peer_is_this_user(fd);
    // Back to blocking mode, since the send and receive timeouts set below have no effect on a
    // non-blocking socket.
    const int flags = ok ? ::fcntl(fd, F_GETFL, 0) : -1;
    ok = ok && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 microseconds. A timeout of 0 means no limit to these options,
    // whereas poll would return at once.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends tag, size and data, then blocks for one answer byte; its value is not looked at, only that
// it came. A peer that closes or stays silent past the timeout gives false. With size 0 data is
// not touched and may be null.
bool platform_frontend_send(int fd, uint32_t tag, const void* data, uint32_t size) {
    if (fd < 0) return false;
    uint8_t head[MESSAGE_HEAD_BYTES];
    put_le32(head, tag);
    put_le32(head + 4, size);
    if (!send_all(fd, head, sizeof head) ||
        !send_all(fd, static_cast<const uint8_t*>(data), size)) {
        return false;
    }
    uint8_t answer = 0;
    ssize_t got;
    do {
        got = ::recv(fd, &answer, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

void platform_frontend_close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace zlt
