// Text written to a console window: the programs' text is UTF-8, a console
// takes UTF-16 (WriteConsoleW), whatever its code page. Files and pipes get
// the bytes as they are. Used by the console and files adapters.
#pragma once

#include <cstdint>

namespace zlt {

// True when descriptor fd of the C runtime is a console screen buffer.
[[nodiscard]] bool console_out_is_console(int fd);

// Writes size bytes of UTF-8 text to the console behind fd as UTF-16. A
// sequence cut at the end of the text is kept back and completed by the
// next call. Returns size, or -1 when the console refuses the text.
int64_t console_out_write(int fd, const char* text, int64_t size);

}  // namespace zlt
