/*
 * Builds a command line one argument at a time and takes one apart again. The append functions
 * write through a Writer, which remembers the first overflow and puts the old end back, so a
 * caller can keep one buffer and a running length across calls. The reader walks a cursor the
 * caller holds: the program name is taken first, under its simpler rule, and each later call
 * resumes where the last one stopped.
 */
#include "command_line.h"

#include <cwchar>

namespace zlt {

namespace {

bool needs_quotes(const wchar_t* arg) {
    // Unquoted, an empty argument would leave only a blank and vanish on splitting.
    if (arg[0] == L'\0') return true;
    for (const wchar_t* p = arg; *p != L'\0'; ++p) {
        if (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\v' || *p == L'"') return true;
    }
    return false;
}

struct Writer {
    wchar_t* out;
    size_t cap;
    size_t len;
    bool ok;
    void put(wchar_t c, size_t count = 1) {
        for (size_t i = 0; i < count && ok; ++i) {
            // One unit stays free for the zero: with cap 4 the third character fits, the fourth
            // clears ok, and later puts do nothing.
            if (len + 1 >= cap) {
                ok = false;
                return;
            }
            out[len++] = c;
        }
    }
    // Ends the text: *start_len becomes the new length, or, when the text
    // did not fit, the text is cut back to its length before and false is
    // returned.
    bool finish(size_t* start_len) {
        if (!ok) {
            // put may have written over the old zero at this index, so it is set again.
            if (cap > 0) out[*start_len] = L'\0';
            return false;
        }
        out[len] = L'\0';
        *start_len = len;
        return true;
    }
};

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

}  // namespace

bool command_line_append_argument(const wchar_t* arg, wchar_t* out, size_t cap, size_t* len) {
    Writer w{out, cap, *len, cap > 0};
    if (*len > 0) w.put(L' ');
    if (!needs_quotes(arg)) {
        for (const wchar_t* p = arg; *p != L'\0'; ++p) w.put(*p);
    } else {
        w.put(L'"');
        for (const wchar_t* p = arg;; ++p) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'\0') {
                // Before the closing quote every backslash is doubled.
                w.put(L'\\', backslashes * 2);
                break;
            }
            if (*p == L'"') {
                // One backslash before a quote becomes 1 * 2 + 1 = 3, which reads back as one
                // backslash and a literal quote.
                w.put(L'\\', backslashes * 2 + 1);
            } else {
                w.put(L'\\', backslashes);
            }
            w.put(*p);
        }
        w.put(L'"');
    }
    return w.finish(len);
}

bool command_line_append_program(const wchar_t* path, wchar_t* out, size_t cap, size_t* len) {
    Writer w{out, cap, *len, cap > 0};
    if (*len > 0) w.put(L' ');
    w.put(L'"');
    for (const wchar_t* p = path; *p != L'\0'; ++p) w.put(*p);
    w.put(L'"');
    return w.finish(len);
}

bool command_line_next_argument(const wchar_t** cursor, bool program_name, wchar_t* out,
                                size_t cap) {
    const wchar_t* p = *cursor;
    if (cap == 0) return false;
    size_t n = 0;
    auto put = [&](wchar_t c, size_t count = 1) {
        for (size_t i = 0; i < count; ++i) {
            // Units beyond the capacity are dropped but parsing goes on, so the cursor still ends
            // behind the whole argument.
            if (n + 1 < cap) out[n++] = c;
        }
    };
    if (program_name) {
        // Up to the first blank outside quotes; quotes are removed, nothing
        // is escaped.
        bool in_quotes = false;
        for (; *p != L'\0'; ++p) {
            if (*p == L'"') {
                in_quotes = !in_quotes;
                continue;
            }
            if (!in_quotes && is_blank(*p)) break;
            put(*p);
        }
        out[n] = L'\0';
        *cursor = p;
        return true;
    }
    while (is_blank(*p)) ++p;
    // Only blanks were left. An empty argument written as "" gets past this check and returns true
    // with empty text.
    if (*p == L'\0') {
        *cursor = p;
        out[0] = L'\0';
        return false;
    }
    bool in_quotes = false;
    for (;;) {
        if (*p == L'\0' || (!in_quotes && is_blank(*p))) break;
        if (*p == L'\\') {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'"') {
                put(L'\\', backslashes / 2);
                // With three backslashes, 3 / 2 = 1 is written and the odd one makes the quote
                // literal, consumed here. With two, the quote stays for the next pass, which
                // toggles in_quotes.
                if (backslashes % 2 == 1) {
                    put(L'"');
                    ++p;
                }
                // An even count leaves the quote to act as a quote.
            } else {
                put(L'\\', backslashes);
            }
            continue;
        }
        if (*p == L'"') {
            if (in_quotes && p[1] == L'"') {
                put(L'"');  // "" inside quotes: a literal quote
                p += 2;
                continue;
            }
            in_quotes = !in_quotes;
            ++p;
            continue;
        }
        put(*p);
        ++p;
    }
    out[n] = L'\0';
    *cursor = p;
    return true;
}

}  // namespace zlt
