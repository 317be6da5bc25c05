#include "encode/encoder_options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encode/optimize.h"
#include "encode/profiles.h"

namespace {

struct OptionName {
    const char* name;
    EncoderOption id;
};

constexpr OptionName OPTIONS[] = {
    {"verbose", EncoderOption::verbose},
    {"neveroverwrite", EncoderOption::neveroverwrite},
    {"forcewrite", EncoderOption::overwrite},
    {"overwrite", EncoderOption::overwrite},
    {"interactive", EncoderOption::interactive},
    {"delinput", EncoderOption::deleteinput},
    {"delete", EncoderOption::deleteinput},
    {"deleteinput", EncoderOption::deleteinput},
    {"silent", EncoderOption::silent},
    {"quiet", EncoderOption::silent},
    {"noco", EncoderOption::noco},
    {"ape1", EncoderOption::ape1},
    {"ape2", EncoderOption::ape2},
    {"optimize", EncoderOption::optimize},
    {"bitrate", EncoderOption::bitrate},
    {"quality", EncoderOption::quality},
    {"scale", EncoderOption::scale},
    {"kbd", EncoderOption::kbd},
    {"fadein", EncoderOption::fadein},
    {"fadeout", EncoderOption::fadeout},
    {"fade", EncoderOption::fade},
    {"fadeshape", EncoderOption::fadeshape},
    {"skip", EncoderOption::skip},
    {"start", EncoderOption::skip},
    {"dur", EncoderOption::dur},
    {"duration", EncoderOption::dur},
    {"ans", EncoderOption::ans},
    {"predict", EncoderOption::predict},
    {"ltq_var", EncoderOption::ltq_var},
    {"ath_var", EncoderOption::ltq_var},
    {"pns", EncoderOption::pns},
    {"minval", EncoderOption::minval},
    {"transdetect", EncoderOption::transdetect},
    {"shortthr", EncoderOption::shortthr},
    {"aux", EncoderOption::aux},
    {"nmt", EncoderOption::nmt},
    {"tmn", EncoderOption::tmn},
    {"cvd", EncoderOption::cvd},
    {"ms", EncoderOption::ms},
    {"minSMR", EncoderOption::minSMR},
    {"tmpMask", EncoderOption::tmpMask},
    {"ltq_max", EncoderOption::ltq_max},
    {"ath_max", EncoderOption::ltq_max},
    {"ltq_gain", EncoderOption::ltq_gain},
    {"ath_gain", EncoderOption::ltq_gain},
    {"stderr", EncoderOption::stderr_file},
    {"ltq", EncoderOption::ltq},
    {"ath", EncoderOption::ltq},
    {"ltq20", EncoderOption::ltq20},
    {"ath20", EncoderOption::ltq20},
    {"newcomb", EncoderOption::newcomb},
    {"priority", EncoderOption::priority},
    {"bw", EncoderOption::bw},
    {"lowpass", EncoderOption::bw},
    {"displayupdatetime", EncoderOption::displayupdatetime},
    {"tag", EncoderOption::tag},
    {"tagfile", EncoderOption::tagfile},
};

// Tag shortcuts: the option name and the item key it fills. List-valued keys
// take ";" as the separator between entries.
struct TagShortcut {
    const char* option;
    const char* key;
    bool list;
};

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

int to_int(const char* text) {
    return encoder_option_int(text);
}

float to_float(const char* text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

// The largest input gain in magnitude.
constexpr float MAX_INPUT_SCALE = 1000.0f;

// The average bit rates "--bitrate" accepts, kbit/s.
constexpr float MIN_BITRATE_KBPS = 32.0f;
constexpr float MAX_BITRATE_KBPS = 320.0f;

// Written so that a NaN becomes 0 as well.
float non_negative(float x) {
    return x >= 0.0f ? x : 0.0f;
}

// Up to AUX_COUNT integers separated by commas (blanks before each number
// allowed, as scanf's "%d,%d,..." takes them). Returns how many were read.
int read_int_list(const char* text, int* out, int max_count) {
    int n = 0;
    const char* p = text;
    while (n < max_count) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        out[n++] = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
        if (*end != ',') break;
        p = end + 1;
    }
    return n;
}

OptionApplied applied(int notices = 0) {
    return OptionApplied{true, nullptr, notices};
}
OptionApplied refused(const char* message) {
    return OptionApplied{false, message, 0};
}

}  // namespace

int encoder_option_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

EncoderOptionMatch encoder_option_match(const char* name) {
    if (preset_quality(name) >= 0) return {true, EncoderOption::preset, nullptr, false};
    for (const OptionName& o : OPTIONS)
        if (std::strcmp(name, o.name) == 0) return {true, o.id, nullptr, false};
    for (const TagShortcut& t : TAG_SHORTCUTS)
        if (std::strcmp(name, t.option) == 0) return {true, EncoderOption::shortcut, t.key, t.list};
    return {false, EncoderOption::verbose, nullptr, false};
}

bool encoder_option_takes_value(EncoderOption id) {
    return id >= EncoderOption::quality;
}

OptionScope encoder_option_scope(EncoderOption id) {
    switch (id) {
        case EncoderOption::verbose:
        case EncoderOption::neveroverwrite:
        case EncoderOption::overwrite:
        case EncoderOption::interactive:
        case EncoderOption::deleteinput:
        case EncoderOption::silent:
        case EncoderOption::stderr_file:
        case EncoderOption::priority:
        case EncoderOption::displayupdatetime:
        case EncoderOption::tagfile:
            return OptionScope::program;
        case EncoderOption::tag:
        case EncoderOption::shortcut:
            return OptionScope::tag;
        default:
            return OptionScope::coder;
    }
}

OptionApplied encoder_apply_option(EncoderSettings* s, const EncoderOptionMatch& m,
                                   const char* name, const char* v) {
    if (encoder_option_scope(m.id) != OptionScope::coder) return applied();
    switch (m.id) {
        case EncoderOption::preset:
            encoder_apply_quality(s, static_cast<float>(preset_quality(name)));
            break;
        case EncoderOption::noco:
            s->resolution_correction_off = true;
            break;
        case EncoderOption::ape1:
            s->apeVersion = 1000;
            break;
        case EncoderOption::ape2:
            s->apeVersion = 2000;
            break;
        case EncoderOption::optimize:
            // The profile-fed fields become the search's for the quality in
            // force, as a preset would set them.
            s->optimize = true;
            encoder_apply_quality(
                s, s->bitrate > 0.0f ? quality_for_bitrate(s->bitrate, true) : s->quality);
            break;
        case EncoderOption::bitrate: {
            const float kbps = to_float(v);
            if (!(kbps >= MIN_BITRATE_KBPS && kbps <= MAX_BITRATE_KBPS)) {
                return refused("--bitrate: needs a number of kbit/s from 32 to 320");
            }
            s->bitrate = kbps;
            encoder_apply_quality(s, quality_for_bitrate(kbps, s->optimize));
            break;
        }
        case EncoderOption::quality:
            encoder_apply_quality(s, to_float(v));
            break;
        case EncoderOption::scale: {
            const float left = to_float(v);
            const char* comma = std::strchr(v, ',');
            const float right = comma != nullptr ? to_float(comma + 1) : left;
            // WATCHOUT: a larger gain could push the normalised samples of a
            // loud input beyond what the quantizer's rounding converts to
            // an integer; NaN and the infinities would go through it too.
            if (!(std::fabs(left) <= MAX_INPUT_SCALE && std::fabs(right) <= MAX_INPUT_SCALE)) {
                return refused("--scale: needs numbers from -1000 to 1000");
            }
            s->scale[0] = left;
            s->scale[1] = right;
            break;
        }
        case EncoderOption::kbd: {
            float k[3];
            if (std::sscanf(v, "%f,%f,%f", &k[0], &k[1], &k[2]) < 3) {
                return refused("--kbd: missing 3 arguments");
            }
            for (int i = 0; i < 3; ++i) {
                s->kbd[i] = k[i];
                s->window_shapes[i] = k[i];
            }
            s->window_shapes[3] = DEFAULT_WINDOW_SHAPE;
            break;
        }
        case EncoderOption::fadein:
            s->fadein = non_negative(to_float(v));
            break;
        case EncoderOption::fadeout:
            s->fadeout = non_negative(to_float(v));
            break;
        case EncoderOption::fade:
            s->fadein = s->fadeout = non_negative(to_float(v));
            break;
        case EncoderOption::fadeshape: {
            float shape = to_float(v);
            if (!(shape >= 0.001f && shape <= 1000.0f)) shape = 1.0f;
            s->fadeshape = shape;
            s->fadeFloor = fade_floor_for_shape(shape);
            break;
        }
        case EncoderOption::skip:
            s->skip = to_float(v);
            break;
        case EncoderOption::dur:
            s->dur = std::strtod(v, nullptr);
            break;
        case EncoderOption::ans: {
            const int n = to_int(v);
            s->ans = (n >= 0 && n <= 5) ? n : 6;
            break;
        }
        case EncoderOption::predict: {
            const int n = to_int(v);
            s->predict = n > 31 ? 32 : n;
            break;
        }
        case EncoderOption::ltq_var:
            s->ltq_var = to_float(v);
            break;
        case EncoderOption::pns:
            s->pns = to_float(v);
            break;
        case EncoderOption::minval:
            s->minval = to_int(v);
            break;
        case EncoderOption::transdetect: {
            float t[4];
            if (std::sscanf(v, "%f:%f,%f:%f", &t[0], &t[1], &t[2], &t[3]) < 4) {
                return refused("--transdetect: missing 4 arguments");
            }
            for (int i = 0; i < 4; ++i) s->transdetect[i] = t[i];
            break;
        }
        case EncoderOption::shortthr: {
            float t[2];
            if (std::sscanf(v, "%f,%f", &t[0], &t[1]) < 2) {
                return refused("--shortthr: missing 2 arguments");
            }
            s->shortthr[0] = t[0];
            s->shortthr[1] = t[1];
            break;
        }
        case EncoderOption::aux: {
            int a[AUX_COUNT];
            const int n = read_int_list(v, a, AUX_COUNT);
            if (n == 0) return refused("--aux: needs 1...10 arguments");
            for (int i = 0; i < n; ++i) s->aux[i] = a[i];
            break;
        }
        case EncoderOption::nmt:
            s->nmt = to_float(v);
            break;
        case EncoderOption::tmn:
            s->tmn = to_float(v);
            break;
        case EncoderOption::cvd:
            s->cvd = to_int(v);
            return applied(s->cvd == 0 ? OPTION_NOTICE_CVD_OFF : 0);
        case EncoderOption::ms:
            s->ms = to_int(v);
            break;
        case EncoderOption::minSMR: {
            const float x = to_float(v);
            const int notice = x < s->minSMR ? OPTION_NOTICE_MIN_SMR : 0;
            s->minSMR = x;
            return applied(notice);
        }
        case EncoderOption::tmpMask:
            s->tmpMask = to_int(v);
            break;
        case EncoderOption::ltq_max:
            s->ltq_max = to_float(v);
            break;
        case EncoderOption::ltq_gain:
            s->ltq_gain = to_float(v);
            break;
        case EncoderOption::ltq:
            s->ltq = to_int(v);
            break;
        case EncoderOption::ltq20:
            s->ltq20 = to_float(v);
            break;
        case EncoderOption::newcomb:
            s->newcomb = to_int(v);
            break;
        case EncoderOption::bw:
            s->bw = to_float(v);
            break;
        default:
            break;
    }
    return applied();
}
