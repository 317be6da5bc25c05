/*
 * Turns option names with their text values into changes of an EncoderSettings record, and reads
 * or sets the same settings by number. A name goes to encoder_option_match, whose result tells
 * encoder_apply_option how to parse the text; numeric settings then pass as doubles through
 * encoder_set_param, so they meet the same limits whether they come as text or as numbers.
 * shape_of supplies the kind and count of values to the parser, the setter and the getter. The
 * settings record is the only state: the tables are constant, and a refused value is detected
 * before the first write to the record.
 */
#include "encode/encoder_options.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encode/optimize.h"
#include "encode/profiles.h"

namespace zlt {

namespace {

// One row of the name table. param counts only where id is EncoderOption::param; the other ids
// have a branch of their own in encoder_apply_option.
struct OptionName {
    const char* name;
    EncoderOption id;
    zlt_encoder_param param;
};

// Options without a numeric setting of their own.
constexpr zlt_encoder_param NONE = static_cast<zlt_encoder_param>(0);

// Searched from the top after the preset names and before the tag shortcuts, so a name present in
// two places resolves to the earlier one. Aliases share a setting: "start" and "skip" write the
// same field, and the later of the two on a command line wins.
constexpr OptionName OPTIONS[] = {
    {"noco", EncoderOption::noco, NONE},
    {"ape1", EncoderOption::ape1, NONE},
    {"ape2", EncoderOption::ape2, NONE},
    {"optimize", EncoderOption::optimize, NONE},
    {"bitrate", EncoderOption::param, ZLT_PARAM_BITRATE},
    {"quality", EncoderOption::quality, NONE},
    {"scale", EncoderOption::param, ZLT_PARAM_SCALE},
    {"kbd", EncoderOption::param, ZLT_PARAM_KBD},
    {"fadein", EncoderOption::param, ZLT_PARAM_FADEIN},
    {"fadeout", EncoderOption::param, ZLT_PARAM_FADEOUT},
    {"fade", EncoderOption::fade, NONE},
    {"fadeshape", EncoderOption::param, ZLT_PARAM_FADESHAPE},
    {"skip", EncoderOption::param, ZLT_PARAM_SKIP},
    {"start", EncoderOption::param, ZLT_PARAM_SKIP},
    {"dur", EncoderOption::param, ZLT_PARAM_DUR},
    {"duration", EncoderOption::param, ZLT_PARAM_DUR},
    {"ans", EncoderOption::param, ZLT_PARAM_ANS},
    {"predict", EncoderOption::param, ZLT_PARAM_PREDICT},
    {"ltq_var", EncoderOption::param, ZLT_PARAM_LTQ_VAR},
    {"ath_var", EncoderOption::param, ZLT_PARAM_LTQ_VAR},
    {"pns", EncoderOption::param, ZLT_PARAM_PNS},
    {"minval", EncoderOption::param, ZLT_PARAM_MINVAL},
    {"transdetect", EncoderOption::param, ZLT_PARAM_TRANSDETECT},
    {"shortthr", EncoderOption::param, ZLT_PARAM_SHORTTHR},
    {"aux", EncoderOption::param, ZLT_PARAM_AUX},
    {"nmt", EncoderOption::param, ZLT_PARAM_NMT},
    {"tmn", EncoderOption::param, ZLT_PARAM_TMN},
    {"cvd", EncoderOption::param, ZLT_PARAM_CVD},
    {"ms", EncoderOption::param, ZLT_PARAM_MS},
    {"minSMR", EncoderOption::param, ZLT_PARAM_MIN_SMR},
    {"tmpMask", EncoderOption::param, ZLT_PARAM_TMP_MASK},
    {"ltq_max", EncoderOption::param, ZLT_PARAM_LTQ_MAX},
    {"ath_max", EncoderOption::param, ZLT_PARAM_LTQ_MAX},
    {"ltq_gain", EncoderOption::param, ZLT_PARAM_LTQ_GAIN},
    {"ath_gain", EncoderOption::param, ZLT_PARAM_LTQ_GAIN},
    {"ltq", EncoderOption::param, ZLT_PARAM_LTQ},
    {"ath", EncoderOption::param, ZLT_PARAM_LTQ},
    {"ltq20", EncoderOption::param, ZLT_PARAM_LTQ20},
    {"ath20", EncoderOption::param, ZLT_PARAM_LTQ20},
    {"newcomb", EncoderOption::param, ZLT_PARAM_NEWCOMB},
    {"bw", EncoderOption::param, ZLT_PARAM_BW},
    {"lowpass", EncoderOption::param, ZLT_PARAM_BW},
    {"tag", EncoderOption::tag, NONE},
};

// Tag shortcuts: the option name and the item key it fills. List-valued keys
// take ";" as the separator between entries.
struct TagShortcut {
    const char* option;
    const char* key;
    bool list;
};

// Reached only by names that are neither a preset nor in OPTIONS. Two options may fill one key, as
// "year" and "releasedate" do with "Year".
constexpr TagShortcut TAG_SHORTCUTS[] = {
    {"artist", "Artist", false},
    {"album", "Album", false},
    {"debutalbum", "Debut Album", false},
    {"publisher", "Publisher", false},
    {"conductor", "Conductor", false},
    {"title", "Title", false},
    {"subtitle", "Subtitle", false},
    {"track", "Track", false},
    {"comment", "Comment", false},
    {"composer", "Composer", false},
    {"copyright", "Copyright", false},
    {"publicationright", "Publicationright", false},
    {"filename", "File", false},
    {"recordlocation", "Record Location", false},
    {"recorddate", "Record Date", false},
    {"ean/upc", "EAN/UPC", false},
    {"year", "Year", false},
    {"releasedate", "Year", false},
    {"genre", "Genre", false},
    {"media", "Media", false},
    {"index", "Index", true},
    {"isrc", "ISRC", false},
    {"abstract", "Abstract", false},
    {"bibliography", "Bibliography", false},
    {"introplay", "Introplay", true},
};

// How a numeric setting keeps its values.
enum class ParamKind : int8_t { none, real, integer };

// kind decides how encoder_apply_option reads the text of a single value, and none marks an
// unknown setting. count is the exact number of values, except for ZLT_PARAM_SCALE and
// ZLT_PARAM_AUX, where it is the most they take.
struct ParamShape {
    ParamKind kind;
    int count;
};

// Takes a plain int so that numbers outside the enumeration reach the default and come back as
// none with count 0. A new setting needs a case here as well as in encoder_set_param and
// encoder_get_param: without it the setter refuses the setting and the getter returns 0 values.
ParamShape shape_of(int p) {
    switch (p) {
        case ZLT_PARAM_SCALE:
        case ZLT_PARAM_SHORTTHR:
            return {ParamKind::real, 2};
        case ZLT_PARAM_TRANSDETECT:
            return {ParamKind::real, 4};
        case ZLT_PARAM_KBD:
            return {ParamKind::real, 3};
        case ZLT_PARAM_AUX:
            return {ParamKind::integer, AUX_COUNT};
        case ZLT_PARAM_FADEIN:
        case ZLT_PARAM_FADEOUT:
        case ZLT_PARAM_FADESHAPE:
        case ZLT_PARAM_SKIP:
        case ZLT_PARAM_DUR:
        case ZLT_PARAM_BW:
        case ZLT_PARAM_NMT:
        case ZLT_PARAM_TMN:
        case ZLT_PARAM_PNS:
        case ZLT_PARAM_MIN_SMR:
        case ZLT_PARAM_LTQ20:
        case ZLT_PARAM_LTQ_GAIN:
        case ZLT_PARAM_LTQ_MAX:
        case ZLT_PARAM_LTQ_VAR:
        case ZLT_PARAM_BITRATE:
            return {ParamKind::real, 1};
        case ZLT_PARAM_MS:
        case ZLT_PARAM_ANS:
        case ZLT_PARAM_CVD:
        case ZLT_PARAM_TMP_MASK:
        case ZLT_PARAM_LTQ:
        case ZLT_PARAM_MINVAL:
        case ZLT_PARAM_NEWCOMB:
        case ZLT_PARAM_PREDICT:
        case ZLT_PARAM_NOCO:
        case ZLT_PARAM_APE_VERSION:
        case ZLT_PARAM_NOISE_STATS:
        case ZLT_PARAM_OPTIMIZE:
            return {ParamKind::integer, 1};
        default:
            return {ParamKind::none, 0};
    }
}

// The largest input gain in magnitude.
constexpr float MAX_INPUT_SCALE = 1000.0f;

// The average bit rates "bitrate" accepts, kbit/s.
constexpr float MIN_BITRATE_KBPS = 32.0f;
constexpr float MAX_BITRATE_KBPS = 320.0f;

// Written so that a NaN becomes 0 as well.
float non_negative(float x) {
    // Negative input gives 0 too, while positive infinity passes unchanged.
    return x >= 0.0f ? x : 0.0f;
}

// An integer setting's value: truncated toward zero within the int range,
// 0 for a NaN.
int to_int(double v) {
    if (!(v == v)) return 0;
    // Both limits are tested before the cast because converting a double outside the int range is
    // undefined. 3e9 gives INT_MAX, and -2.7 passes both tests and truncates to -2.
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// A real setting's value in single precision, rounded as the conversion
// rounds; beyond the float range (where the conversion itself would be
// undefined) to the largest float or the infinity it rounds to.
float to_float(double v) {
    if (std::fabs(v) <= FLT_MAX || v != v) return static_cast<float>(v);
    // Half a unit in the last place above FLT_MAX still rounds down to it.
    constexpr double ROUNDS_TO_INFINITY = static_cast<double>(FLT_MAX) + 0x1p103;
    // Floats just below 2^128 are 2^104 apart, so the limit is FLT_MAX + 2^103, which a double
    // holds exactly. The comparison is strict because a value exactly on the limit is a tie, and
    // the tie rounds to infinity.
    const float magnitude = std::fabs(v) < ROUNDS_TO_INFINITY ? FLT_MAX : HUGE_VALF;
    return v < 0.0 ? -magnitude : magnitude;
}

// Up to max_count integers separated by commas (blanks before each number
// allowed, as scanf's "%d,%d,..." takes them). Returns how many were read.
int read_int_list(const char* text, double* out, int max_count) {
    int n = 0;
    const char* p = text;
    while (n < max_count) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // strtol leaves end at p when it finds no number, so "5,7,x" yields 2 values and "5,"
        // yields 1. An empty text yields 0.
        if (end == p) break;
        // long may be wider than int, so "3000000000" is stored as 2147483647. Where both have the
        // same width, strtol has already stopped at the limit.
        out[n++] = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<double>(v));
        // Only a comma directly after the number continues the list: "1,2" gives two values, "1
        // ,2" just the first.
        if (*end != ',') break;
        p = end + 1;
    }
    return n;
}

// The numbers of a list option as scanf's %f reads them into floats, taken
// on as doubles (so they keep their single-precision values exactly).
// Returns how many were read (at most count).
int read_float_list(const char* text, const char* format, double* out, int count) {
    // Four slots are the upper limit for count. They start at zero so that entries sscanf doesn't
    // reach are still defined when they are copied.
    float f[4] = {};
    // All four pointers are passed whatever the format; sscanf ignores arguments beyond its
    // conversions. The result is negative (EOF) for an empty text, so callers compare it with >=
    // and don't test it for zero.
    const int n = std::sscanf(text, format, &f[0], &f[1], &f[2], &f[3]);
    for (int i = 0; i < count; ++i) out[i] = f[i];
    return n;
}

}  // namespace

int encoder_option_int(const char* text) {
    // On overflow strtol itself returns LONG_MAX or LONG_MIN, so the tests below see a defined
    // value even for a number of any length.
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

EncoderOptionMatch encoder_option_match(const char* name) {
    // Presets come first, so a preset name would hide an equal name in either table. A negative
    // preset_quality means the name is no preset.
    if (preset_quality(name) >= 0) return {true, EncoderOption::preset, NONE, nullptr, false};
    for (const OptionName& o : OPTIONS)
        if (std::strcmp(name, o.name) == 0) return {true, o.id, o.param, nullptr, false};
    // tag_key points at a string literal of the table, so it stays valid after the call and must
    // not be freed.
    for (const TagShortcut& t : TAG_SHORTCUTS)
        if (std::strcmp(name, t.option) == 0)
            return {true, EncoderOption::shortcut, NONE, t.key, t.list};
    // The id is a mere placeholder here. Callers must check found first: applying this result
    // would take the preset branch with a negative quality.
    return {false, EncoderOption::preset, NONE, nullptr, false};
}

// Relies on the declaration order of EncoderOption. A new option without a value must be declared
// before quality, or callers would be told to expect one.
bool encoder_option_takes_value(EncoderOption id) {
    return id >= EncoderOption::quality;
}

OptionScope encoder_option_scope(EncoderOption id) {
    return id == EncoderOption::tag || id == EncoderOption::shortcut ? OptionScope::tag
                                                                     : OptionScope::coder;
}

// m must be a found result for the same name, and v must not be null for options that take a
// value, since it goes straight to the number parsers. name itself is read only for presets.
bool encoder_apply_option(EncoderSettings* s, const EncoderOptionMatch& m, const char* name,
                          const char* v) {
    // Sized for the longest list, that of ZLT_PARAM_AUX, so the shorter ones fit as well.
    double values[AUX_COUNT] = {};
    switch (m.id) {
        case EncoderOption::preset:
            encoder_apply_quality(s, static_cast<float>(preset_quality(name)));
            return true;
        case EncoderOption::noco:
            s->resolution_correction_off = true;
            return true;
        case EncoderOption::ape1:
            s->apeVersion = 1000;
            return true;
        case EncoderOption::ape2:
            s->apeVersion = 2000;
            return true;
        case EncoderOption::optimize: {
            const double on = 1.0;
            // Goes through the setter because switching the search on also reapplies the quality;
            // setting the flag alone would leave the profile fields of the other mode in place.
            return encoder_set_param(s, ZLT_PARAM_OPTIMIZE, &on, 1);
        }
        case EncoderOption::quality:
            // Text without a leading number reads as 0 and so applies quality 0; it is not
            // reported as malformed.
            encoder_apply_quality(s, to_float(std::strtod(v, nullptr)));
            return true;
        case EncoderOption::fade:
            s->fadein = s->fadeout = non_negative(to_float(std::strtod(v, nullptr)));
            return true;
        case EncoderOption::param:
            break;
        default:
            // Tag-scope options end here: success, with the settings untouched. The caller has to
            // pick them out with encoder_option_scope and store the item itself.
            return true;
    }
    switch (m.param) {
        case ZLT_PARAM_SCALE: {
            // strtod stops at the comma, so "0.5,0.8" gives 0.5 and 0.8, while "0.5" alone gives
            // 0.5 for both channels.
            values[0] = std::strtod(v, nullptr);
            const char* comma = std::strchr(v, ',');
            values[1] = comma != nullptr ? std::strtod(comma + 1, nullptr) : values[0];
            return encoder_set_param(s, m.param, values, 2);
        }
        case ZLT_PARAM_KBD:
            // The && keeps the setter from running when fewer than three numbers were read, so a
            // short list leaves the record as it was.
            return read_float_list(v, "%f,%f,%f", values, 3) >= 3 &&
                   encoder_set_param(s, m.param, values, 3);
        case ZLT_PARAM_TRANSDETECT:
            // The separators are part of the format: "1:2,3:4" stores 1, 2, 3, 4 in that order,
            // while "1,2,3,4" stops after the first number and is refused.
            return read_float_list(v, "%f:%f,%f:%f", values, 4) >= 4 &&
                   encoder_set_param(s, m.param, values, 4);
        case ZLT_PARAM_SHORTTHR:
            return read_float_list(v, "%f,%f", values, 2) >= 2 &&
                   encoder_set_param(s, m.param, values, 2);
        case ZLT_PARAM_AUX: {
            const int n = read_int_list(v, values, AUX_COUNT);
            // A shorter list is accepted and changes only the leading entries; the rest keep their
            // values.
            return n > 0 && encoder_set_param(s, m.param, values, n);
        }
        default:
            break;
    }
    // Integer settings are read with strtol, real ones with strtod, which matters for exponents:
    // "1e3" is 1 for an integer setting and 1000 for a real one.
    values[0] = shape_of(m.param).kind == ParamKind::integer ? encoder_option_int(v)
                                                             : std::strtod(v, nullptr);
    return encoder_set_param(s, m.param, values, 1);
}

// For ZLT_PARAM_SCALE and ZLT_PARAM_AUX this is the largest count; encoder_set_param takes fewer
// for those two.
int encoder_param_count(int param) {
    return shape_of(param).count;
}

bool encoder_set_param(EncoderSettings* s, int p, const double* v, int count) {
    const ParamShape shape = shape_of(p);
    // Also guarantees that v[0] exists before the conversions below read it.
    if (shape.kind == ParamKind::none || count < 1 || count > shape.count) return false;
    // Larger counts are already refused, so this catches short lists: two values for ZLT_PARAM_KBD
    // fail, one for ZLT_PARAM_SCALE is fine.
    if (count != shape.count && p != ZLT_PARAM_SCALE && p != ZLT_PARAM_AUX) return false;
    // The first value is converted both ways up front and each case uses the form its field has.
    // Cases with several values convert each of them on their own.
    const float f = to_float(v[0]);
    const int n = to_int(v[0]);
    switch (p) {
        case ZLT_PARAM_SCALE: {
            const float left = f;
            const float right = count == 2 ? to_float(v[1]) : left;
            // WATCHOUT: a larger gain could push the normalised samples of a
            // loud input beyond what the quantizer's rounding converts to
            // an integer; NaN and the infinities would go through it too.
            if (!(std::fabs(left) <= MAX_INPUT_SCALE && std::fabs(right) <= MAX_INPUT_SCALE)) {
                return false;
            }
            // Stored only after both gains passed, so a bad right value can't leave the left one
            // changed. The test is on magnitude, so negative gains are kept and invert the signal.
            s->scale[0] = left;
            s->scale[1] = right;
            return true;
        }
        case ZLT_PARAM_FADEIN:
            s->fadein = non_negative(f);
            return true;
        case ZLT_PARAM_FADEOUT:
            s->fadeout = non_negative(f);
            return true;
        case ZLT_PARAM_FADESHAPE: {
            // A shape outside the range, or NaN, falls back to 1 and is not refused. This also
            // keeps zero away from the division in fade_floor_for_shape.
            const float shape_value = f >= 0.001f && f <= 1000.0f ? f : 1.0f;
            s->fadeshape = shape_value;
            // The floor belongs to exactly one shape, so the two fields must change together;
            // otherwise a fade would no longer start at its intended gain.
            s->fadeFloor = fade_floor_for_shape(shape_value);
            return true;
        }
        case ZLT_PARAM_SKIP:
            s->skip = f;
            return true;
        case ZLT_PARAM_DUR:
            // Taken from the double directly: the "no limit" value 1e99 is beyond the float range
            // and would turn into infinity in f.
            s->dur = v[0];
            return true;
        case ZLT_PARAM_BW:
            s->bw = f;
            return true;
        case ZLT_PARAM_MS:
            s->ms = n;
            return true;
        case ZLT_PARAM_ANS:
            // Everything outside 0..5 becomes the maximum order, negative numbers included: both 9
            // and -1 store 6.
            s->ans = n >= 0 && n <= 5 ? n : 6;
            return true;
        case ZLT_PARAM_CVD:
            s->cvd = n;
            return true;
        case ZLT_PARAM_NMT:
            s->nmt = f;
            return true;
        case ZLT_PARAM_TMN:
            s->tmn = f;
            return true;
        case ZLT_PARAM_PNS:
            s->pns = f;
            return true;
        case ZLT_PARAM_MIN_SMR:
            s->minSMR = f;
            return true;
        case ZLT_PARAM_TMP_MASK:
            s->tmpMask = n;
            return true;
        case ZLT_PARAM_LTQ:
            s->ltq = n;
            return true;
        case ZLT_PARAM_LTQ20:
            s->ltq20 = f;
            return true;
        case ZLT_PARAM_LTQ_GAIN:
            s->ltq_gain = f;
            return true;
        case ZLT_PARAM_LTQ_MAX:
            s->ltq_max = f;
            return true;
        case ZLT_PARAM_LTQ_VAR:
            s->ltq_var = f;
            return true;
        case ZLT_PARAM_MINVAL:
            s->minval = n;
            return true;
        case ZLT_PARAM_NEWCOMB:
            s->newcomb = n;
            return true;
        case ZLT_PARAM_PREDICT:
            s->predict = n > 31 ? 32 : n;
            return true;
        case ZLT_PARAM_SHORTTHR:
            for (int i = 0; i < 2; ++i) s->shortthr[i] = to_float(v[i]);
            return true;
        case ZLT_PARAM_TRANSDETECT:
            for (int i = 0; i < 4; ++i) s->transdetect[i] = to_float(v[i]);
            return true;
        case ZLT_PARAM_KBD:
            for (int i = 0; i < 3; ++i) {
                // kbd keeps the values as given for reading back, while window_shapes holds the
                // ones the analysis uses.
                s->kbd[i] = to_float(v[i]);
                s->window_shapes[i] = s->kbd[i];
            }
            // Three values serve four windows; the last one returns to the default whatever it
            // held before.
            s->window_shapes[3] = DEFAULT_WINDOW_SHAPE;
            return true;
        case ZLT_PARAM_AUX:
            for (int i = 0; i < count; ++i) s->aux[i] = to_int(v[i]);
            return true;
        case ZLT_PARAM_NOCO:
            s->resolution_correction_off = n != 0;
            return true;
        case ZLT_PARAM_APE_VERSION:
            // Other versions are refused, not rounded to the nearer one.
            if (n != 1000 && n != 2000) return false;
            s->apeVersion = n;
            return true;
        case ZLT_PARAM_OPTIMIZE:
            // The profile-fed fields become the search's (or, turned off,
            // the described profile's) for the quality in force, as a preset
            // would set them.
            s->optimize = n != 0;
            // The flag must already be set, because quality_for_bitrate depends on it. With a bit
            // rate in force the quality is worked out anew from that rate; otherwise the last
            // applied quality is used again.
            encoder_apply_quality(
                s, s->bitrate > 0.0f ? quality_for_bitrate(s->bitrate, s->optimize) : s->quality);
            return true;
        case ZLT_PARAM_BITRATE:
            // The negated form refuses NaN too, since both comparisons are then false.
            if (!(f >= MIN_BITRATE_KBPS && f <= MAX_BITRATE_KBPS)) return false;
            s->bitrate = f;
            // The rate is turned into a quality with the optimize flag as it stands now; a later
            // change of that flag repeats this step.
            encoder_apply_quality(s, quality_for_bitrate(f, s->optimize));
            return true;
        default:
            break;  // ZLT_PARAM_NOISE_STATS is the stream's, not the settings'
    }
    return false;
}

// Collects the values in a local array first, so clipping to capacity happens in one place. The
// returned count ignores capacity: a call with capacity 0 writes nothing to out and still tells
// how many values there are.
int encoder_get_param(const EncoderSettings& s, int p, double* out, int capacity) {
    double v[AUX_COUNT] = {};
    const int count = shape_of(p).count;
    switch (p) {
        case ZLT_PARAM_SCALE:
            v[0] = s.scale[0];
            v[1] = s.scale[1];
            break;
        case ZLT_PARAM_FADEIN:
            v[0] = s.fadein;
            break;
        case ZLT_PARAM_FADEOUT:
            v[0] = s.fadeout;
            break;
        case ZLT_PARAM_FADESHAPE:
            v[0] = s.fadeshape;
            break;
        case ZLT_PARAM_SKIP:
            v[0] = s.skip;
            break;
        case ZLT_PARAM_DUR:
            v[0] = s.dur;
            break;
        case ZLT_PARAM_BW:
            v[0] = s.bw;
            break;
        case ZLT_PARAM_MS:
            v[0] = s.ms;
            break;
        case ZLT_PARAM_ANS:
            v[0] = s.ans;
            // Reads back what was stored, not what was passed in: an order set as 9 comes back as
            // 6.
            break;
        case ZLT_PARAM_CVD:
            v[0] = s.cvd;
            break;
        case ZLT_PARAM_NMT:
            v[0] = s.nmt;
            break;
        case ZLT_PARAM_TMN:
            v[0] = s.tmn;
            break;
        case ZLT_PARAM_PNS:
            v[0] = s.pns;
            break;
        case ZLT_PARAM_MIN_SMR:
            v[0] = s.minSMR;
            break;
        case ZLT_PARAM_TMP_MASK:
            v[0] = s.tmpMask;
            break;
        case ZLT_PARAM_LTQ:
            v[0] = s.ltq;
            break;
        case ZLT_PARAM_LTQ20:
            v[0] = s.ltq20;
            break;
        case ZLT_PARAM_LTQ_GAIN:
            v[0] = s.ltq_gain;
            break;
        case ZLT_PARAM_LTQ_MAX:
            v[0] = s.ltq_max;
            break;
        case ZLT_PARAM_LTQ_VAR:
            v[0] = s.ltq_var;
            break;
        case ZLT_PARAM_MINVAL:
            v[0] = s.minval;
            break;
        case ZLT_PARAM_NEWCOMB:
            v[0] = s.newcomb;
            break;
        case ZLT_PARAM_PREDICT:
            v[0] = s.predict;
            break;
        case ZLT_PARAM_SHORTTHR:
            for (int i = 0; i < 2; ++i) v[i] = s.shortthr[i];
            break;
        case ZLT_PARAM_TRANSDETECT:
            for (int i = 0; i < 4; ++i) v[i] = s.transdetect[i];
            break;
        case ZLT_PARAM_KBD:
            // Returns the values as set, not window_shapes, which encoder_reset_window_shapes can
            // change independently.
            for (int i = 0; i < 3; ++i) v[i] = s.kbd[i];
            break;
        case ZLT_PARAM_AUX:
            for (int i = 0; i < AUX_COUNT; ++i) v[i] = s.aux[i];
            break;
        case ZLT_PARAM_NOCO:
            v[0] = s.resolution_correction_off ? 1 : 0;
            break;
        case ZLT_PARAM_APE_VERSION:
            v[0] = s.apeVersion;
            break;
        case ZLT_PARAM_OPTIMIZE:
            v[0] = s.optimize ? 1 : 0;
            break;
        case ZLT_PARAM_BITRATE:
            v[0] = s.bitrate;
            break;
        default:
            // An unknown setting has count 0, so out stays untouched. ZLT_PARAM_NOISE_STATS also
            // ends here but has count 1, so it reads as 0.
            break;
    }
    for (int i = 0; i < count && i < capacity; ++i) out[i] = v[i];
    return count;
}

}  // namespace zlt
