// The one message writer of both programs: printf-like formatting, then the
// text goes to standard error with its ANSI SGR sequences turned into
// character attributes. Owns the process-wide silent switch and the attribute
// state; single-threaded (main thread only).
#pragma once

#include <cstdint>

// Formats like printf (at most CONSOLE_BUFFER_BYTES - 1 bytes, longer text is
// cut) and writes it unless silent. Returns the length of the formatted text
// before any translation, also when silent.
int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void console_set_silent(bool silent);
[[nodiscard]] bool console_is_silent();

inline constexpr int CONSOLE_BUFFER_BYTES = 3596;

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
// next message starts afresh. nullptr restores the platform's backend.
void console_set_backend(const ConsoleBackend* backend);
