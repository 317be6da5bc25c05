// UTF-8 inside the programs, UTF-16 at the system: the conversions every
// Windows adapter makes at its edge. No state.
#pragma once

#include <windows.h>

#include <cstddef>

namespace zlt {

// Longest path the adapters convert, in UTF-16 units with the zero
// (long-path form included).
inline constexpr int WIDE_PATH_CHARS = 32768;

// Converts zero-terminated UTF-8 to UTF-16 into out (cap units, cap >= 1).
// Returns false, with out empty, for invalid UTF-8 or text that does not fit.
bool utf8_to_wide(const char* text, wchar_t* out, int cap);

// Converts zero-terminated UTF-16 to UTF-8 into out (cap bytes, cap >= 1);
// unpaired surrogates become U+FFFD. Returns false, with out empty, when the
// text does not fit.
bool wide_to_utf8(const wchar_t* text, char* out, int cap);

// A UTF-8 path as UTF-16 in a buffer of its own (WIDE_PATH_CHARS units, on
// the heap: the adapters run on small thread stacks). ok() is false when the
// name could not be converted; the call it was meant for then fails with
// errno ENOENT / ERROR_FILE_NOT_FOUND as for a missing file.
class WidePath {
public:
    explicit WidePath(const char* utf8);
    ~WidePath();
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const wchar_t* get() const { return text_; }
    [[nodiscard]] wchar_t* data() { return text_; }

private:
    wchar_t* text_;
    bool ok_;
};

}  // namespace zlt
