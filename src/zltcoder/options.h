// zltcoder's settings and option parser: the coder's settings, kept on a
// library encoder that never encodes (each file's encoder copies them), the
// program's own (overwriting, deleting the input, the verbosity of its
// report, its progress display), and parse_options, which applies one group
// of "--" options to them and hands tag options to the tag item list. Owns
// the process-wide settings; called by the program entry and the encode
// driver.
#pragma once

#include <cstdint>

#include "zlt/zlt.h"

namespace zlt {

// What only the program acts on.
struct ProgramSettings {
    int overwrite_mode;       // 0 overwrite, 1 never, 2 ask
    bool delete_input;        // delete the input after encoding it
    unsigned verbose;         // 1: the settings report, 2: with every line
    int display_update_time;  // seconds between progress lines; < 0: no table head
};

// The values in force before the first option: ask before overwriting, keep
// the input, no report, a progress line a second.
void program_settings_init(ProgramSettings* s);

struct ZltcoderSettings {
    zlt_encoder* coder;  // the coder's settings (never started)
    ProgramSettings program;
};

// The process-wide settings of zltcoder (set afresh at program start by
// zltcoder_main through zltcoder_settings_reset).
[[nodiscard]] ZltcoderSettings* zltcoder_settings();

// Starts s afresh: a new encoder with the library's defaults for the
// coder's settings (the earlier one freed) and the program's start values.
// Returns false when no encoder could be made.
[[nodiscard]] bool zltcoder_settings_reset(ZltcoderSettings* s);

// A coder setting's first value, the same as an int, and its first count
// values.
[[nodiscard]] double coder_value(const zlt_encoder* coder, zlt_encoder_param param);
[[nodiscard]] int coder_int(const zlt_encoder* coder, zlt_encoder_param param);
void coder_values(const zlt_encoder* coder, zlt_encoder_param param, double* values, int count);

// A single key press without echo, or -1 when there is no terminal to read
// one from (the prompt then takes "n").
using KeyReader = int (*)();

struct TagItems;

// What parse_options writes. tags may be null only in callers that never see
// tag options (they are then dropped). read_key null means the terminal's
// key reader (platform keyboard adapter).
struct OptionContext {
    zlt_encoder* coder;
    ProgramSettings* program;
    TagItems* tags;
    KeyReader read_key;
};

inline constexpr int PARSE_FAILED = -1;

// Applies the options of args[position..count-1] left to right. Returns the
// position of the first argument that does not begin with "--" (the first file
// name of the group), count when the list ends, or PARSE_FAILED after a
// missing value, a malformed --kbd/--transdetect/--shortthr/--aux/--scale
// value or "n" at the unknown-option prompt (each prints its message first).
// An option that takes a value consumes the next argument whatever it looks
// like. Besides the settings it switches the console writer's silence
// ("--silent"), the process priority ("--priority") and the standard error
// stream ("--stderr"), and adds tag items ("--tag", "--tagfile", shortcuts).
[[nodiscard]] int parse_options(const OptionContext& context, int count, const char* const* args,
                                int position);

}  // namespace zlt
