// zltplay's options: the process-wide decoder settings, the per-run settings
// of the file loop (start, duration, output format), and the parser that
// applies one "--" argument to them. Owns the process-wide DecoderSettings.
// Called by the file loop; read by the decode driver and the PCM writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcm_sink.h"

namespace zlt {

struct ArgumentList;

struct DecoderSettings {
    float scale;             // extra linear factor on the output ("--scale"), 1.0
    bool clip_prevention;    // "--prev"/"--clip" on, "--noprev"/"--noclip" off
    int gain_mode;           // "--gain": 0, 1 none; 2 title; 3 album; others act as 2
    int dump_select;         // "--dumpselect": bit set of analysis reports
    bool big_endian_output;  // set by the output format; off for the sound device
};

// The defaults: scale 1, everything else off / 0.
void decoder_settings_reset(DecoderSettings* s);

// The process-wide settings of zltplay (reset at program start).
[[nodiscard]] DecoderSettings* decoder_settings();

// An output format: its header writer and the extension of directory-mode
// output names.
struct OutputFormat {
    PcmHeaderWriter write_header;
    const char* extension;
};

// What the options set for the inputs that follow them.
struct LoopSettings {
    double start_s;     // > 0 seconds from the start; < 0 minus a percentage of the length
    double duration_s;  // 0 to the end; > 0 seconds; < 0 minus a percentage of the length
    OutputFormat format;
};

// Start and duration 0, WAVE output with extension "wav".
void loop_settings_reset(LoopSettings* s);

// Options in the order they are matched. Each is recognised by a fixed
// number of leading characters after the "--"; the first match wins and the
// rest of the argument is ignored ("--durxyz" is "--duration"). "--raw"
// matches only as the whole argument.
enum class OptionId : int8_t {
    none = -1,  // not an option: an input name
    random,
    sort,
    start,  // "--start" or "--skip"
    duration,
    scale,
    noprev,  // "--noprev" or "--noclip"
    prev,    // "--prev" or "--clip"
    priority,
    gain,
    dumpselect,
    silent,  // "--silent" or "--quiet"
    wav,
    aiff,
    raw_le,
    raw_be,
    raw,
};

// The option an argument selects, or OptionId::none (also for arguments that
// do not begin with "--").
[[nodiscard]] OptionId match_option(const char* argument);

// True for options that consume the next argument as their value.
[[nodiscard]] bool option_takes_value(OptionId id);

// The name shown when a value is missing ("start" for --start and --skip),
// or "" for options without a value.
[[nodiscard]] const char* option_value_name(OptionId id);

enum class OptionStatus : int8_t {
    not_option,     // the argument is an input name; nothing changed
    applied,        // the option (and its value, if any) took effect
    value_missing,  // a value option was the last argument, or its value is
                    // out of the option's range; message printed
};

// Applies list->items[*index] when it is an option. Values are read with
// strtod (start, duration, scale) or strtol (priority, gain, dumpselect): text
// that is no number gives 0; a start value beginning with 'm' is -50 (the
// middle of each file). A value out of the option's range is refused like a
// missing one: start and duration must be finite and at most 1e9 in
// magnitude (seconds or percent), scale finite and at most 1e6 in magnitude,
// the integers within the int range. A value option advances *index past
// its value. "--priority" takes effect at once; "--silent" silences the
// console writer; "--random" and "--sort" reorder the arguments after them.
// A value option that is the last argument, or whose value is refused,
// prints "--<name> x?" and returns value_missing (nothing is changed).
[[nodiscard]] OptionStatus apply_option(ArgumentList* list, size_t* index,
                                        DecoderSettings* settings, LoopSettings* loop);

}  // namespace zlt
