// WinSock 2.2 sockets: TCP over IPv4 and IPv6 (getaddrinfo), a connect
// made non-blocking for its wait so its timeout is ours, then blocking
// sends and receives bounded by SO_SNDTIMEO / SO_RCVTIMEO. The library is
// started once, at the first connect; a failed start is tried again at the
// next one.
#include "platform/sockets.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/socket_limit.h"

namespace zlt {

namespace {

constexpr size_t ERROR_TEXT_CHARS = 256;
// Each thread has its own text. A success does not reset it, so it is worth reading only right
// after a call that failed, on the same thread.
thread_local char g_error_text[ERROR_TEXT_CHARS] = "Success";
bool g_started = false;

constexpr int64_t MAX_IO_BYTES = int64_t{1} << 30;

// WinSock takes int counts. A 3 GiB request becomes at most 1 GiB per call, so a caller that needs
// every byte must loop, as platform_socket_send_all does.
int clamp_io(int64_t size) {
    return static_cast<int>(size > MAX_IO_BYTES ? MAX_IO_BYTES : size);
}

void keep_error(const char* text) {
    std::snprintf(g_error_text, sizeof g_error_text, "%s", text);
}

// The system's text for a WinSock error, without its line end.
void keep_wsa_error(int err) {
    if (err == WSAETIMEDOUT) {
        keep_error("Connection timed out");
        return;
    }
    // A separate buffer is needed because keep_error prints into g_error_text, and snprintf must
    // not read from the buffer it writes.
    char text[ERROR_TEXT_CHARS];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
    if (n == 0) {
        std::snprintf(g_error_text, sizeof g_error_text, "WinSock error %d", err);
        return;
    }
    size_t len = std::strlen(text);
    // Trims from the back, so "Refused.\r\n" becomes "Refused".
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n' || text[len - 1] == ' ' ||
                       text[len - 1] == '.')) {
        text[--len] = '\0';
    }
    keep_error(text);
}

// Starts WinSock 2.2 on first use. The messages are the system's own
// diagnostics of a missing or wrong library.
bool start_library() {
    if (g_started) return true;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::fputs("Can't find WinSock DLL\n", stderr);
        keep_error("Can't find WinSock DLL");
        return false;
    }
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        std::fprintf(stderr, "Wrong version of WinSock DLL: %d.%d\n", HIBYTE(data.wVersion),
                     LOBYTE(data.wVersion));
        keep_error("Wrong version of WinSock DLL");
        // WSAStartup can succeed with a lower version than asked for. That start still has to be
        // balanced, and g_started stays false.
        WSACleanup();
        return false;
    }
    g_started = true;
    return true;
}

bool set_blocking(SOCKET s, bool blocking) {
    // FIONBIO takes the opposite sense: nonzero turns blocking off.
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

void set_timeouts(SOCKET s, int timeout_ms) {
    // WinSock expects these options as a DWORD of milliseconds, not a timeval. Zero would mean no
    // time limit.
    const DWORD ms = static_cast<DWORD>(timeout_ms);
    (void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    (void)setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Connects s within timeout_ms. Returns 0 or the WinSock error.
int connect_within(SOCKET s, const sockaddr* address, int length, int timeout_ms) {
    // The socket is still non-blocking on return, even after success; the caller switches it back.
    if (!set_blocking(s, false)) return WSAGetLastError();
    if (::connect(s, address, length) == 0) return 0;
    const int err = WSAGetLastError();
    // WSAEWOULDBLOCK is the normal answer here: the connect goes on in the background and select
    // waits for its outcome.
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // WinSock reports a failed connect in the exception set, not the writable one. Without this
    // set a refusal would go unnoticed until the timeout ran out.
    FD_SET(s, &failed);
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 us.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    const int ready = ::select(0, nullptr, &writable, &failed, &tv);
    if (ready == SOCKET_ERROR) return WSAGetLastError();
    if (ready == 0) return WSAETIMEDOUT;
    int so_error = 0;
    int so_length = sizeof so_error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &so_length) != 0) {
        return WSAGetLastError();
    }
    // Returning the zero would tell the caller that the connect had worked.
    if (FD_ISSET(s, &failed) && so_error == 0) return WSAECONNREFUSED;
    return so_error;
}

}  // namespace

// Tries the resolved addresses in order and returns the first socket that connects, or -1 with the
// error text set. The timeout applies to each address, not to the whole call: two silent addresses
// at 5000 ms take about 10 s, and name lookup comes on top.
int platform_tcp_connect(const char* host, const char* port, int timeout_ms) {
    if (!start_library()) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Must come before getaddrinfo, since it is handed both the hints and the host name that the
    // lookup uses.
    const bool limited = socket_limit_prepare(&hints, &host);
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host, port, &hints, &list);
    if (rc != 0) {
        if (limited) {
            keep_error(SOCKET_LIMIT_TEXT);
        } else {
            keep_wsa_error(rc);
        }
        return -1;
    }
    int last_error = WSAEADDRNOTAVAIL;
    int connected = -1;
    for (const addrinfo* a = list; a != nullptr && connected < 0; a = a->ai_next) {
        if (!socket_limit_allows(a->ai_addr)) {
            // -1 marks an address turned down by the limit, as opposed to a WinSock code. The last
            // failure in the list decides which text is kept.
            last_error = -1;
            continue;
        }
        // The overlapped attribute is required for SO_RCVTIMEO and SO_SNDTIMEO to work on a
        // WSASocketW socket. Without inheritance, a child process cannot hold the connection open.
        const SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last_error = WSAGetLastError();
            continue;
        }
        const int err = connect_within(s, a->ai_addr, static_cast<int>(a->ai_addrlen), timeout_ms);
        if (err == 0 && set_blocking(s, true)) {
            set_timeouts(s, timeout_ms);
            connected = static_cast<int>(s);
        } else {
            // A zero err here means the connect worked but the return to blocking mode failed.
            last_error = err != 0 ? err : WSAGetLastError();
            closesocket(s);
        }
    }
    ::freeaddrinfo(list);
    if (connected < 0) {
        if (last_error == -1) {
            keep_error(SOCKET_LIMIT_TEXT);
        } else {
            keep_wsa_error(last_error);
        }
    }
    return connected;
}

// Returns size once everything is sent. After an error it returns -1, and how much had already
// gone out is not reported.
int64_t platform_socket_send_all(int fd, const void* data, int64_t size) {
    const auto* bytes = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < size) {
        const int put = ::send(static_cast<SOCKET>(fd), bytes + done, clamp_io(size - done), 0);
        if (put == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            if (err == WSAEINTR) continue;
            keep_wsa_error(err);
            return -1;
        }
        if (put == 0) return 0;
        done += put;
    }
    return size;
}

// Makes one successful receive at most, so fewer bytes than asked for are normal; 0 means the peer
// has closed, or that size was not positive.
int64_t platform_socket_recv(int fd, void* buffer, int64_t size) {
    if (size <= 0) return 0;
    for (;;) {
        const int got =
            ::recv(static_cast<SOCKET>(fd), static_cast<char*>(buffer), clamp_io(size), 0);
        if (got != SOCKET_ERROR) return got;
        const int err = WSAGetLastError();
        // An interrupted call is repeated only while no interrupt is noted; otherwise the caller
        // gets -1 and can stop.
        if (err == WSAEINTR && platform_interrupt_signal() == 0) continue;
        keep_wsa_error(err);
        return -1;
    }
}

int64_t platform_socket_recv_within(int fd, void* buffer, int64_t size, int wait_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(fd), &readable);
    // A negative wait becomes a poll that returns at once.
    const int ms = wait_ms < 0 ? 0 : wait_ms;
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR) {
        keep_wsa_error(WSAGetLastError());
        return -1;
    }
    if (ready == 0) {
        keep_wsa_error(WSAETIMEDOUT);
        return -1;
    }
    // A close by the peer also counts as readable, so this can return 0.
    return platform_socket_recv(fd, buffer, size);
}

int platform_socket_close(int fd) {
    return closesocket(static_cast<SOCKET>(fd)) == 0 ? 0 : -1;
}

const char* platform_socket_error_text() {
    return g_error_text;
}

}  // namespace zlt
