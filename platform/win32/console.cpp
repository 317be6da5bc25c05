// Console adapter for Windows. On a console window the attributes go to the
// screen buffer (SetConsoleTextAttribute), and the initial attribute is the
// one the buffer had; a console that processes virtual-terminal sequences
// gets them as SGR text instead, like a POSIX terminal. A file or pipe gets
// the text alone. Text for a console goes in as UTF-16 (console_out).
#include "platform/console.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "console_out.h"
#include "platform/process.h"
#include "wide.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace zlt {

namespace {

constexpr uint16_t DEFAULT_ATTRIBUTE = CONSOLE_DEFAULT_ATTRIBUTE;

// Bits 0-7 of the attribute last rendered as SGR text on a virtual-terminal
// console, which starts in its default rendition.
uint16_t g_rendered_attribute = DEFAULT_ATTRIBUTE;

HANDLE os_handle(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    const intptr_t h = ::_get_osfhandle(fd);
    return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// The console mode of handle, or false when it is no console.
bool console_mode(HANDLE h, DWORD* mode) {
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, mode) != 0;
}

void write_to(int fd, const char* text, int length) {
    if (length <= 0) return;
    if (console_out_is_console(fd)) {
        (void)console_out_write(fd, text, length);
        return;
    }
    while (length > 0) {
        const int put = ::_write(fd, text, static_cast<unsigned>(length));
        if (put <= 0) return;
        text += put;
        length -= put;
    }
}

}  // namespace

int platform_console_error_handle() {
    return os_handle(2) != INVALID_HANDLE_VALUE ? 2 : -1;
}

int platform_console_query_attribute(int handle) {
    const HANDLE h = os_handle(handle);
    DWORD mode = 0;
    if (!console_mode(h, &mode)) return -1;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return DEFAULT_ATTRIBUTE;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return -1;
    return info.wAttributes;
}

void platform_console_set_attribute(int handle, uint16_t attribute) {
    const HANDLE h = os_handle(handle);
    DWORD mode = 0;
    if (!console_mode(h, &mode)) return;
    std::fflush(stderr);
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        (void)SetConsoleTextAttribute(h, attribute);
        return;
    }
    const uint16_t low = attribute & 0xFFu;
    if (low == g_rendered_attribute) return;
    char sgr[ATTRIBUTE_SGR_MAX_CHARS + 1];
    const int length = platform_render_attribute(low, sgr, sizeof sgr);
    write_to(handle, sgr, length);
    g_rendered_attribute = low;
}

void platform_console_write_stream(const char* text, int length) {
    if (length <= 0) return;
    std::fflush(stderr);
    // The C stream's descriptor: where "--stderr" put it, the console window
    // as UTF-16, anything else as bytes.
    write_to(::_fileno(stderr), text, length);
}

void platform_console_write_handle(int handle, const char* text, int length) {
    if (handle < 0 || length <= 0) return;
    std::fflush(stderr);
    write_to(handle, text, length);
}

bool platform_stderr_is_terminal() {
    return platform_is_terminal(2);
}

bool platform_is_terminal(int fd) {
    // The runtime's isatty is true for every character device, the NUL
    // device included; a terminal is a console.
    DWORD mode = 0;
    return fd >= 0 && console_mode(os_handle(fd), &mode);
}

namespace {

// The console's own title, taken before the first title is set and put back
// when the process ends (at exit, or on a second Ctrl+C before the system
// ends it).
wchar_t g_saved_title[CONSOLE_TITLE_MAX_CHARS + 1];
std::atomic<bool> g_title_saved{false};
bool g_restore_registered = false;

void restore_title_at_exit() {
    platform_restore_console_title();
}

}  // namespace

void platform_restore_console_title() {
    if (!g_title_saved.exchange(false)) return;
    (void)SetConsoleTitleW(g_saved_title);
}

void platform_set_console_title(const char* title) {
    if (!g_title_saved.load()) {
        // 0 for an empty title too; without a console window (an error)
        // there is nothing to set or put back.
        SetLastError(ERROR_SUCCESS);
        if (GetConsoleTitleW(g_saved_title, CONSOLE_TITLE_MAX_CHARS + 1) == 0) {
            if (GetLastError() != ERROR_SUCCESS) return;
            g_saved_title[0] = L'\0';
        }
        g_title_saved.store(true);
        if (!g_restore_registered) {
            g_restore_registered = true;
            (void)std::atexit(restore_title_at_exit);
            platform_on_abrupt_end(platform_restore_console_title);
        }
    }
    char clean[CONSOLE_TITLE_MAX_CHARS + 1];
    (void)platform_sanitize_title(title, clean, sizeof clean);
    wchar_t wide[CONSOLE_TITLE_MAX_CHARS + 1];
    if (!utf8_to_wide(clean, wide, CONSOLE_TITLE_MAX_CHARS + 1)) {
        // Not UTF-8: shown in the system's code page rather than not at all.
        (void)SetConsoleTitleA(clean);
        return;
    }
    (void)SetConsoleTitleW(wide);
}

}  // namespace zlt
