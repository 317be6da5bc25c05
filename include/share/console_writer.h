// The one message writer of both programs: printf-like formatting, then the
// text goes to standard error with its ANSI SGR sequences turned into
// character attributes. Owns the process-wide silent switch and the attribute
// state; single-threaded (main thread only).
#pragma once

#include <cstdint>

namespace zlt {

inline constexpr int CONSOLE_BUFFER_BYTES = 3596;

// Formats like printf into a CONSOLE_BUFFER_BYTES buffer (longer text is cut
// to CONSOLE_BUFFER_BYTES - 1 bytes) and writes it unless silent; the text
// ends at its first zero byte. Returns the length of the formatted text before
// any translation (after the cut), also when silent; negative only when the
// format itself fails, in which case nothing is written.
//
// The first call that is not silent takes the error handle and the initial
// attribute for good. With no error handle (raw mode) the text goes to the C
// stream as is, each LF as CR LF, escapes untouched. Otherwise (console mode)
// escape sequences "ESC <any> p;p;...m" change the current attribute, each LF
// is written as CR LF under the initial attribute, and any terminator other
// than ';' or 'm' writes "Unknown escape sequence ending with '<t>'\n" to the
// handle. An escape with nothing after it, or a sequence cut off by the end
// of the text, is dropped.
int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// console_printf that writes even while the console is silent, for the few
// messages a silent run still owes its user: that it stands waiting for a
// full disk to be freed, and that its output could not be written.
int console_printf_even_silent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The "--silent" / "--quiet" switch: while set, console_printf writes nothing
// and takes no handle.
void console_set_silent(bool silent);
[[nodiscard]] bool console_is_silent();

// The new current attribute after SGR parameter `parameter` (console
// attribute bits: 0-2 foreground B,G,R, 3 foreground intensity, 4-6
// background B,G,R, 7 background intensity, 8-15 carried along).
[[nodiscard]] uint16_t console_apply_sgr(uint16_t attribute, unsigned parameter);

// The services the writer needs from the platform. The default backend talks
// to the real standard error; tests install a recording one.
struct ConsoleBackend {
    // The standard error handle, or -1 when there is none (raw mode).
    int (*error_handle)();
    // The attribute in force on that handle, or -1 when it cannot be queried.
    int (*query_attribute)(int handle);
    // Sets the attribute for the characters written after it.
    void (*set_attribute)(int handle, uint16_t attribute);
    // Writes bytes to the C standard error stream (unbuffered).
    void (*write_stream)(const char* text, int length);
    // Writes bytes straight to the handle, bypassing the stream.
    void (*write_handle)(int handle, const char* text, int length);
};

// Replaces the backend and forgets the state taken at the first call, so the
// next message starts afresh. nullptr restores the platform's backend. The
// silent switch is kept. The backend must outlive its use.
void console_set_backend(const ConsoleBackend* backend);

}  // namespace zlt
