// HTTP/1.0 client for zltplay's network inputs. The response head is read
// one byte at a time, so nothing of the body is taken from the socket: after
// the blank line that ends the head, the socket itself becomes the input
// handle and the decoder reads the stream from it like a file.
#include "net_input.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

constexpr const char* USER_AGENT = "Mozilla/4.72P4";
constexpr const char* ACCEPT = "audio/mpeg, audio/x-mpegurl, */*";
constexpr const char* DEFAULT_PORT = "80";
// Longest response line kept; the rest of a longer line is skipped.
constexpr size_t LINE_MAX_CHARS = 2048;

struct NetState {
    bool proxy_decided;
    ProxySetting proxy;
    int timeout_ms;
};

NetState g_net = {false, {false, {}, {}}, NET_DEFAULT_TIMEOUT_MS};

bool starts_with_ignoring_case(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) {
            return false;
        }
    }
    return true;
}

bool equals_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && starts_with_ignoring_case(a, b.c_str());
}

// Length of the "http://" or "ftp://" in front of url, or 0.
size_t scheme_length(const std::string& url) {
    if (starts_with_ignoring_case(url, "http://")) return 7;
    if (starts_with_ignoring_case(url, "ftp://")) return 6;
    return 0;
}

// host or [host] when it is an IPv6 address, as a Host header or URL needs it.
std::string host_for_text(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct Connection {
    std::string host;
    std::string port;
};

// A "Location:" value that is only a path leads to the same server.
std::string resolve_location(const std::string& location, const std::string& current) {
    if (location.empty() || location[0] != '/' || (location.size() > 1 && location[1] == '/')) {
        return location;
    }
    const UrlTarget t = parse_url_target(current);
    const size_t scheme = scheme_length(current);
    const std::string prefix = scheme > 0 ? current.substr(0, scheme) : std::string("http://");
    return prefix + host_for_text(t.host) + ":" + t.port + location;
}

enum class LineRead : int8_t { ok, failed, too_long };

// What is left of the response head: its deadline on platform_clock_ms and
// the bytes it may still take. A server that sends its head a byte at a time,
// or without end, is cut off by the one or the other.
struct HeadBudget {
    uint64_t deadline_ms;
    size_t bytes_left;
};

// Reads one line up to and including its line feed (at most LINE_MAX_CHARS
// kept) within the budget.
LineRead read_line(int fd, HeadBudget* budget, std::string* line) {
    line->clear();
    for (;;) {
        if (budget->bytes_left == 0) return LineRead::too_long;
        const uint64_t now = platform_clock_ms();
        if (now >= budget->deadline_ms) return LineRead::failed;
        char c = 0;
        const int64_t got =
            platform_socket_recv_within(fd, &c, 1, static_cast<int>(budget->deadline_ms - now));
        if (got != 1) return LineRead::failed;
        --budget->bytes_left;
        if (line->size() < LINE_MAX_CHARS) *line += c;
        if (c == '\n') return LineRead::ok;
    }
}

void report_read_failure(LineRead r) {
    // A read cut short by an interrupt is the user's doing, not the server's.
    if (platform_interrupt_signal() != 0) return;
    if (r == LineRead::too_long) {
        console_printf("\nzltplay: HTTP response header longer than %u bytes\n",
                       static_cast<unsigned>(NET_HEAD_MAX_BYTES));
        return;
    }
    console_printf("\nzltplay: read from socket: Error reading from socket or unexpected EOF\n");
}

// Control bytes (below 32, and 127) would end the request line or start a
// header of their own in the next request.
bool has_control_bytes(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) return true;
    }
    return false;
}

// Every space as "%20", as a request line needs it.
std::string escape_spaces(std::string url) {
    for (size_t at = url.find(' '); at != std::string::npos; at = url.find(' ', at + 3)) {
        url.replace(at, 1, "%20");
    }
    return url;
}

enum class Reply : int8_t { success, redirect, failed };

// Sends the request on fd and reads the response head, within timeout_ms
// and NET_HEAD_MAX_BYTES. On a redirection *location is the new URL (empty
// when the server named none); a location with control bytes fails the
// exchange.
Reply exchange(int fd, const std::string& request, int timeout_ms, std::string* location) {
    const int64_t sent =
        platform_socket_send_all(fd, request.data(), static_cast<int64_t>(request.size()));
    if (sent <= 0) {
        console_printf("\nzltplay: write to socket: %s\n",
                       sent == 0 ? "socket closed unexpectedly" : platform_socket_error_text());
        return Reply::failed;
    }
    HeadBudget budget{platform_clock_ms() + static_cast<uint64_t>(timeout_ms), NET_HEAD_MAX_BYTES};
    std::string line;
    LineRead read = read_line(fd, &budget, &line);
    if (read != LineRead::ok) {
        report_read_failure(read);
        return Reply::failed;
    }
    Reply reply = Reply::success;
    const size_t space = line.find(' ');
    if (space != std::string::npos) {
        const char code = space + 1 < line.size() ? line[space + 1] : '\0';
        if (code == '3') {
            reply = Reply::redirect;
        } else if (code != '2') {
            console_printf("\nzltplay: HTTP request failed:%s", line.c_str() + space);
            return Reply::failed;
        }
    }
    location->clear();
    bool bad_location = false;
    for (;;) {
        read = read_line(fd, &budget, &line);
        if (read != LineRead::ok) {
            report_read_failure(read);
            return Reply::failed;
        }
        if (line[0] == '\r' || line[0] == '\n') break;
        if (line.compare(0, 9, "Location:") == 0) {
            size_t from = 9;
            while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
            size_t to = line.size();
            if (to > from && line[to - 1] == '\n') --to;
            if (to > from && line[to - 1] == '\r') --to;
            while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
            *location = line.substr(from, to - from);
            if (location->size() > NET_LOCATION_MAX_CHARS) location->resize(NET_LOCATION_MAX_CHARS);
            bad_location = has_control_bytes(*location);
        }
    }
    // Only a location that is followed is refused; a success may carry any.
    if (reply == Reply::redirect && bad_location) {
        console_printf("\nzltplay: HTTP relocation with control characters refused\n");
        return Reply::failed;
    }
    return reply;
}

// A name without a scheme is tried as a server only when its host part could
// name one: not empty (an absolute path) and not a directory here (a
// missing file in an existing directory).
bool could_name_a_server(const std::string& url) {
    if (scheme_length(url) > 0) return true;
    const size_t slash = url.find('/');
    const std::string head = url.substr(0, slash);
    return !head.empty() && !platform_is_directory(head.c_str());
}

}  // namespace

UrlTarget parse_url_target(const std::string& url) {
    UrlTarget t;
    const size_t begin = scheme_length(url);
    size_t end = url.find('/', begin);
    if (end == std::string::npos) end = url.size();
    t.path = url.substr(end);
    std::string host = url.substr(begin, end - begin);
    const size_t mark = host.find_last_of(":]");
    if (mark != std::string::npos && mark > 0 && host[mark] == ':') {
        size_t digits = mark + 1;
        while (digits < host.size() && host[digits] >= '0' && host[digits] <= '9') ++digits;
        t.port = host.substr(mark + 1, digits - mark - 1);
        host.resize(mark);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    t.host = host;
    if (t.port.empty()) t.port = DEFAULT_PORT;
    return t;
}

std::string take_url_credentials(std::string* url) {
    const size_t begin = scheme_length(*url);
    const size_t at = url->find('@', begin);
    if (at == std::string::npos) return {};
    if (url->find('/', begin) < at) return {};
    std::string credentials = url->substr(begin, at - begin);
    url->erase(begin, at + 1 - begin);
    return credentials;
}

std::string base64_encode(const std::string& text) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const uint32_t v = uint32_t{static_cast<uint8_t>(text[i])} << 16 |
                           uint32_t{static_cast<uint8_t>(text[i + 1])} << 8 |
                           static_cast<uint8_t>(text[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += ALPHABET[(v >> s) & 63];
    }
    const size_t rest = text.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t{static_cast<uint8_t>(text[i])} << 16;
        if (rest == 2) v |= uint32_t{static_cast<uint8_t>(text[i + 1])} << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

ProxySetting proxy_from_environment() {
    ProxySetting p{false, {}, {}};
    const char* value = nullptr;
    for (const char* name : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) {
        value = std::getenv(name);
        if (value != nullptr) break;
    }
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "none") == 0) return p;
    std::string url = value;
    (void)take_url_credentials(&url);
    const UrlTarget t = parse_url_target(url);
    if (t.host.empty()) return p;
    p.used = true;
    p.host = t.host;
    p.port = t.port;
    return p;
}

void net_input_reset() {
    g_net.proxy_decided = false;
    g_net.proxy = ProxySetting{false, {}, {}};
    g_net.timeout_ms = NET_DEFAULT_TIMEOUT_MS;
}

void net_input_set_timeout_ms(int timeout_ms) {
    if (timeout_ms > 0) g_net.timeout_ms = timeout_ms;
}

int open_url(const char* name) {
    std::string url = name;
    if (url.find('/') == std::string::npos) return -1;
    if (!g_net.proxy_decided) {
        g_net.proxy = proxy_from_environment();
        g_net.proxy_decided = true;
    }
    const ProxySetting& proxy = g_net.proxy;
    if (!proxy.used && starts_with_ignoring_case(url, "ftp://")) {
        console_printf("\nzltplay: Downloading from ftp servers without PROXY not allowed\n");
        return -1;
    }
    url = escape_spaces(url);
    std::string credentials = take_url_credentials(&url);
    if (!could_name_a_server(url)) return -1;
    // The host and port the credentials belong to.
    UrlTarget owner = parse_url_target(url);

    for (int redirections = 0;;) {
        const UrlTarget target = parse_url_target(url);
        Connection c =
            proxy.used ? Connection{proxy.host, proxy.port} : Connection{target.host, target.port};
        std::string request = "GET ";
        if (proxy.used) {
            if (scheme_length(url) == 0) request += "http://";
            request += url;
        } else {
            request += target.path.empty() ? std::string("/") : target.path;
        }
        request += " HTTP/1.0\r\nUser-Agent: ";
        request += USER_AGENT;
        request += "\r\nHost: " + host_for_text(c.host) + ":" + c.port + "\r\n";
        request += std::string("Accept: ") + ACCEPT + "\r\n";
        const bool same_owner =
            equals_ignoring_case(target.host, owner.host) && target.port == owner.port;
        if (!credentials.empty() && same_owner) {
            request += "Authorization: Basic " + base64_encode(credentials) + "\r\n";
        }
        request += "\r\n";

        const int fd = c.host.empty()
                           ? -1
                           : platform_tcp_connect(c.host.c_str(), c.port.c_str(), g_net.timeout_ms);
        if (fd < 0) {
            if (platform_interrupt_signal() != 0) return -1;
            console_printf("\nzltplay: Could not open/connect socket: %s\n",
                           c.host.empty() ? "No host name" : platform_socket_error_text());
            return -1;
        }
        std::string location;
        const Reply reply = exchange(fd, request, g_net.timeout_ms, &location);
        if (reply == Reply::success) {
            const int handle = platform_socket_input_handle(fd);
            if (handle < 0) {
                (void)platform_socket_close(fd);
                console_printf("\nzltplay: Could not open/connect socket: %s\n",
                               "Too many open network inputs");
            }
            return handle;
        }
        (void)platform_socket_close(fd);
        if (reply == Reply::failed) return -1;
        if (location.empty() || redirections >= NET_MAX_REDIRECTIONS) {
            console_printf("\nzltplay: Too many HTTP relocations.\n");
            return -1;
        }
        ++redirections;
        // Spaces from the server go out escaped, as the user's own do.
        url = escape_spaces(resolve_location(location, url));
        // Credentials in the new URL are that URL's own; they never travel
        // in a request line.
        std::string own = take_url_credentials(&url);
        if (!own.empty()) {
            credentials = own;
            owner = parse_url_target(url);
        }
    }
}

}  // namespace zlt
