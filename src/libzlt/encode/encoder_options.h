// zltcoder's options as the encoder knows them: the names (matched by the
// whole name after the "--", case-sensitively), which take a value, which
// are the coder's own, which add tag items and which concern only the
// program, and the application of the coder's options to an
// EncoderSettings record. Numbers are read like atof/atoi (the leading
// numeric part, 0 when there is none) and, unless an option says otherwise,
// passed on unchecked. Presets and "quality" rewrite every profile-fed
// field, so an expert option only sticks when it follows them. Owns nothing;
// zltcoder's parser and zlt_encoder_set_option share it.
#pragma once

#include "encode/encoder_settings.h"

enum class EncoderOption : int8_t {
    verbose,
    preset,
    neveroverwrite,
    overwrite,
    interactive,
    deleteinput,
    silent,
    noco,
    ape1,
    ape2,
    optimize,
    // Options with a value from here on.
    quality,
    scale,
    kbd,
    fadein,
    fadeout,
    fade,
    fadeshape,
    skip,
    dur,
    ans,
    predict,
    ltq_var,
    pns,
    minval,
    transdetect,
    shortthr,
    aux,
    nmt,
    tmn,
    cvd,
    ms,
    minSMR,
    tmpMask,
    ltq_max,
    ltq_gain,
    stderr_file,
    ltq,
    ltq20,
    newcomb,
    priority,
    bw,
    displayupdatetime,
    tag,
    tagfile,
    bitrate,
    shortcut,
};

// Who acts on an option: the coder (the settings), the tag (an item), or
// only the program (console, files, priority, overwrite and delete policy,
// verbosity of its report, its progress display).
enum class OptionScope : int8_t { coder, tag, program };

struct EncoderOptionMatch {
    bool found;
    EncoderOption id;
    // Tag shortcuts ("artist", "track", ...): the item key they fill, and
    // whether ";" separates list entries in the value.
    const char* tag_key;
    bool tag_list;
};

// The option a name (without the "--") selects; found is false for none.
[[nodiscard]] EncoderOptionMatch encoder_option_match(const char* name);

// True for the options that consume the next argument as their value.
[[nodiscard]] bool encoder_option_takes_value(EncoderOption id);

[[nodiscard]] OptionScope encoder_option_scope(EncoderOption id);

// An option's number read like atoi, without its undefined overflow:
// out-of-range values clamp to the int range.
[[nodiscard]] int encoder_option_int(const char* text);

// What applying a coder option left to tell the user.
inline constexpr int OPTION_NOTICE_CVD_OFF = 1;  // "Disabling CVD always reduces quality!"
inline constexpr int OPTION_NOTICE_MIN_SMR = 2;  // "Use of this option may reduce quality!"

struct OptionApplied {
    bool ok;            // false: a malformed value; nothing changed
    const char* error;  // then its message ("--kbd: missing 3 arguments", ...)
    int notices;        // OPTION_NOTICE_* bits
};

// Applies a coder-scope option (name as matched, value nullptr for options
// without one) to *s. Options of other scopes change nothing (ok).
[[nodiscard]] OptionApplied encoder_apply_option(EncoderSettings* s, const EncoderOptionMatch& m,
                                                 const char* name, const char* value);
