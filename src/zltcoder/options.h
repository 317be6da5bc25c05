// zltcoder's settings and option parser: the process-wide EncoderSettings
// record (every field named after its option) and parse_options, which applies
// one group of "--" options to it and hands tag options to the tag item list.
// Owns the process-wide EncoderSettings; called by the encode driver, read by
// the driver, the profiles and the signal path.
#pragma once

#include <cstdint>

#include "encode/encoder_settings.h"

// The process-wide settings of zltcoder (initialised at program start by
// zltcoder_main through encoder_settings_init).
[[nodiscard]] EncoderSettings* encoder_settings();

// A single key press without echo, or -1 when there is no terminal to read
// one from (the prompt then takes "n").
using KeyReader = int (*)();

struct TagItems;

// What parse_options writes besides the settings. tags may be null only in
// callers that never see tag options (they are then dropped). read_key null
// means the terminal's key reader (platform keyboard adapter).
struct OptionContext {
    EncoderSettings* settings;
    TagItems* tags;
    KeyReader read_key;
};

inline constexpr int PARSE_FAILED = -1;

// Applies the options of args[position..count-1] left to right. Returns the
// position of the first argument that does not begin with "--" (the first file
// name of the group), count when the list ends, or PARSE_FAILED after a
// missing value, a malformed --kbd/--transdetect/--shortthr/--aux value or
// "n" at the unknown-option prompt (each prints its message first). An option
// that takes a value consumes the next argument whatever it looks like.
// Besides the settings it switches the console writer's silence
// ("--silent"), the process priority ("--priority") and the standard error
// stream ("--stderr"), and adds tag items ("--tag", "--tagfile", shortcuts).
[[nodiscard]] int parse_options(const OptionContext& context, int count, const char* const* args,
                                int position);
