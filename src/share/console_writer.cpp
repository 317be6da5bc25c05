// Message writer. The text is formatted once into a fixed buffer, then walked
// byte by byte: ordinary bytes are passed to the C stream in runs, line feeds
// and escape sequences become attribute changes around them. Attribute
// changes go to the handle taken at the first non-silent call; the platform
// backend renders them (terminal) or drops them (file, pipe).
#include "share/console_writer.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"

namespace zlt {

namespace {

constexpr uint16_t ATTRIBUTE_DEFAULT = 7;  // light grey on black
constexpr uint16_t FOREGROUND_BITS = 0x0007;
constexpr uint16_t FOREGROUND_INTENSITY = 0x0008;
constexpr uint16_t BACKGROUND_BITS = 0x0070;
constexpr unsigned ESCAPE = 27;

// ANSI colour index (R=1 G=2 B=4) to console colour bits (B=1 G=2 R=4).
constexpr uint16_t ANSI_TO_CONSOLE[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A parameter stops accumulating digits once it reaches this value: it can no
// longer match a table row, and it cannot overflow however long the run is.
constexpr unsigned PARAMETER_CAP = 100000;

struct ConsoleState {
    bool silent;
    bool initialised;
    int handle;  // -1: raw mode
    uint16_t initial_attribute;
    uint16_t current_attribute;
};

const ConsoleBackend PLATFORM_BACKEND = {
    platform_console_error_handle, platform_console_query_attribute, platform_console_set_attribute,
    platform_console_write_stream, platform_console_write_handle,
};

ConsoleState g_state = {false, false, -1, ATTRIBUTE_DEFAULT, ATTRIBUTE_DEFAULT};
const ConsoleBackend* g_backend = &PLATFORM_BACKEND;
char g_message[CONSOLE_BUFFER_BYTES];

void take_handle() {
    g_state.handle = g_backend->error_handle();
    g_state.initial_attribute = ATTRIBUTE_DEFAULT;
    if (g_state.handle >= 0) {
        const int queried = g_backend->query_attribute(g_state.handle);
        if (queried >= 0) g_state.initial_attribute = static_cast<uint16_t>(queried);
    }
    g_state.current_attribute = g_state.initial_attribute;
    g_state.initialised = true;
}

void write_stream(const char* text, int length) {
    if (length > 0) g_backend->write_stream(text, length);
}

void write_raw(const char* text) {
    const char* run = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            write_stream(run, static_cast<int>(p - run));
            if (*p == '\0') return;
            write_stream("\r\n", 2);
            run = p + 1;
        }
    }
}

void set_attribute(uint16_t attribute) {
    g_backend->set_attribute(g_state.handle, attribute);
}

void report_unknown_terminator(char terminator) {
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "Unknown escape sequence ending with '%c'\n", terminator);
    g_backend->write_handle(g_state.handle, text, length);
}

// Interprets the sequence whose escape byte is at text[0]; returns the index
// of the first byte after it. Each parameter is applied (and set) as soon as
// its ';' or 'm' is read, so an error later in the sequence keeps them.
int interpret_escape(const char* text) {
    int i = 1;
    if (text[i] == '\0') return i;  // a trailing escape is dropped
    ++i;                            // the introducer, whatever it is
    for (;;) {
        unsigned parameter = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            if (parameter < PARAMETER_CAP) parameter = parameter * 10 + unsigned(text[i] - '0');
            ++i;
        }
        const char terminator = text[i];
        // WATCHOUT: a sequence cut off by the end of the text must not consume
        // the terminating zero, or the walk would run past the message.
        if (terminator == '\0') return i;
        ++i;
        if (terminator == ';' || terminator == 'm') {
            g_state.current_attribute = console_apply_sgr(g_state.current_attribute, parameter);
            set_attribute(g_state.current_attribute);
            if (terminator == 'm') return i;
        } else {
            report_unknown_terminator(terminator);
            return i;
        }
    }
}

void write_console(const char* text) {
    int run = 0;
    int i = 0;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\0' && c != '\n' && c != ESCAPE) {
            ++i;
            continue;
        }
        write_stream(text + run, i - run);
        if (c == '\0') return;
        if (c == '\n') {
            // The line break under the initial attribute, so a background
            // colour never fills the rest of the line or the next one.
            set_attribute(g_state.initial_attribute);
            write_stream("\r\n", 2);
            set_attribute(g_state.current_attribute);
            ++i;
        } else {
            i += interpret_escape(text + i);
        }
        run = i;
    }
}

}  // namespace

uint16_t console_apply_sgr(uint16_t attribute, unsigned parameter) {
    const unsigned a = attribute;
    unsigned result = a;
    if (parameter == 0) {
        result = ATTRIBUTE_DEFAULT;
    } else if (parameter == 1) {
        result = a | FOREGROUND_INTENSITY;
    } else if (parameter == 2) {
        result = (a & ~unsigned(FOREGROUND_BITS)) | FOREGROUND_INTENSITY;
    } else if (parameter == 8) {
        result = 0;
    } else if (parameter >= 30 && parameter <= 37) {
        result = (a & ~unsigned(FOREGROUND_BITS)) | ANSI_TO_CONSOLE[parameter - 30];
    } else if (parameter == 39) {
        result = a | FOREGROUND_BITS;
    } else if (parameter >= 40 && parameter <= 47) {
        result =
            (a & ~unsigned(BACKGROUND_BITS)) | (unsigned(ANSI_TO_CONSOLE[parameter - 40]) << 4);
    } else if (parameter == 49) {
        result = a & ~unsigned(BACKGROUND_BITS);
    }
    return static_cast<uint16_t>(result);
}

namespace {

int console_vprintf(bool even_silent, const char* format, va_list args) {
    int length = std::vsnprintf(g_message, sizeof g_message, format, args);
    if (length < 0) return length;
    if (length >= CONSOLE_BUFFER_BYTES) length = CONSOLE_BUFFER_BYTES - 1;
    if (g_state.silent && !even_silent) return length;

    if (!g_state.initialised) take_handle();
    if (g_state.handle < 0) {
        write_raw(g_message);
    } else {
        write_console(g_message);
    }
    return length;
}

}  // namespace

int console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = console_vprintf(false, format, args);
    va_end(args);
    return length;
}

int console_printf_even_silent(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = console_vprintf(true, format, args);
    va_end(args);
    return length;
}

void console_set_silent(bool silent) {
    g_state.silent = silent;
}

bool console_is_silent() {
    return g_state.silent;
}

void console_set_backend(const ConsoleBackend* backend) {
    g_backend = backend != nullptr ? backend : &PLATFORM_BACKEND;
    const bool silent = g_state.silent;
    g_state = {silent, false, -1, ATTRIBUTE_DEFAULT, ATTRIBUTE_DEFAULT};
}

}  // namespace zlt
