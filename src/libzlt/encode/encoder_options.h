// The encoder's options and numeric settings: the option names of
// zlt_encoder_set_option (matched by the whole name, case-sensitively), which
// take a value, which add tag items, the text of their values turned into
// numbers (read like atof/atoi: the leading numeric part, 0 when there is
// none), and the numeric settings (zlt_encoder_param) set and read on an
// EncoderSettings record with the rules of each. Presets and "quality"
// rewrite every profile-fed field, so an expert setting only sticks when it
// follows them. Owns nothing; the C API's encoder calls it.
#pragma once

#include <cstdint>

#include "encode/encoder_settings.h"
#include "zlt/zlt.h"

namespace zlt {

enum class EncoderOption : int8_t {
    preset,
    noco,
    ape1,
    ape2,
    optimize,
    // Options with a value from here on.
    quality,
    param,  // one of the numeric settings (EncoderOptionMatch::param)
    fade,
    tag,
    shortcut,
};

// Who acts on an option: the coder (the settings) or the tag (an item).
enum class OptionScope : int8_t { coder, tag };

struct EncoderOptionMatch {
    bool found;
    EncoderOption id;
    zlt_encoder_param param;  // for EncoderOption::param
    // Tag shortcuts ("artist", "track", ...): the item key they fill, and
    // whether ";" separates list entries in the value.
    const char* tag_key;
    bool tag_list;
};

// The option a name (without the "--") selects; found is false for none.
[[nodiscard]] EncoderOptionMatch encoder_option_match(const char* name);

// True for the options that take a value.
[[nodiscard]] bool encoder_option_takes_value(EncoderOption id);

[[nodiscard]] OptionScope encoder_option_scope(EncoderOption id);

// An option's number read like atoi, without its undefined overflow:
// out-of-range values clamp to the int range.
[[nodiscard]] int encoder_option_int(const char* text);

// Applies a coder-scope option (value nullptr for options without one) to
// *s. Returns false for a malformed value (nothing changed).
[[nodiscard]] bool encoder_apply_option(EncoderSettings* s, const EncoderOptionMatch& m,
                                        const char* name, const char* value);

// The count of values of a numeric setting (a zlt_encoder_param as the C
// API takes it, an int); 0 for a value that names none.
[[nodiscard]] int encoder_param_count(int param);

// Sets a numeric setting from count values with the rules zlt.h gives for
// it. Returns false (nothing changed) for a count or value it refuses.
[[nodiscard]] bool encoder_set_param(EncoderSettings* s, int param, const double* values,
                                     int count);

// Writes up to capacity of a numeric setting's values (as doubles) and
// returns its count of values (0 for an unknown setting).
int encoder_get_param(const EncoderSettings& s, int param, double* values, int capacity);

}  // namespace zlt
