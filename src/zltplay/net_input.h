// Network stream input: opens an HTTP (or proxied FTP) URL with an HTTP/1.0
// GET, directly or through the proxy named in the environment, follows up
// to NET_MAX_REDIRECTIONS redirections, and returns an input handle from
// which the body is read like a file (read_url_body: read_input under the
// stalled-stream rule). Owns the proxy setting (decided at the first open
// and kept), the network timeout and the stalled-stream rule. Called by the
// file loop for names that cannot be opened as files.
#pragma once

#include <cstdint>
#include <string>

namespace zlt {

inline constexpr int NET_MAX_REDIRECTIONS = 5;
// Connects, sends and every read of the response and of the stream body give
// up after this long, so an unresponsive server ends the open (or the
// stream) instead of stalling the player.
inline constexpr int NET_DEFAULT_TIMEOUT_MS = 10000;
// Longest URL taken from a "Location:" header.
inline constexpr size_t NET_LOCATION_MAX_CHARS = 1023;
// Most bytes of a response head (status line and header lines); the whole
// head must also arrive within the timeout.
inline constexpr size_t NET_HEAD_MAX_BYTES = 65536;

// The stalled-stream rule. Every read of a body succeeds within the timeout
// as long as the server sends something, so a server that drips (a few
// bytes a second) would hold the player for as long as it likes. A body
// ends as stalled when, over NET_STALL_WINDOW_MS spent waiting for it, fewer
// than NET_STALL_MIN_BYTES_PER_S bytes per second arrived:
//  - 512 bytes per second (4 kbit/s) is half the rate of the slowest
//    streams with sound in them (about 1.1 KB/s: the --telephone profile at
//    16 kHz); only a stream of digital silence, coded as a few bytes per
//    frame, is slower, and a reader waiting on such a stream in real time
//    gets no sound out of it either (a read of the stream buffer's half
//    waits for 32 KiB).
//  - Only the time spent waiting inside reads counts: a player that reads
//    slowly (at the sound card's pace) never makes a fast server look slow.
//  - 30 seconds, three timeouts: long enough to ride out a server's slow
//    moments, short enough that a dripping server holds the player about
//    as long as one that stops sending.
inline constexpr int NET_STALL_WINDOW_MS = 30000;
inline constexpr int NET_STALL_MIN_BYTES_PER_S = 512;

// Opens name as a URL: [http:// | ftp://][user[:password]@]host[:port][/path]
// (scheme in any case; the host a name, an IPv4 address or an IPv6 address
// in brackets; port 80 by default). Returns an input handle positioned at
// the body, or -1: silently for a name without a "/" and for a name without
// a scheme whose host part is empty or an existing directory (a missing
// local file, not a server); otherwise after its message, with the cause in
// *failure (when failure is not null; left empty when the name was not
// tried as a URL or an interrupt ended the open). Each response head must
// arrive whole within the timeout and NET_HEAD_MAX_BYTES and begin with a
// status line ("HTTP/x.y" or "ICY", a space, three digits); a redirection
// must name its new place, and one whose "Location:" holds control
// characters is refused, and spaces in it go out as "%20", so nothing a
// server sends reaches a request line as it stands. Passwords appear in no
// message. Credentials go only to the host and port of the URL they came
// with, never to another host a redirection leads to.
[[nodiscard]] int open_url(const char* name, std::string* failure = nullptr);

// The pace of one body read so far, for the stalled-stream rule: the
// milliseconds spent waiting inside reads and the bytes they delivered in
// the current window. Zero-initialised for a new body.
struct BodyPace {
    uint64_t waited_ms;
    int64_t bytes;
    bool stalled;  // the rule ended the body: every later read gives 0
};

// Reads the body of a URL from its input handle as read_input does, under
// the stalled-stream rule: once a window's waiting has passed with fewer
// bytes than the rule asks, the read returns what it has and the body
// ends. Returns the bytes read, 0..size.
[[nodiscard]] int64_t read_url_body(int handle, uint8_t* buffer, int64_t size, BodyPace* pace);

// Forgets the proxy setting, so the next open reads the environment again,
// and restores the default timeout and stalled-stream rule. For tests.
void net_input_reset();

// Sets the stalled-stream rule's window (milliseconds, > 0) and minimum
// rate (bytes per second, >= 0). For tests.
void net_input_set_stall_rule(int window_ms, int min_bytes_per_s);

// Sets the timeout of connects, sends and reads (milliseconds, > 0).
void net_input_set_timeout_ms(int timeout_ms);

// Where a URL leads: the connection's host (brackets removed) and port, and
// the path from the "/" that ends the host part (possibly empty).
struct UrlTarget {
    std::string host;
    std::string port;
    std::string path;
};

// Splits url (credentials already taken out) into host, port and path: the
// host part runs from after the scheme to the first "/"; within it the last
// ":" or "]" is sought from the end, and a ":" found there (not as the first
// character) starts the port, which is cut at its first non-digit; no port
// (or an empty one) gives "80".
[[nodiscard]] UrlTarget parse_url_target(const std::string& url);

// Takes "user[:password]@" out of url when the "@" follows the scheme with
// no "/" before it. Returns the credentials (empty when there are none).
std::string take_url_credentials(std::string* url);

// Base64 of text: standard alphabet, "=" padding.
[[nodiscard]] std::string base64_encode(const std::string& text);

// The proxy from the first of MP3_HTTP_PROXY, http_proxy, HTTP_PROXY that is
// set; an empty value or "none" means no proxy. A value may be a URL
// ("http://host:port/") or host[:port].
struct ProxySetting {
    bool used;
    std::string host;
    std::string port;
};
[[nodiscard]] ProxySetting proxy_from_environment();

}  // namespace zlt
