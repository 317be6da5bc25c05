// The console's texts as both adapters build them: the escape sequence for
// a text attribute and the title with its control characters replaced.
#include <cstdio>

#include "platform/console.h"

namespace zlt {

namespace {

// Console colour bits B=1 G=2 R=4 to the ANSI colour index R=1 G=2 B=4.
constexpr int ansi_colour(unsigned bgr) {
    return static_cast<int>(((bgr & 1u) << 2) | (bgr & 2u) | ((bgr & 4u) >> 2));
}

}  // namespace

int platform_render_attribute(uint16_t attribute, char* out, size_t cap) {
    const unsigned low = attribute & 0xFFu;
    if (low == CONSOLE_DEFAULT_ATTRIBUTE) return std::snprintf(out, cap, "\x1b[0m");
    // Light grey and black are the console's defaults: they map to the
    // terminal's own foreground and background, so messages stay readable on
    // light and dark schemes alike; bright light grey (bold) becomes bold.
    const unsigned fg_bits = low & 0x0Fu;
    const unsigned bg_bits = (low >> 4) & 0x0Fu;
    char fg[4];
    if (fg_bits == 0x07u) {
        std::snprintf(fg, sizeof fg, "39");
    } else if (fg_bits == 0x0Fu) {
        std::snprintf(fg, sizeof fg, "1");
    } else {
        std::snprintf(fg, sizeof fg, "%d",
                      ((fg_bits & 0x08u) ? 90 : 30) + ansi_colour(fg_bits & 7u));
    }
    const int bg = bg_bits == 0 ? 49 : ((bg_bits & 0x08u) ? 100 : 40) + ansi_colour(bg_bits & 7u);
    return std::snprintf(out, cap, "\x1b[0;%s;%dm", fg, bg);
}

int platform_sanitize_title(const char* title, char* out, size_t cap) {
    if (cap == 0) return 0;
    size_t n = 0;
    if (title != nullptr) {
        for (; title[n] != '\0' && n + 1 < cap; ++n) {
            const unsigned char c = static_cast<unsigned char>(title[n]);
            out[n] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
        }
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace zlt
