// Front-end messages: the channel over which the encoder reports to a
// graphical front end running beside it, a Unix-domain stream socket on which
// the front end listens. No state; the caller keeps the connection.
//
// Where the socket lives: $XDG_RUNTIME_DIR/<name> when XDG_RUNTIME_DIR is set
// to an absolute path (a directory only its user can enter), else
// <tmp>/<name>-<uid> in the system's temporary directory ($TMPDIR, else
// /tmp). The temporary directory is shared by all users, so there the socket
// is used only when it is owned by this user (and, where the system tells,
// the listening process runs as this user too).
//
// One message: an 8-byte head, the data tag and the data length as unsigned
// 32-bit little-endian numbers, then the data bytes. The front end answers
// each message with one byte once it has handled it; the sender waits for
// that byte, so a message is delivered synchronously.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zlt {

// Writes the socket path for name into out (cap bytes, zero-terminated) and
// sets *shared when it lies in the shared temporary directory. Returns false
// when the path does not fit.
[[nodiscard]] bool platform_frontend_socket_path(const char* name, char* out, size_t cap,
                                                 bool* shared);

// Connects to the front end listening under name. Every later send and wait
// on the connection gives up after timeout_ms milliseconds. Returns the
// connection's descriptor, or -1 when no front end listens there (or the
// socket in the shared directory belongs to someone else). Never blocks
// longer than timeout_ms.
[[nodiscard]] int platform_frontend_connect(const char* name, int timeout_ms);

// Sends one message (data tag, size data bytes) and waits for the front
// end's answer. Returns false when the front end has gone, stalls past the
// timeout or closes instead of answering; the connection is then useless.
[[nodiscard]] bool platform_frontend_send(int fd, uint32_t tag, const void* data, uint32_t size);

// Closes the connection (the front end sees its end).
void platform_frontend_close(int fd);

}  // namespace zlt
