// Console adapter: the standard error handle, its character attributes and
// the window title. On a terminal the 16-bit console attributes are rendered
// as SGR sequences; on a file or pipe they are dropped. The message writer
// (common/console_writer) is the only caller of the platform_console_* entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zlt {

// The console's default attribute: light grey on black.
inline constexpr uint16_t CONSOLE_DEFAULT_ATTRIBUTE = 7;

// The error handle: 2 when file descriptor 2 is open, else -1 (the message
// writer then falls back to raw mode).
[[nodiscard]] int platform_console_error_handle();

// The attribute in force on handle: 7 (light grey on black) on a terminal,
// whose own rendition cannot be queried and is treated as that default;
// -1 when handle is no terminal (or invalid).
[[nodiscard]] int platform_console_query_attribute(int handle);

// Applies a console attribute to the text written after it. Only on a
// terminal, and only when it differs (in bits 0-7) from the last attribute
// rendered: writes the SGR text of platform_render_attribute to handle.
// Flushes the C standard error stream first so earlier text keeps its
// colours. Write failures are ignored.
void platform_console_set_attribute(int handle, uint16_t attribute);

// Writes length bytes to the C standard error stream and flushes it, so the
// stream never holds text back behind a later attribute change.
void platform_console_write_stream(const char* text, int length);

// Writes length bytes straight to handle (write(2), retried on EINTR and
// partial writes), after flushing the C stream. Failures are ignored.
void platform_console_write_handle(int handle, const char* text, int length);

// Longest SGR text platform_render_attribute produces, without the zero.
inline constexpr int ATTRIBUTE_SGR_MAX_CHARS = 11;  // "\e[0;97;107m"

// The SGR text that shows attribute (bits 0-7; bits 8-15 are ignored) on an
// ANSI terminal, zero-terminated into out (cap >= ATTRIBUTE_SGR_MAX_CHARS + 1).
// Attribute 7 is "\e[0m" so the terminal keeps its own colours; any other is
// "\e[0;<fg>;<bg>m": fg 30-37 (90-97 with bit 3), bg 40-47 (100-107 with
// bit 7), where the console's B=1 G=2 R=4 bits become the ANSI R=1 G=2 B=4
// colour index. The console defaults keep the terminal's: light grey is the
// default foreground (39), bright light grey is bold (1), a black background
// is the default background (49). Returns the length written.
int platform_render_attribute(uint16_t attribute, char* out, size_t cap);

// True when standard error (fd 2) / fd is a terminal.
[[nodiscard]] bool platform_stderr_is_terminal();
[[nodiscard]] bool platform_is_terminal(int fd);

// Longest title kept by platform_set_console_title; longer ones are cut.
inline constexpr int CONSOLE_TITLE_MAX_CHARS = 1023;

// Copies title into out (zero-terminated, at most cap - 1 bytes, cap >= 1)
// with every control byte (below 32, and 127) replaced by '?', so the text
// cannot end the title sequence or start one of its own. Returns the length.
int platform_sanitize_title(const char* title, char* out, size_t cap);

// Sets the terminal's window title, only when standard error is a terminal:
// writes "\e]0;" + sanitised title + "\a" to fd 2. Otherwise does nothing.
// The first title a process sets is preceded by "\e[22;0t", which saves
// the terminal's own title on its title stack; from then on the title is
// put back when the process ends, however it ends: at exit (a return from
// main or exit()) and right before a second interrupt ends the process
// (platform_on_abrupt_end). Programs need not do anything for that.
void platform_set_console_title(const char* title);

// Puts the terminal's title back as it was before the first title was set:
// writes "\e]0;\a\e[23;0t" to fd 2 (the title cleared, then the saved one
// taken back from the stack; a terminal without a title stack ignores the
// second part and keeps the cleared title). Only when a title was set since
// the last restore and fd 2 is still a terminal; otherwise does nothing.
// Async-signal-safe; runs by itself at process end.
void platform_restore_console_title();

}  // namespace zlt
