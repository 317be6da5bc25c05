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
    int stall_window_ms;
    int stall_min_bytes_per_s;
};

// The state of a fresh process (and after net_input_reset).
NetState net_start() {
    return NetState{false,
                    {false, {}, {}},
                    NET_DEFAULT_TIMEOUT_MS,
                    NET_STALL_WINDOW_MS,
                    NET_STALL_MIN_BYTES_PER_S};
}

NetState g_net = net_start();

// Prints the open's failure and keeps its cause for the caller's message.
void fail(std::string* failure, const std::string& message, const std::string& cause) {
    console_printf("\nzltplay: %s", message.c_str());
    if (failure != nullptr) *failure = cause;
}
void fail(std::string* failure, const std::string& cause) {
    fail(failure, cause + "\n", cause);
}

// A status line: "HTTP/" and its version, or "ICY", then a space and three
// digits. A response that begins otherwise is no answer of a web server.
bool is_status_line(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || space + 3 >= line.size()) return false;
    const std::string protocol = line.substr(0, space);
    if (protocol.compare(0, 5, "HTTP/") != 0 && protocol != "ICY") return false;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    return true;
}

// The line without its line end.
std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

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

void report_read_failure(LineRead r, std::string* failure) {
    // A read cut short by an interrupt is the user's doing, not the server's.
    if (platform_interrupt_signal() != 0) return;
    if (r == LineRead::too_long) {
        fail(failure,
             "HTTP response header longer than " + std::to_string(NET_HEAD_MAX_BYTES) + " bytes");
        return;
    }
    fail(failure, "read from socket: Error reading from socket or unexpected EOF\n",
         "the server sent no complete response head");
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
// exchange. A failure prints its message and leaves its cause in *failure.
Reply exchange(int fd, const std::string& request, int timeout_ms, std::string* location,
               std::string* failure) {
    const int64_t sent =
        platform_socket_send_all(fd, request.data(), static_cast<int64_t>(request.size()));
    if (sent <= 0) {
        fail(failure,
             std::string("write to socket: ") +
                 (sent == 0 ? "socket closed unexpectedly" : platform_socket_error_text()));
        return Reply::failed;
    }
    HeadBudget budget{platform_clock_ms() + static_cast<uint64_t>(timeout_ms), NET_HEAD_MAX_BYTES};
    std::string line;
    LineRead read = read_line(fd, &budget, &line);
    if (read != LineRead::ok) {
        report_read_failure(read, failure);
        return Reply::failed;
    }
    if (!is_status_line(line)) {
        fail(failure, "HTTP response without a status line");
        return Reply::failed;
    }
    Reply reply = Reply::success;
    const size_t space = line.find(' ');
    const char code = line[space + 1];
    if (code == '3') {
        reply = Reply::redirect;
    } else if (code != '2') {
        fail(failure, "HTTP request failed:" + line.substr(space),
             "HTTP request failed:" + without_line_end(line.substr(space)));
        return Reply::failed;
    }
    location->clear();
    bool bad_location = false;
    for (;;) {
        read = read_line(fd, &budget, &line);
        if (read != LineRead::ok) {
            report_read_failure(read, failure);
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
        fail(failure, "HTTP relocation with control characters refused");
        return Reply::failed;
    }
    if (reply == Reply::redirect && location->empty()) {
        fail(failure, "HTTP relocation without a Location");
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
    g_net = net_start();
}

void net_input_set_stall_rule(int window_ms, int min_bytes_per_s) {
    if (window_ms > 0) g_net.stall_window_ms = window_ms;
    if (min_bytes_per_s >= 0) g_net.stall_min_bytes_per_s = min_bytes_per_s;
}

int64_t read_url_body(int handle, uint8_t* buffer, int64_t size, BodyPace* pace) {
    int64_t total = 0;
    while (total < size && !pace->stalled) {
        const uint64_t before = platform_clock_ms();
        const int64_t got = read_input_once(handle, buffer + total, size - total);
        if (got <= 0) break;
        total += got;
        pace->waited_ms += platform_clock_ms() - before;
        pace->bytes += got;
        const auto window = static_cast<uint64_t>(g_net.stall_window_ms);
        if (pace->waited_ms >= window) {
            // The bytes of a whole window, against what the rule asks for
            // the time waited.
            const auto wanted = static_cast<int64_t>(
                pace->waited_ms * static_cast<uint64_t>(g_net.stall_min_bytes_per_s) / 1000);
            pace->stalled = pace->bytes < wanted;
            pace->waited_ms = 0;
            pace->bytes = 0;
        }
    }
    return total;
}

void net_input_set_timeout_ms(int timeout_ms) {
    if (timeout_ms > 0) g_net.timeout_ms = timeout_ms;
}

int open_url(const char* name, std::string* failure) {
    if (failure != nullptr) failure->clear();
    std::string url = name;
    if (url.find('/') == std::string::npos) return -1;
    if (!g_net.proxy_decided) {
        g_net.proxy = proxy_from_environment();
        g_net.proxy_decided = true;
    }
    const ProxySetting& proxy = g_net.proxy;
    if (!proxy.used && starts_with_ignoring_case(url, "ftp://")) {
        fail(failure, "Downloading from ftp servers without PROXY not allowed");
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
            const std::string cause =
                c.host.empty() ? "No host name" : platform_socket_error_text();
            fail(failure, "Could not open/connect socket: " + cause + "\n", cause);
            return -1;
        }
        std::string location;
        const Reply reply = exchange(fd, request, g_net.timeout_ms, &location, failure);
        if (reply == Reply::success) {
            const int handle = platform_socket_input_handle(fd);
            if (handle < 0) {
                (void)platform_socket_close(fd);
                fail(failure, "Could not open/connect socket: Too many open network inputs\n",
                     "Too many open network inputs");
            }
            return handle;
        }
        (void)platform_socket_close(fd);
        if (reply == Reply::failed) return -1;
        if (redirections >= NET_MAX_REDIRECTIONS) {
            fail(failure, "Too many HTTP relocations.\n", "Too many HTTP relocations");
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
