// Console adapter for POSIX terminals. A terminal's current rendition cannot
// be read back, so the writer's initial attribute is 7 and attribute 7 is
// rendered as a plain reset: a terminal with its own colour scheme keeps it
// for ordinary text. Only the attribute last rendered is remembered, so
// repeated sets of the same attribute (every line feed sets two) cost nothing.
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace zlt {

namespace {

constexpr uint16_t DEFAULT_ATTRIBUTE = CONSOLE_DEFAULT_ATTRIBUTE;

// Bits 0-7 of the attribute last rendered on the terminal. The terminal is
// assumed to start in its default rendition.
uint16_t g_rendered_attribute = DEFAULT_ATTRIBUTE;

void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (written == 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Whether the terminal's own title is saved on its stack and ours shows;
// read by the restore, which may run in a signal handler.
volatile sig_atomic_t g_title_saved = 0;
bool g_restore_registered = false;

constexpr char TITLE_SAVE[] = "\x1b[22;0t";
// Cleared first, for terminals that keep no stack of titles.
constexpr char TITLE_RESTORE[] = "\x1b]0;\a\x1b[23;0t";

void restore_title_at_exit() {
    std::fflush(stderr);
    platform_restore_console_title();
}

}  // namespace

int platform_console_error_handle() {
    return ::fcntl(2, F_GETFD) != -1 ? 2 : -1;
}

int platform_console_query_attribute(int handle) {
    return platform_is_terminal(handle) ? DEFAULT_ATTRIBUTE : -1;
}

void platform_console_set_attribute(int handle, uint16_t attribute) {
    const uint16_t low = attribute & 0xFFu;
    if (low == g_rendered_attribute || !platform_is_terminal(handle)) return;
    char sgr[ATTRIBUTE_SGR_MAX_CHARS + 1];
    const int length = platform_render_attribute(low, sgr, sizeof sgr);
    std::fflush(stderr);
    write_all(handle, sgr, static_cast<size_t>(length));
    g_rendered_attribute = low;
}

void platform_console_write_stream(const char* text, int length) {
    if (length <= 0) return;
    std::fwrite(text, 1, static_cast<size_t>(length), stderr);
    std::fflush(stderr);
}

void platform_console_write_handle(int handle, const char* text, int length) {
    if (handle < 0 || length <= 0) return;
    std::fflush(stderr);
    write_all(handle, text, static_cast<size_t>(length));
}

bool platform_stderr_is_terminal() {
    return platform_is_terminal(2);
}

bool platform_is_terminal(int fd) {
    return fd >= 0 && ::isatty(fd) == 1;
}

void platform_restore_console_title() {
    if (g_title_saved == 0) return;
    g_title_saved = 0;
    // tcgetattr rather than isatty: it is on the async-signal-safe list.
    struct termios mode;
    if (::tcgetattr(2, &mode) != 0) return;
    const int saved_errno = errno;
    write_all(2, TITLE_RESTORE, sizeof TITLE_RESTORE - 1);
    errno = saved_errno;
}

void platform_set_console_title(const char* title) {
    if (!platform_stderr_is_terminal()) return;
    if (g_title_saved == 0) {
        std::fflush(stderr);
        write_all(2, TITLE_SAVE, sizeof TITLE_SAVE - 1);
        g_title_saved = 1;
        if (!g_restore_registered) {
            g_restore_registered = true;
            (void)std::atexit(restore_title_at_exit);
            platform_on_abrupt_end(platform_restore_console_title);
        }
    }
    // OSC 0 ; title BEL. The prefix and the bell frame the sanitised text.
    char sequence[4 + CONSOLE_TITLE_MAX_CHARS + 2] = "\x1b]0;";
    int length = 4;
    length += platform_sanitize_title(title, sequence + length, CONSOLE_TITLE_MAX_CHARS + 1);
    sequence[length++] = '\a';
    std::fflush(stderr);
    write_all(2, sequence, static_cast<size_t>(length));
}

}  // namespace zlt
