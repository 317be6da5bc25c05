// Command lines as the C runtime splits them, both ways: quoting arguments
// for a coprocess's command line so that its runtime hands each one over
// intact (spaces, quotes, backslashes, leading dashes), and splitting our
// own wide command line into arguments. No state.
//
// The rules (the runtime's since 2008): arguments are separated by spaces
// and tabs outside quotes; a quote toggles the quoted state, and inside a
// quoted run two quotes in a row give one literal quote; 2n backslashes
// before a quote give n backslashes and the quote acts as a quote; 2n + 1
// give n backslashes and a literal quote; backslashes before anything else
// are literal. The program name (the first argument) knows no escapes: it
// runs to the next space or tab outside quotes, quotes removed.
#pragma once

#include <cstddef>

namespace zlt {

// Appends arg to out (cap units, out holds len units already, zero-
// terminated) in the form the runtime splits back into exactly arg: as it
// is when it has no space, tab, newline, vertical tab or quote and is not
// empty, else quoted with its quotes and the backslashes before them (and
// before the closing quote) escaped. Returns false when it does not fit (out
// is then unchanged).
bool command_line_append_argument(const wchar_t* arg, wchar_t* out, size_t cap, size_t* len);

// Appends the program path quoted (no escapes: a path holds no quotes).
bool command_line_append_program(const wchar_t* path, wchar_t* out, size_t cap, size_t* len);

// Takes the next argument of line from *cursor (the program name when
// program_name is set): writes it, zero-terminated, into out (cap units;
// longer arguments are cut) and moves *cursor past it. Returns false when
// no argument is left.
bool command_line_next_argument(const wchar_t** cursor, bool program_name, wchar_t* out,
                                size_t cap);

}  // namespace zlt
