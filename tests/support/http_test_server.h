// A small HTTP server for tests, on a thread of the test process. It listens
// on the loopback address only (127.0.0.1, or ::1 when asked), on a port the
// system picks, and is bounded: it takes at most max_connections connections
// and stops after lifetime_ms whatever happens. Each request head (up to the
// blank line) is recorded; the responder returns the bytes to answer with,
// or nullopt to accept and never answer (the connection stays open, silent,
// until the server stops). With hold set, answered connections stay open
// too, so the client sees a server that stops sending. With trickle_ms set,
// an answer goes out trickle_bytes at a time, trickle_ms apart (a server that
// sends its head without end, or drips its body), after the first
// trickle_after bytes at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zlt {

class HttpTestServer {
public:
    // request: the request head; index: 0 for the first connection.
    using Responder =
        std::function<std::optional<std::string>(const std::string& request, int index)>;

    struct Options {
        bool ipv6 = false;
        bool hold = false;
        int trickle_ms = 0;
        size_t trickle_bytes = 1;
        size_t trickle_after = 0;
        int max_connections = 16;
        int lifetime_ms = 20000;
    };

    explicit HttpTestServer(Responder responder)
        : HttpTestServer(std::move(responder), Options{}) {}
    HttpTestServer(Responder responder, Options options)
        : responder_(std::move(responder)),
          max_connections_(options.max_connections),
          hold_(options.hold),
          trickle_ms_(options.trickle_ms),
          trickle_bytes_(options.trickle_bytes),
          trickle_after_(options.trickle_after) {
        const bool ipv6 = options.ipv6;
        const int lifetime_ms = options.lifetime_ms;
        listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return;
        const int one = 1;
        (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bool bound = false;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        sockaddr_storage got{};
        socklen_t length = sizeof got;
        if (!bound || ::listen(listen_fd_, 8) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&got), &length) != 0) {
            ::close(listen_fd_);
            listen_fd_ = -1;
            return;
        }
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime_ms);
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpTestServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    [[nodiscard]] bool ok() const { return listen_fd_ >= 0; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string port_text() const { return std::to_string(port_); }

    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Bytes of answers sent so far (counted as they go out).
    [[nodiscard]] size_t sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    bool expired() const { return stop_ || std::chrono::steady_clock::now() >= deadline_; }

    // The request head, read until the blank line, the peer's end, or 2 s.
    static std::string read_head(int fd) {
        std::string head;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (head.find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;
            head.append(buf, static_cast<size_t>(got));
        }
        return head;
    }

    void serve() {
        std::vector<int> silent;
        int served = 0;
        while (!expired() && served < max_connections_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::string head = read_head(fd);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(head);
            }
            const std::optional<std::string> answer = responder_(head, served++);
            if (!answer) {
                silent.push_back(fd);
                continue;
            }
            size_t done = 0;
            while (done < answer->size() && !expired()) {
                const bool trickling = trickle_ms_ > 0 && done >= trickle_after_;
                const size_t n =
                    std::min(answer->size() - done, trickling         ? trickle_bytes_
                                                    : trickle_ms_ > 0 ? trickle_after_ - done
                                                                      : answer->size() - done);
                const ssize_t put = ::send(fd, answer->data() + done, n, MSG_NOSIGNAL);
                if (put <= 0) break;
                done += static_cast<size_t>(put);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    sent_ += static_cast<size_t>(put);
                }
                if (trickling) std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms_));
            }
            if (hold_) {
                silent.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        // Silent connections stay open until the server ends.
        while (!silent.empty() && !expired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const int fd : silent) ::close(fd);
    }

    Responder responder_;
    int max_connections_;
    bool hold_;
    int trickle_ms_;
    size_t trickle_bytes_;
    size_t trickle_after_;
    size_t sent_ = 0;
    int listen_fd_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A whole response: status line, headers (each ending in CR LF), blank line,
// body.
inline std::string http_response(const std::string& status, const std::string& headers,
                                 const std::string& body = {}) {
    return "HTTP/1.0 " + status + "\r\n" + headers + "\r\n" + body;
}

}  // namespace zlt
