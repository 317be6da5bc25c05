// Fuzz target: the player's HTTP client against a server of this process on
// 127.0.0.1 that answers each connection with the next part of the input
// (response head and body; parts are separated by "#NEXT#"), so status
// lines, header lines, redirections and bodies are all the fuzzer's. The
// first byte picks the URL's form (credentials, spaces, "localhost", a path
// or none), whether the server is named as a proxy, and whether the body is
// decoded by the player's driver (into the null device) or read as it
// comes. The socket limit keeps every connect on the server's own address
// and port, whatever a redirection names, and no name service is asked.
// Checks the client's promises: an open either fails or gives a socket
// handle, and the body read is the bytes after the response head.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define FUZZ_TARGET_NAME "http_fuzz"
#include "fuzz/dropping_console.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "share/console_writer.h"
#include "zltplay/decode_file.h"
#include "zltplay/net_input.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

constexpr size_t MAX_INPUT_BYTES = size_t{1} << 17;
constexpr int MAX_RESPONSES = 8;
// The client's timeouts: short, since the server never keeps it waiting.
constexpr int CLIENT_TIMEOUT_MS = 2000;
constexpr int SERVER_TIMEOUT_MS = 2000;
constexpr size_t REQUEST_MAX_BYTES = 65536;

struct Server {
    int listen_fd = -1;
    uint16_t port = 0;
    std::mutex lock;
    std::vector<std::string> responses;  // of the current input
    size_t next = 0;                     // the response the next connection gets
    size_t finished = 0;                 // connections of the current input closed
    std::condition_variable closed;
};

Server g_server;

void set_timeout(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One connection: the request head is read (up to its blank line), the next
// response is sent, the sending side is shut, and the connection is closed
// once the client has closed its side (or the timeout passed).
void answer(int fd) {
    set_timeout(fd, SERVER_TIMEOUT_MS);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < REQUEST_MAX_BYTES) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
    }
    std::string response;
    {
        std::lock_guard<std::mutex> guard(g_server.lock);
        if (g_server.next < g_server.responses.size()) response = g_server.responses[g_server.next];
        ++g_server.next;
    }
    size_t sent = 0;
    while (sent < response.size()) {
        const ssize_t put =
            ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<size_t>(put);
    }
    (void)::shutdown(fd, SHUT_WR);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}

// Counts the connection as closed once everything it held is freed.
void serve_connection(int fd) {
    answer(fd);
    {
        std::lock_guard<std::mutex> guard(g_server.lock);
        ++g_server.finished;
    }
    g_server.closed.notify_all();
}

void serve() {
    for (;;) {
        const int fd = ::accept(g_server.listen_fd, nullptr, nullptr);
        if (fd >= 0) serve_connection(fd);
    }
}

bool start_server() {
    g_server.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_server.listen_fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(g_server.listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(g_server.listen_fd, 16) != 0 ||
        ::getsockname(g_server.listen_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return false;
    }
    g_server.port = ntohs(a.sin_port);
    // Ends with the process.
    std::thread(serve).detach();
    return true;
}

bool start_once() {
    FUZZ_REQUIRE(start_server());
    platform_set_socket_limit({true, g_server.port});
    for (const char* name : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) ::unsetenv(name);
    console_set_backend(&fuzz::DROPPING_CONSOLE);
    decode_init();
    decode_set_pause([](int) {});
    return true;
}

// The bytes after the response head of the response the client took: the
// status line, then header lines up to one that begins with CR or LF.
bool expected_body(const std::string& response, std::string* body) {
    size_t at = response.find('\n');
    if (at == std::string::npos) return false;
    for (++at;;) {
        const size_t end = response.find('\n', at);
        if (end == std::string::npos) return false;
        const bool last = response[at] == '\r' || response[at] == '\n';
        at = end + 1;
        if (last) break;
    }
    *body = response.substr(at);
    return true;
}

// The body behind an open that succeeded: decoded by the player's driver,
// or read and compared with the response the client took; then closed.
void check_handle(int handle, bool decode, size_t taken,
                  const std::vector<std::string>& responses) {
    FUZZ_REQUIRE(platform_input_is_socket(handle));
    FUZZ_REQUIRE(taken >= 1 && taken <= static_cast<size_t>(NET_MAX_REDIRECTIONS) + 1);
    if (decode) {
        (void)decode_file(NULL_DEVICE_DESCRIPTOR, handle, 0.0, 0.0);
    } else {
        std::string body;
        uint8_t buffer[4096];
        for (;;) {
            const int64_t got = read_input(handle, buffer, sizeof buffer);
            if (got <= 0) break;
            body.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
        }
        std::string expected;
        if (taken <= responses.size() && expected_body(responses[taken - 1], &expected)) {
            FUZZ_REQUIRE(body == expected);
        }
    }
    FUZZ_REQUIRE(platform_close_input(handle) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start_once();
    (void)started;
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    fuzz::Cursor in{data, size};
    const uint8_t setup = in.byte();

    std::vector<std::string> responses;
    while (responses.size() < MAX_RESPONSES) {
        size_t used = 0;
        responses.push_back(fuzz::split_at(in.data, in.size, "#NEXT#", &used));
        if (used == in.size &&
            (in.size < 6 || std::memcmp(in.data + in.size - 6, "#NEXT#", 6) != 0)) {
            break;
        }
        in.data += used;
        in.size -= used;
    }
    {
        std::lock_guard<std::mutex> guard(g_server.lock);
        g_server.responses = responses;
        g_server.next = 0;
        g_server.finished = 0;
    }

    const std::string port = std::to_string(g_server.port);
    static const char* const FORMS[8] = {"http://127.0.0.1:%s/a.zlt",
                                         "http://user:secret@127.0.0.1:%s/a b.zlt",
                                         "http://localhost:%s/dir/a.zlt?x=1",
                                         "HTTP://127.0.0.1:%s",
                                         "127.0.0.1:%s/a.zlt",
                                         "ftp://127.0.0.1:%s/a.zlt",
                                         "http://u@127.0.0.1:%s/",
                                         "http://127.0.0.1:%s/%%41.zlt"};
    char url[256];
    std::snprintf(url, sizeof url, FORMS[setup & 7], port.c_str());
    const bool proxy = (setup & 8) != 0;
    if (proxy) ::setenv("http_proxy", ("http://127.0.0.1:" + port + "/").c_str(), 1);
    net_input_reset();
    net_input_set_timeout_ms(CLIENT_TIMEOUT_MS);
    const bool decode = (setup & 16) != 0;
    console_set_silent((setup & 32) != 0);

    const int handle = open_url(url);
    if (proxy) ::unsetenv("http_proxy");
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(g_server.lock);
        taken = g_server.next;
    }
    if (handle >= 0) check_handle(handle, decode, taken, responses);
    // The input ends when the server has closed its connections and nothing
    // it held is left: libFuzzer takes memory that outlives an input for a
    // leak and scans for one.
    std::unique_lock<std::mutex> guard(g_server.lock);
    (void)g_server.closed.wait_for(guard, std::chrono::milliseconds(2 * SERVER_TIMEOUT_MS),
                                   [] { return g_server.finished >= g_server.next; });
    std::vector<std::string>().swap(g_server.responses);
    return 0;
}

}  // namespace zlt
