// Network input against a local HTTP server (tests/support/http_test_server.h)
// on the loopback address: the request as it goes out (request line, headers,
// authorization), proxy mode, redirections, the failure messages and the
// timeouts, and whole decodes of a served stream by zltplay. The proxy
// variables are cleared for every test unless the test sets them; the only
// names used resolve nowhere because they go to a proxy (".test").
#include "zltplay/net_input.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "format/huffman_tables.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "share/console_writer.h"
#include "tests/support/files.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "zltplay/decode_file.h"
#include "zltplay/zltplay.h"

namespace zlt {

namespace {

constexpr const char* PROXY_VARIABLES[] = {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The request line of a request head.
std::string request_line(const std::string& head) {
    return head.substr(0, head.find("\r\n"));
}

// Everything left on an input handle.
std::string read_all(int handle) {
    std::string out;
    uint8_t buf[4096];
    for (;;) {
        const int64_t got = read_input(handle, buf, sizeof buf);
        if (got <= 0) break;
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(got));
        if (got < static_cast<int64_t>(sizeof buf)) break;
    }
    return out;
}

class NetInput : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : PROXY_VARIABLES) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value != nullptr ? std::optional<std::string>(value)
                                                 : std::nullopt);
            ::unsetenv(name);
        }
        net_input_reset();
        net_input_set_timeout_ms(3000);
        console_set_silent(false);  // a zltplay run before may have left it on
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                ::setenv(PROXY_VARIABLES[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(PROXY_VARIABLES[i]);
            }
        }
        net_input_reset();
    }

    // Opens url; on success reads the body and closes the handle.
    struct Opened {
        int handle = -1;
        std::string body;
        std::string console;
    };
    static Opened open(const std::string& url) {
        Opened o;
        ConsoleCapture console;
        o.handle = open_url(url.c_str());
        if (o.handle >= 0) {
            EXPECT_TRUE(platform_input_is_socket(o.handle));
            o.body = read_all(o.handle);
            EXPECT_EQ(platform_close_input(o.handle), 0);
        }
        o.console = console.str();
        return o;
    }

    static std::string local(const HttpTestServer& s, const std::string& path) {
        return "http://127.0.0.1:" + s.port_text() + path;
    }

    std::vector<std::optional<std::string>> saved_;
};

HttpTestServer::Responder always(const std::string& response) {
    return [response](const std::string&, int) { return std::optional<std::string>(response); };
}

TEST(UrlParts, HostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        const char* port;
        const char* path;
    };
    const Case cases[] = {
        {"http://stream.test/a.zlt", "stream.test", "80", "/a.zlt"},
        {"HTTP://stream.test:8080/x/y.zlt", "stream.test", "8080", "/x/y.zlt"},
        {"Ftp://files.test:21/pub/a.zlt", "files.test", "21", "/pub/a.zlt"},
        {"stream.test:81", "stream.test", "81", ""},
        {"http://[::1]:8000/s.zlt", "::1", "8000", "/s.zlt"},
        {"http://[fe80::1]/s.zlt", "fe80::1", "80", "/s.zlt"},
        {"http://stream.test:21x/a", "stream.test", "21", "/a"},
        {"http://stream.test:/a", "stream.test", "80", "/a"},
        {"http://stream.test/a:99/b", "stream.test", "80", "/a:99/b"},
        {"lists/file.zlt", "lists", "80", "/file.zlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlTarget t = parse_url_target(c.url);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.path, c.path);
    }
}

TEST(UrlParts, CredentialsComeOutOfTheUrl) {
    struct Case {
        const char* url;
        const char* credentials;
        const char* rest;
    };
    const Case cases[] = {
        {"http://user:secret@stream.test/a.zlt", "user:secret", "http://stream.test/a.zlt"},
        {"user@stream.test:81/a.zlt", "user", "stream.test:81/a.zlt"},
        {"ftp://a:b@[::1]:21/d", "a:b", "ftp://[::1]:21/d"},
        {"http://stream.test/mail@home.zlt", "", "http://stream.test/mail@home.zlt"},
        {"http://stream.test/a.zlt", "", "http://stream.test/a.zlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string url = c.url;
        EXPECT_EQ(take_url_credentials(&url), c.credentials);
        EXPECT_EQ(url, c.rest);
    }
}

TEST(UrlParts, Base64OfTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"\xff\xfe", "//4="},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(base64_encode(text), code) << text;
}

// The first variable that is set decides, also when it says "none" or is
// empty.
TEST_F(NetInput, ProxyFromTheFirstVariableThatIsSet) {
    struct Case {
        const char* name;
        const char* mp3;
        const char* lower;
        const char* upper;
        bool used;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, false, "", ""},
        {"http_proxy URL", nullptr, "http://proxy.test:3128/", nullptr, true, "proxy.test", "3128"},
        {"HTTP_PROXY bare host", nullptr, nullptr, "proxy.test", true, "proxy.test", "80"},
        {"none wins over a later one", "none", "http://proxy.test:3128/", nullptr, false, "", ""},
        {"empty wins over a later one", "", nullptr, "proxy.test:1", false, "", ""},
        {"first of two", nullptr, "a.test:1", "b.test:2", true, "a.test", "1"},
        {"MP3 first", "m.test:9", "a.test:1", nullptr, true, "m.test", "9"},
        {"credentials dropped", nullptr, "http://u:p@proxy.test:8/", nullptr, true, "proxy.test",
         "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* values[] = {c.mp3, c.lower, c.upper};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr) {
                ::setenv(PROXY_VARIABLES[i], values[i], 1);
            } else {
                ::unsetenv(PROXY_VARIABLES[i]);
            }
        }
        const ProxySetting p = proxy_from_environment();
        EXPECT_EQ(p.used, c.used);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
    }
}

// The whole request as it goes out, spaces escaped, and the body read from
// the handle afterwards (nothing of it swallowed with the head).
TEST_F(NetInput, DirectFetchSendsTheRequestAndHandsOverTheBody) {
    std::string body(100000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
    HttpTestServer server(always(http_response("200 OK", "Content-Type: audio/x-zlt\r\n", body)));
    ASSERT_TRUE(server.ok());
    const Opened o = open(local(server, "/music/my song.zlt"));
    ASSERT_GE(o.handle, 0) << o.console;
    EXPECT_EQ(o.body, body);
    EXPECT_EQ(o.console, "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /music/my%20song.zlt HTTP/1.0\r\n"
              "User-Agent: Mozilla/4.72P4\r\n"
              "Host: 127.0.0.1:" +
                  server.port_text() +
                  "\r\n"
                  "Accept: audio/mpeg, audio/x-mpegurl, */*\r\n"
                  "\r\n");
}

// A response must begin with a status line ("HTTP/x.y" or "ICY", a space,
// three digits): a server that sends its stream (or anything else) without
// one is no web server's answer, and what it sent is no body.
TEST_F(NetInput, ResponsesBeginWithAStatusLine) {
    for (const char* good : {"HTTP/1.1 200 OK\r\n", "HTTP/1.0 200\n", "ICY 200 OK\r\n"}) {
        SCOPED_TRACE(good);
        HttpTestServer server(always(std::string(good) + "icy-name: x\r\n\r\nDATA"));
        ASSERT_TRUE(server.ok());
        const Opened o = open(local(server, "/a.zlt"));
        ASSERT_GE(o.handle, 0) << o.console;
        EXPECT_EQ(o.body, "DATA");
    }
    for (const char* bad :
         {"ICY\r\n\r\nDATA", "ICY200\r\n\r\nDATA", "ZLQ\xFF\x1A\n\nDATA", "hello world\r\n\r\nDATA",
          "HTTP/1.0 2\r\n\r\nDATA", "http/1.0 200 OK\r\n\r\nDATA"}) {
        SCOPED_TRACE(bad);
        HttpTestServer server(always(bad));
        ASSERT_TRUE(server.ok());
        const Opened o = open(local(server, "/a.zlt"));
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console, "\nzltplay: HTTP response without a status line\n");
    }
}

TEST_F(NetInput, Ipv6LiteralInBrackets) {
    HttpTestServer server(always(http_response("200 OK", "", "six")), {.ipv6 = true});
    if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    const Opened o = open("http://[::1]:" + server.port_text() + "/a.zlt");
    ASSERT_GE(o.handle, 0) << o.console;
    EXPECT_EQ(o.body, "six");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(contains(server.requests()[0], "\r\nHost: [::1]:" + server.port_text() + "\r\n"));
}

// Through a proxy the request line carries the whole URL ("http://" put in
// front of a name without a scheme) and the connection goes to the proxy;
// ftp URLs are fetched only this way.
TEST_F(NetInput, ProxyGetsTheWholeUrl) {
    HttpTestServer proxy(always(http_response("200 OK", "", "via proxy")));
    ASSERT_TRUE(proxy.ok());
    ::setenv("http_proxy", ("http://127.0.0.1:" + proxy.port_text() + "/").c_str(), 1);
    const char* urls[][2] = {
        {"http://stream.test:8000/a.zlt", "GET http://stream.test:8000/a.zlt HTTP/1.0"},
        {"stream.test/b c.zlt", "GET http://stream.test/b%20c.zlt HTTP/1.0"},
        {"FTP://files.test/pub/a.zlt", "GET FTP://files.test/pub/a.zlt HTTP/1.0"},
    };
    for (size_t i = 0; i < std::size(urls); ++i) {
        SCOPED_TRACE(urls[i][0]);
        const Opened o = open(urls[i][0]);
        ASSERT_GE(o.handle, 0) << o.console;
        EXPECT_EQ(o.body, "via proxy");
        ASSERT_EQ(proxy.requests().size(), i + 1);
        const std::string head = proxy.requests()[i];
        EXPECT_EQ(request_line(head), urls[i][1]);
        EXPECT_TRUE(contains(head, "\r\nHost: 127.0.0.1:" + proxy.port_text() + "\r\n")) << head;
    }
}

// The setting is decided at the first open and kept: a change of the
// environment afterwards changes nothing until the reset.
TEST_F(NetInput, ProxySettingIsKeptAfterTheFirstOpen) {
    HttpTestServer server(always(http_response("200 OK", "", "direct")));
    ASSERT_TRUE(server.ok());
    ::setenv("MP3_HTTP_PROXY", "none", 1);
    ::setenv("http_proxy", "http://127.0.0.1:1/", 1);
    EXPECT_GE(open(local(server, "/a.zlt")).handle, 0) << "none: straight to the server";
    ::unsetenv("MP3_HTTP_PROXY");
    const Opened again = open(local(server, "/b.zlt"));
    EXPECT_GE(again.handle, 0) << again.console;
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(NetInput, FtpWithoutAProxyIsRefused) {
    const Opened o = open("ftp://files.test/pub/a.zlt");
    EXPECT_EQ(o.handle, -1);
    EXPECT_EQ(o.console, "\nzltplay: Downloading from ftp servers without PROXY not allowed\n");
}

// One Basic header with the Base64 of the text before the "@"; the request
// line and every message are free of the credentials.
TEST_F(NetInput, CredentialsGoIntoOneAuthorizationHeader) {
    HttpTestServer server(always(http_response("200 OK", "", "ok")));
    ASSERT_TRUE(server.ok());
    const Opened o = open("http://user:secret@127.0.0.1:" + server.port_text() + "/a.zlt");
    ASSERT_GE(o.handle, 0) << o.console;
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests()[0];
    EXPECT_EQ(request_line(head), "GET /a.zlt HTTP/1.0");
    EXPECT_EQ(count_of(head, "Authorization:"), 1u);
    EXPECT_TRUE(contains(head, "\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n")) << head;
    EXPECT_FALSE(contains(head, "secret"));
}

// Credentials stay with their host and port: a redirection to the same
// server keeps them, one to another server (here another port) gets none.
TEST_F(NetInput, CredentialsNeverFollowARedirectionElsewhere) {
    HttpTestServer other(always(http_response("200 OK", "", "other")));
    ASSERT_TRUE(other.ok());
    const std::string elsewhere = "http://127.0.0.1:" + other.port_text() + "/b.zlt";
    HttpTestServer origin([&](const std::string& head, int) -> std::optional<std::string> {
        if (contains(request_line(head), "/a.zlt")) {
            return http_response("302 Found", "Location: /same.zlt\r\n");
        }
        return http_response("301 Moved", "Location: " + elsewhere + "\r\n");
    });
    ASSERT_TRUE(origin.ok());
    const Opened o = open("http://user:pw@127.0.0.1:" + origin.port_text() + "/a.zlt");
    ASSERT_GE(o.handle, 0) << o.console;
    EXPECT_EQ(o.body, "other");
    const std::vector<std::string> asked = origin.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(request_line(asked[1]), "GET /same.zlt HTTP/1.0");
    for (const std::string& head : asked) {
        EXPECT_TRUE(contains(head, "Authorization: Basic dXNlcjpwdw==")) << head;
    }
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(contains(other.requests()[0], "Authorization")) << other.requests()[0];
}

// Under the socket limit a redirection off the loopback addresses, or to
// another port than the one allowed, fails before anything is sent and
// without asking a name service; the allowed server answers as ever.
TEST_F(NetInput, SocketLimitKeepsRedirectionsOnTheAllowedServer) {
    HttpTestServer other(always(http_response("200 OK", "", "other")));
    ASSERT_TRUE(other.ok());
    const std::string targets[] = {"http://192.0.2.1/x.zlt", "http://zlt.invalid/x.zlt",
                                   "http://127.0.0.1:" + other.port_text() + "/x.zlt", "/here.zlt"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        HttpTestServer origin([&](const std::string& head, int) {
            if (contains(request_line(head), "/here.zlt")) {
                return std::optional<std::string>(http_response("200 OK", "", "here"));
            }
            return std::optional<std::string>(
                http_response("302 Found", "Location: " + target + "\r\n"));
        });
        ASSERT_TRUE(origin.ok());
        platform_set_socket_limit({true, static_cast<uint16_t>(std::stoi(origin.port_text()))});
        const Opened o = open(local(origin, "/a.zlt"));
        platform_set_socket_limit({false, 0});
        if (target == "/here.zlt") {
            ASSERT_GE(o.handle, 0) << o.console;
            EXPECT_EQ(o.body, "here");
        } else {
            EXPECT_EQ(o.handle, -1);
            EXPECT_EQ(o.console,
                      "\nzltplay: Could not open/connect socket: "
                      "Destination outside the socket limit\n");
        }
    }
    EXPECT_TRUE(other.requests().empty());
}

// A chain of five redirections is followed; the sixth is refused.
TEST_F(NetInput, RedirectionsUpToFive) {
    for (const int redirections : {1, 5, 6}) {
        SCOPED_TRACE(redirections);
        HttpTestServer server([redirections](const std::string&, int index) {
            if (index < redirections) {
                return std::optional<std::string>(http_response(
                    "302 Found", "Location: /step" + std::to_string(index + 1) + "\r\n"));
            }
            return std::optional<std::string>(http_response("200 OK", "", "arrived"));
        });
        ASSERT_TRUE(server.ok());
        const Opened o = open(local(server, "/step0"));
        if (redirections <= NET_MAX_REDIRECTIONS) {
            ASSERT_GE(o.handle, 0) << o.console;
            EXPECT_EQ(o.body, "arrived");
            EXPECT_EQ(server.requests().size(), static_cast<size_t>(redirections) + 1);
            EXPECT_EQ(request_line(server.requests().back()),
                      "GET /step" + std::to_string(redirections) + " HTTP/1.0");
        } else {
            EXPECT_EQ(o.handle, -1);
            EXPECT_EQ(o.console, "\nzltplay: Too many HTTP relocations.\n");
            EXPECT_EQ(server.requests().size(), static_cast<size_t>(NET_MAX_REDIRECTIONS) + 1);
        }
    }
}

TEST_F(NetInput, FailuresEndTheOpenWithTheirMessage) {
    struct Case {
        const char* name;
        std::string response;
        std::string message;
    };
    const Case cases[] = {
        {"redirection without Location", http_response("302 Found", "Server: t\r\n"),
         "\nzltplay: HTTP relocation without a Location\n"},
        {"redirection with an empty Location", http_response("302 Found", "Location: \r\n"),
         "\nzltplay: HTTP relocation without a Location\n"},
        {"404", http_response("404 Not Found", ""),
         "\nzltplay: HTTP request failed: 404 Not Found\r\n"},
        {"500 without a reason", "HTTP/1.0 500\n\n", "\nzltplay: HTTP request failed: 500\n"},
        {"closed before the status line", "",
         "\nzltplay: read from socket: Error reading from socket or unexpected EOF\n"},
        {"closed inside the head", "HTTP/1.0 200 OK\r\nServer: t\r\n",
         "\nzltplay: read from socket: Error reading from socket or unexpected EOF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server(always(c.response));
        ASSERT_TRUE(server.ok());
        const Opened o = open(local(server, "/a.zlt"));
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console, c.message);
    }
}

TEST_F(NetInput, RefusedConnectionShowsTheSystemsReason) {
    // A port that was just free: nobody listens there now.
    int port = 0;
    {
        HttpTestServer gone(always(""), {.max_connections = 0, .lifetime_ms = 0});
        ASSERT_TRUE(gone.ok());
        port = gone.port();
    }
    const Opened o = open("http://127.0.0.1:" + std::to_string(port) + "/a.zlt");
    EXPECT_EQ(o.handle, -1);
    EXPECT_EQ(o.console, "\nzltplay: Could not open/connect socket: Connection refused\n");
}

// A server that accepts and never answers ends the open after the timeout,
// and a body that stops arriving ends the stream, instead of hanging.
TEST_F(NetInput, UnresponsiveServerTimesOut) {
    net_input_set_timeout_ms(300);
    {
        HttpTestServer silent([](const std::string&, int) { return std::nullopt; });
        ASSERT_TRUE(silent.ok());
        const auto start = std::chrono::steady_clock::now();
        const Opened o = open(local(silent, "/a.zlt"));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console,
                  "\nzltplay: read from socket: Error reading from socket or unexpected EOF\n");
        EXPECT_LT(took, std::chrono::seconds(5));
    }
    {
        // Head and part of the body, then silence with the connection open.
        HttpTestServer stalls(always(http_response("200 OK", "", "partial")), {.hold = true});
        ASSERT_TRUE(stalls.ok());
        const auto start = std::chrono::steady_clock::now();
        const Opened o = open(local(stalls, "/a.zlt"));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_GE(o.handle, 0) << o.console;
        EXPECT_EQ(o.body, "partial");
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

// The response head has a deadline and a size: a server that sends a header
// line a byte at a time (each byte well within the timeout) or one without
// end is cut off with its message within the timeout, instead of holding
// the player for as long as it likes.
TEST_F(NetInput, ResponseHeadHasADeadlineAndASizeLimit) {
    net_input_set_timeout_ms(500);
    const std::string endless = "HTTP/1.0 200 OK\r\nX-Endless: " + std::string(1 << 20, 'a');
    {
        HttpTestServer trickles(always(endless), {.trickle_ms = 2});
        ASSERT_TRUE(trickles.ok());
        const auto start = std::chrono::steady_clock::now();
        const Opened o = open(local(trickles, "/a.zlt"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console,
                  "\nzltplay: read from socket: Error reading from socket or unexpected EOF\n");
    }
    {
        HttpTestServer floods(always(endless + "\r\n\r\nbody"), {.hold = true});
        ASSERT_TRUE(floods.ok());
        const Opened o = open(local(floods, "/a.zlt"));
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console, "\nzltplay: HTTP response header longer than " +
                                 std::to_string(NET_HEAD_MAX_BYTES) + " bytes\n");
    }
    {
        // Just within the limit: read whole.
        const std::string head =
            "HTTP/1.0 200 OK\r\nX-Long: " + std::string(NET_HEAD_MAX_BYTES - 32, 'c');
        const std::string response =
            head + std::string(NET_HEAD_MAX_BYTES - head.size() - 4, 'd') + "\r\n\r\n";
        ASSERT_EQ(response.size(), NET_HEAD_MAX_BYTES);
        HttpTestServer fits(always(response + "body"));
        ASSERT_TRUE(fits.ok());
        const Opened o = open(local(fits, "/a.zlt"));
        ASSERT_GE(o.handle, 0) << o.console;
        EXPECT_EQ(o.body, "body");
    }
}

// A relocation is followed only when nothing in it can break out of the next
// request line: control characters refuse it, spaces go out as %20 (the
// trailing ones dropped), directly and through a proxy.
TEST_F(NetInput, RelocationsCannotReachTheRequestLineVerbatim) {
    for (const char* bad : {"/a.zlt\rX-Injected: 1", "/a\tb.zlt", "/a\x7f.zlt", "/a\x01.zlt"}) {
        SCOPED_TRACE(bad);
        HttpTestServer server(
            always(http_response("302 Found", std::string("Location: ") + bad + "\r\n")));
        ASSERT_TRUE(server.ok());
        const Opened o = open(local(server, "/start"));
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console, "\nzltplay: HTTP relocation with control characters refused\n");
        EXPECT_EQ(server.requests().size(), 1u);
    }
    HttpTestServer server([](const std::string& head, int) {
        if (contains(request_line(head), "/start")) {
            return std::optional<std::string>(
                http_response("302 Found", "Location: /my song one.zlt \t\r\n"));
        }
        return std::optional<std::string>(http_response("200 OK", "", "moved"));
    });
    ASSERT_TRUE(server.ok());
    const Opened direct = open(local(server, "/start"));
    ASSERT_GE(direct.handle, 0) << direct.console;
    EXPECT_EQ(direct.body, "moved");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(request_line(server.requests()[1]), "GET /my%20song%20one.zlt HTTP/1.0");

    ::setenv("http_proxy", ("127.0.0.1:" + server.port_text()).c_str(), 1);
    net_input_reset();
    net_input_set_timeout_ms(3000);
    const Opened proxied = open("http://stream.test/start");
    ASSERT_GE(proxied.handle, 0) << proxied.console;
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(request_line(server.requests()[3]),
              "GET http://stream.test:80/my%20song%20one.zlt HTTP/1.0");
}

// Names that are no URLs fail at once without a message: no "/" at all, an
// absolute path, a missing file in an existing directory.
TEST_F(NetInput, LocalNamesAreNotTriedAsServers) {
    for (const char* name : {"missing.zlt", "/no/such/file.zlt", "./missing.zlt", "../x/y.zlt"}) {
        SCOPED_TRACE(name);
        const Opened o = open(name);
        EXPECT_EQ(o.handle, -1);
        EXPECT_EQ(o.console, "");
    }
}

// zltplay decodes a served stream exactly as it decodes the same bytes from a
// file, directly and through a proxy.
class NetDecode : public NetInput {
protected:
    static void SetUpTestSuite() { build_code_tables(); }
    void SetUp() override {
        NetInput::SetUp();
        ASSERT_TRUE(temp_.ok());
        decode_set_pause([](int) {});
    }
    void TearDown() override {
        decode_set_pause(nullptr);
        NetInput::TearDown();
    }

    int play(const std::string& input, const std::string& output, std::string* console,
             bool silent = true) {
        std::vector<std::string> args = {"zltplay", input, output};
        if (silent) args.insert(args.begin() + 1, "--silent");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ConsoleCapture capture;
        const int code = zltplay_main(static_cast<int>(argv.size()), argv.data());
        *console = capture.str();
        return code;
    }

    TempDir temp_{"zltnet"};
};

TEST_F(NetDecode, ServedStreamDecodesLikeTheFile) {
    using namespace test_streams;
    const Bytes stream = build_stream({6, 500, 2, 44100}, 7);
    const std::string bytes(stream.begin(), stream.end());
    write_file(temp_.at("a.zlt"), bytes);
    std::string console;
    ASSERT_EQ(play(temp_.at("a.zlt"), temp_.at("file.wav"), &console), 0) << console;
    const std::string reference = read_file(temp_.at("file.wav"));
    ASSERT_GT(reference.size(), 44u);

    HttpTestServer server(always(http_response("200 OK", "", bytes)));
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(play(local(server, "/a.zlt"), temp_.at("direct.wav"), &console), 0) << console;
    EXPECT_EQ(read_file(temp_.at("direct.wav")), reference);

    ::setenv("http_proxy", ("127.0.0.1:" + server.port_text()).c_str(), 1);
    net_input_reset();
    ASSERT_EQ(play("http://stream.test/a.zlt", temp_.at("proxy.wav"), &console), 0) << console;
    EXPECT_EQ(read_file(temp_.at("proxy.wav")), reference);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(request_line(server.requests()[1]), "GET http://stream.test/a.zlt HTTP/1.0");
}

// An ID3 version 2 tag in front of a served stream is read past (a socket
// cannot seek): the samples are those of the untagged file.
TEST_F(NetDecode, TaggedStreamFromAServerPlays) {
    using namespace test_streams;
    const Bytes stream = build_stream({6, 500, 2, 44100}, 4);
    write_file(temp_.at("a.zlt"), std::string(stream.begin(), stream.end()));
    std::string console;
    ASSERT_EQ(play(temp_.at("a.zlt"), temp_.at("file.wav"), &console), 0) << console;
    const Bytes tagged = concat(id3v2_tag(5000, true), stream);
    HttpTestServer server(
        always(http_response("200 OK", "", std::string(tagged.begin(), tagged.end()))));
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(play(local(server, "/a.zlt"), temp_.at("net.wav"), &console), 0) << console;
    EXPECT_EQ(read_file(temp_.at("net.wav")), read_file(temp_.at("file.wav")));
}

// A server that stops sending in the middle of the stream ends the decode
// after one timeout (the reads that follow a timed-out one do not wait it
// out again), with the samples before the gap written and the input counted
// as damaged.
TEST_F(NetDecode, StalledBodyEndsAfterOneTimeout) {
    using namespace test_streams;
    const Bytes stream = build_stream({400, 500, 2, 44100}, 8);
    const std::string part(stream.begin(),
                           stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    HttpTestServer server(always(http_response("200 OK", "", part)), {.hold = true});
    ASSERT_TRUE(server.ok());
    constexpr int TIMEOUT_MS = 1500;
    net_input_set_timeout_ms(TIMEOUT_MS);
    std::string console;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(play(local(server, "/a.zlt"), temp_.at("out.wav"), &console), 5) << console;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(TIMEOUT_MS));
    EXPECT_LT(took, std::chrono::milliseconds(2 * TIMEOUT_MS)) << "more than one timeout";
    EXPECT_GT(read_file(temp_.at("out.wav")).size(), 44u);
}

// An open that fails ends the run with a message that names the failure's
// own cause, not the reason the name could not be opened as a file (no
// such file) or any other error an earlier step left behind.
TEST_F(NetDecode, FailedOpensNameTheirCause) {
    int gone_port = 0;
    {
        HttpTestServer gone(always(""), {.max_connections = 0, .lifetime_ms = 0});
        ASSERT_TRUE(gone.ok());
        gone_port = gone.port();
    }
    struct Case {
        const char* name;
        std::string response;
        std::string cause;
    };
    const Case cases[] = {
        {"head over 64 KiB",
         "HTTP/1.0 200 OK\r\nX-Long: " + std::string(NET_HEAD_MAX_BYTES, 'a') + "\r\n\r\n",
         "HTTP response header longer than " + std::to_string(NET_HEAD_MAX_BYTES) + " bytes"},
        {"too many redirections", http_response("302 Found", "Location: /again\r\n"),
         "Too many HTTP relocations"},
        {"empty Location", http_response("302 Found", "Location:\r\n"),
         "HTTP relocation without a Location"},
        {"bad Location", http_response("302 Found", "Location: /a\x01b\r\n"),
         "HTTP relocation with control characters refused"},
        {"no status line", "ZLQ\xFF\r\n\r\n", "HTTP response without a status line"},
        {"not found", http_response("404 Not Found", ""), "HTTP request failed: 404 Not Found"},
        {"refused connection", "", std::strerror(ECONNREFUSED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server(always(c.response));
        ASSERT_TRUE(server.ok());
        const std::string url = c.cause == std::strerror(ECONNREFUSED)
                                    ? "http://127.0.0.1:" + std::to_string(gone_port) + "/a.zlt"
                                    : local(server, "/a.zlt");
        std::string console;
        EXPECT_EQ(play(url, temp_.at("out.wav"), &console, false), 1);
        EXPECT_TRUE(
            contains(console, "\nzltplay: Can't open input file '" + url + "': " + c.cause + "\n"))
            << console;
        EXPECT_FALSE(contains(console, std::strerror(ENOENT))) << console;
    }
}

// A body that drips (each read gets a few bytes within the timeout, far
// below any stream's rate) ends as a stalled stream once the rule's window
// of waiting has passed: what came before is written and the input counts
// as damaged. A body that arrives slowly but above the rule's rate plays
// to its end.
TEST_F(NetDecode, DrippingBodyEndsAsStalled) {
    using namespace test_streams;
    net_input_set_timeout_ms(2000);
    net_input_set_stall_rule(600, 1000);
    const Bytes stream = build_stream({100, 500, 2, 44100}, 8);
    const std::string bytes(stream.begin(), stream.end());
    ASSERT_GT(bytes.size(), 20000u);
    const std::string response = http_response("200 OK", "", bytes);
    {
        // 10 bytes every 50 ms (200 bytes per second) after the first 8000:
        // the rest of the stream would take over a minute.
        HttpTestServer drips(
            always(response),
            {.trickle_ms = 50, .trickle_bytes = 10, .trickle_after = 8000, .lifetime_ms = 120000});
        ASSERT_TRUE(drips.ok());
        std::string console;
        EXPECT_EQ(play(local(drips, "/a.zlt"), temp_.at("out.wav"), &console), 5) << console;
        EXPECT_LT(drips.sent(), response.size()) << "the player waited for the whole drip";
        EXPECT_GT(read_file(temp_.at("out.wav")).size(), 44u + 4 * 1152);
    }
    {
        // 500 bytes every 50 ms: 10 KB/s, ten times the rule's rate.
        HttpTestServer slow(always(response),
                            {.trickle_ms = 50, .trickle_bytes = 500, .trickle_after = 8000});
        ASSERT_TRUE(slow.ok());
        write_file(temp_.at("a.zlt"), bytes);
        std::string console;
        ASSERT_EQ(play(temp_.at("a.zlt"), temp_.at("file.wav"), &console), 0) << console;
        EXPECT_EQ(play(local(slow, "/a.zlt"), temp_.at("slow.wav"), &console), 0) << console;
        EXPECT_EQ(read_file(temp_.at("slow.wav")), read_file(temp_.at("file.wav")));
    }
}

// The name shown for a URL with credentials hides the password; the failure
// message of an unopenable URL does too.
TEST_F(NetDecode, PasswordsNeverShow) {
    HttpTestServer server(always(http_response("404 Not Found", "")));
    ASSERT_TRUE(server.ok());
    const std::string url = "http://user:hunter2@127.0.0.1:" + server.port_text() + "/a.zlt";
    std::vector<std::string> args = {"zltplay", url, temp_.at("out.wav")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ConsoleCapture capture;
    EXPECT_EQ(zltplay_main(static_cast<int>(argv.size()), argv.data()), 1);
    const std::string console = capture.str();
    EXPECT_FALSE(contains(console, "hunter2")) << console;
    EXPECT_TRUE(contains(console, "user:*******@127.0.0.1")) << console;
}

}  // namespace

}  // namespace zlt
