// WinSock 2.2 through the sockets adapter and the decoder's URL input,
// against servers of the test's own on the loopback addresses.
#include "platform/sockets.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "zltplay/net_input.h"

namespace zlt {

namespace {

// A one-connection server on a thread: accepts, reads what the client
// sends up to a blank line (or any bytes with answer_at_once), answers with
// `reply` (or nothing, holding the connection, when silent), then closes.
class LoopbackServer {
public:
    // When a step fails, listener_ ends as INVALID_SOCKET and thread_ stays null, so ok() is false
    // and the destructor skips the thread. WSAStartup is counted per process, and the destructor
    // gives back this one use.
    LoopbackServer(int family, std::string reply, bool silent = false)
        : reply_(std::move(reply)), silent_(silent) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(family, SOCK_STREAM, IPPROTO_TCP);
        if (listener_ == INVALID_SOCKET) return;
        sockaddr_storage address{};
        int length;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        // The port in the zeroed address is 0, which makes the system pick a free one; getsockname
        // then reads the chosen port back. Tests can therefore run side by side without agreeing
        // on a number.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            closesocket(listener_);
            listener_ = INVALID_SOCKET;
            return;
        }
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The socket is already listening, so a client may connect before the thread reaches
        // accept; the connection waits in the backlog.
        thread_ = CreateThread(nullptr, 0, &LoopbackServer::serve, this, 0, nullptr);
    }
    ~LoopbackServer() {
        if (thread_ != nullptr) {
            // Releases a silent serve() from its wait. The event and the listener are closed only
            // after the thread wait, since serve() uses both. A server that no client ever
            // connected to stays in accept, and the wait below then runs its full ten seconds.
            SetEvent(done_);
            WaitForSingleObject(thread_, 10000);
            CloseHandle(thread_);
            CloseHandle(done_);
        }
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        WSACleanup();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] bool ok() const { return listener_ != INVALID_SOCKET; }
    [[nodiscard]] std::string port() const { return std::to_string(port_); }
    // What the client sent (complete once the client has read the reply).
    [[nodiscard]] const std::string& request() const { return request_; }

private:
    static DWORD WINAPI serve(void* self) {
        auto* s = static_cast<LoopbackServer*>(self);
        const SOCKET c = accept(s->listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return 1;
        char buffer[1024];
        // The search covers everything received so far, so an end mark split over two receives is
        // still found. An HTTP request ends at its blank line; the plain tests send just "ping".
        while (s->request_.find("\r\n\r\n") == std::string::npos &&
               s->request_.find("ping") == std::string::npos) {
            const int got = recv(c, buffer, sizeof buffer, 0);
            // 0 means the client closed its side, a negative value an error; either way the server
            // goes on to its answer.
            if (got <= 0) break;
            s->request_.append(buffer, static_cast<size_t>(got));
        }
        if (s->silent_) {
            // The client gets neither data nor an end of stream meanwhile, so its receive can
            // finish only by its own timeout.
            WaitForSingleObject(s->done_, 10000);
        } else {
            send(c, s->reply_.data(), static_cast<int>(s->reply_.size()), 0);
        }
        // Marks the end of the stream after the reply, which the client sees as a receive of 0
        // bytes.
        shutdown(c, SD_SEND);
        closesocket(c);
        return 0;
    }
    std::string reply_;
    bool silent_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    HANDLE done_ = nullptr;
    HANDLE thread_ = nullptr;
    std::string request_;
};

TEST(Sockets, ConnectSendReceiveOverIpv4AndIpv6) {
    for (const int family : {AF_INET, AF_INET6}) {
        LoopbackServer server(family, "pong");
        if (!server.ok()) {
            // Only the IPv6 round may be skipped; a missing IPv4 loopback counts as a failure.
            EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback server";
            continue;  // a system without IPv6
        }
        const char* host = family == AF_INET6 ? "::1" : "127.0.0.1";
        const int fd = platform_tcp_connect(host, server.port().c_str(), 2000);
        ASSERT_GE(fd, 0) << host << ": " << platform_socket_error_text();
        EXPECT_EQ(platform_socket_send_all(fd, "ping", 4), 4);
        char reply[8] = {};
        int64_t total = 0;
        // TCP may deliver the four bytes in pieces, so each receive appends at total and asks only
        // for the rest. At most 4 of the 8 zeroed bytes are filled, which leaves reply terminated
        // for the string comparison.
        for (int64_t got; (got = platform_socket_recv(fd, reply + total, 4 - total)) > 0;)
            total += got;
        EXPECT_EQ(total, 4);
        EXPECT_STREQ(reply, "pong");
        EXPECT_EQ(platform_socket_recv(fd, reply, 4), 0);  // closed by the server
        EXPECT_EQ(platform_socket_close(fd), 0);
    }
}

TEST(Sockets, ASilentServerTimesOutAndAClosedPortIsRefused) {
    LoopbackServer server(AF_INET, "", true);
    ASSERT_TRUE(server.ok());
    const int fd = platform_tcp_connect("127.0.0.1", server.port().c_str(), 300);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform_socket_send_all(fd, "ping", 4), 4);
    char byte;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(platform_socket_recv(fd, &byte, 1), -1);
    // The bound lies well under the ten seconds for which the server holds the connection, so
    // passing shows that the client gave up by itself and not that the server closed.
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_STREQ(platform_socket_error_text(), "Connection timed out");
    platform_socket_close(fd);

    std::string closed_port;
    {
        LoopbackServer gone(AF_INET, "");
        ASSERT_TRUE(gone.ok());
        // A port that a listener has just given up is very likely to have nobody listening on it,
        // unlike a fixed number.
        closed_port = gone.port();
        // This connection gets serve() out of accept, and closing it ends the receive loop;
        // otherwise the destructor of gone would wait ten seconds.
        const int c =
            platform_tcp_connect("127.0.0.1", closed_port.c_str(), 1000);  // let it finish
        if (c >= 0) platform_socket_close(c);
    }
    EXPECT_EQ(platform_tcp_connect("127.0.0.1", closed_port.c_str(), 2000), -1);
    // Only the presence of a text is checked, not its wording.
    EXPECT_STRNE(platform_socket_error_text(), "");
}

TEST(Sockets, UrlInputReadsTheBodyThroughItsHandle) {
    LoopbackServer server(AF_INET,
                          "HTTP/1.0 200 OK\r\nContent-Type: audio/x-zlt\r\n\r\nZLQ body bytes");
    ASSERT_TRUE(server.ok());
    const std::string url = "http://127.0.0.1:" + server.port() + "/music/a b.zlt";
    const int handle = open_url(url.c_str());
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(platform_input_is_socket(handle));
    uint8_t body[64] = {};
    // "ZLQ body bytes" is 14 bytes, so the response header must have been consumed before this
    // read. The zeroed array terminates the text for the comparison below.
    EXPECT_EQ(read_input(handle, body, sizeof body), 14);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body)), "ZLQ body bytes");
    EXPECT_EQ(platform_close_input(handle), 0);
    EXPECT_FALSE(platform_input_is_socket(handle));
    // rfind with position 0 can match only at the very start, so this is a prefix test. The space
    // in the path must go out as %20, since a raw space would end the target in the request line.
    EXPECT_EQ(server.request().rfind("GET /music/a%20b.zlt HTTP/1.0\r\n", 0), 0u)
        << server.request();
    EXPECT_NE(server.request().find("Host: 127.0.0.1:" + server.port() + "\r\n"),
              std::string::npos);
}

}  // namespace

}  // namespace zlt
