// zltcoder's option parser. Options are matched by their whole name after the
// "--", case-sensitively; numbers are read like atof/atoi (the leading
// numeric part, 0 when there is none) and, unless an option says otherwise,
// passed on unchecked. Presets and "--quality" rewrite every profile-fed
// field, so an expert option only sticks when it follows them.
#include "encoder/options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/console_writer.h"
#include "common/priority.h"
#include "common/tags.h"
#include "encoder/ape_tag.h"
#include "encoder/profiles.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace {

EncoderSettings g_settings;

// Largest value read for "--tagfile" from a file or from the console.
constexpr size_t TAG_VALUE_MAX_BYTES = 32768;

// Fade gain at the start of every fade: -100 dB.
constexpr double FADE_START_GAIN = 0.00001;

enum class Opt : int8_t {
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
    shortcut,
};

struct OptionName {
    const char* name;
    Opt id;
};

constexpr OptionName OPTIONS[] = {
    {"verbose", Opt::verbose},
    {"neveroverwrite", Opt::neveroverwrite},
    {"forcewrite", Opt::overwrite},
    {"overwrite", Opt::overwrite},
    {"interactive", Opt::interactive},
    {"delinput", Opt::deleteinput},
    {"delete", Opt::deleteinput},
    {"deleteinput", Opt::deleteinput},
    {"silent", Opt::silent},
    {"quiet", Opt::silent},
    {"noco", Opt::noco},
    {"ape1", Opt::ape1},
    {"ape2", Opt::ape2},
    {"quality", Opt::quality},
    {"scale", Opt::scale},
    {"kbd", Opt::kbd},
    {"fadein", Opt::fadein},
    {"fadeout", Opt::fadeout},
    {"fade", Opt::fade},
    {"fadeshape", Opt::fadeshape},
    {"skip", Opt::skip},
    {"start", Opt::skip},
    {"dur", Opt::dur},
    {"duration", Opt::dur},
    {"ans", Opt::ans},
    {"predict", Opt::predict},
    {"ltq_var", Opt::ltq_var},
    {"ath_var", Opt::ltq_var},
    {"pns", Opt::pns},
    {"minval", Opt::minval},
    {"transdetect", Opt::transdetect},
    {"shortthr", Opt::shortthr},
    {"aux", Opt::aux},
    {"nmt", Opt::nmt},
    {"tmn", Opt::tmn},
    {"cvd", Opt::cvd},
    {"ms", Opt::ms},
    {"minSMR", Opt::minSMR},
    {"tmpMask", Opt::tmpMask},
    {"ltq_max", Opt::ltq_max},
    {"ath_max", Opt::ltq_max},
    {"ltq_gain", Opt::ltq_gain},
    {"ath_gain", Opt::ltq_gain},
    {"stderr", Opt::stderr_file},
    {"ltq", Opt::ltq},
    {"ath", Opt::ltq},
    {"ltq20", Opt::ltq20},
    {"ath20", Opt::ltq20},
    {"newcomb", Opt::newcomb},
    {"priority", Opt::priority},
    {"bw", Opt::bw},
    {"lowpass", Opt::bw},
    {"displayupdatetime", Opt::displayupdatetime},
    {"tag", Opt::tag},
    {"tagfile", Opt::tagfile},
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

struct Match {
    bool found;
    Opt id;
    const TagShortcut* shortcut;
};

Match match_option(const char* name) {
    if (preset_quality(name) >= 0) return {true, Opt::preset, nullptr};
    for (const OptionName& o : OPTIONS)
        if (std::strcmp(name, o.name) == 0) return {true, o.id, nullptr};
    for (const TagShortcut& t : TAG_SHORTCUTS)
        if (std::strcmp(name, t.option) == 0) return {true, Opt::shortcut, &t};
    return {false, Opt::verbose, nullptr};
}

bool takes_value(Opt id) {
    return id >= Opt::quality;
}

// atoi without its undefined overflow: out-of-range values clamp.
int to_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

float to_float(const char* text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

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

// Asks the unknown-option question until one of Y/y/N/n comes. Without a
// terminal (-1) the answer is "n": there is nobody to say yes.
bool ask_continue(KeyReader read_key) {
    for (;;) {
        const int key = read_key();
        if (key < 0 || key == 'n' || key == 'N') return false;
        if (key == 'y' || key == 'Y') return true;
    }
}

void add_text_item(TagItems* tags, const char* key, size_t key_bytes, const char* value,
                   TagConversion conversion) {
    if (tags == nullptr) return;
    add_tag_item(tags, key, key_bytes, value, std::strlen(value), conversion, 0);
}

// "--tag key=value": key before the first "=", value after it; no "=" means
// an empty value.
void add_tag_option(TagItems* tags, const char* text) {
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) {
        add_text_item(tags, text, std::strlen(text), "", TagConversion::ansi);
        return;
    }
    // A key of zero bytes is given as an empty string rather than length 0,
    // which would mean "zero-terminated" and take the whole text.
    const std::string key(text, static_cast<size_t>(eq - text));
    add_text_item(tags, key.c_str(), key.size(), eq + 1, TagConversion::ansi);
}

// Reads at most TAG_VALUE_MAX_BYTES of the file. Returns false when it
// cannot be opened.
bool read_tag_file(const char* path, std::string* out) {
    const int fd = platform_open_read(path);
    if (fd < 0) return false;
    out->assign(TAG_VALUE_MAX_BYTES, '\0');
    size_t got = 0;
    while (got < TAG_VALUE_MAX_BYTES) {
        const int64_t n =
            platform_read(fd, out->data() + got, static_cast<int64_t>(TAG_VALUE_MAX_BYTES - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    platform_close(fd);
    return true;
}

// One line of standard input, at most TAG_VALUE_MAX_BYTES, without its line
// end. Read one byte at a time so nothing after the line is taken from a
// standard input that may go on with other data.
std::string read_console_line() {
    std::string line;
    char c = 0;
    while (line.size() < TAG_VALUE_MAX_BYTES && platform_read(0, &c, 1) == 1) {
        if (c == '\n') break;
        line.push_back(c);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

void add_tagfile_option(TagItems* tags, const char* text) {
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) {
        console_printf(" Enter value for tag key '%s': ", text);
        const std::string value = read_console_line();
        if (tags != nullptr)
            add_tag_item(tags, text, std::strlen(text), value.data(), value.size(),
                         TagConversion::oem, 0);
        return;
    }
    const std::string key(text, static_cast<size_t>(eq - text));
    std::string value;
    if (!read_tag_file(eq + 1, &value)) {
        std::fprintf(stderr, "Can't open file '%s'.\n", eq + 1);
        return;
    }
    if (tags != nullptr)
        add_tag_item(tags, key.c_str(), key.size(), value.data(), value.size(), TagConversion::file,
                     APE_ITEM_READ_ONLY | APE_ITEM_KIND_BINARY);
}

// Applies one option with its value (nullptr for options without one).
// Returns false when the option fails the parse.
bool apply(const OptionContext& ctx, const Match& m, const char* name, const char* v) {
    EncoderSettings* s = ctx.settings;
    switch (m.id) {
        case Opt::verbose:
            ++s->verbose;
            break;
        case Opt::preset:
            apply_quality(s, static_cast<float>(preset_quality(name)));
            break;
        case Opt::neveroverwrite:
            s->overwriteMode = 1;
            break;
        case Opt::overwrite:
            s->overwriteMode = 0;
            break;
        case Opt::interactive:
            s->overwriteMode = 2;
            break;
        case Opt::deleteinput:
            s->deleteInput = true;
            break;
        case Opt::silent:
            console_set_silent(true);
            break;
        case Opt::noco:
            s->resolution_correction_off = true;
            break;
        case Opt::ape1:
            s->apeVersion = 1000;
            break;
        case Opt::ape2:
            s->apeVersion = 2000;
            break;
        case Opt::quality:
            apply_quality(s, to_float(v));
            break;
        case Opt::scale: {
            s->scale[0] = to_float(v);
            const char* comma = std::strchr(v, ',');
            s->scale[1] = comma != nullptr ? to_float(comma + 1) : s->scale[0];
            break;
        }
        case Opt::kbd: {
            float k[3];
            if (std::sscanf(v, "%f,%f,%f", &k[0], &k[1], &k[2]) < 3) {
                console_printf("--kbd: missing 3 arguments");
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                s->kbd[i] = k[i];
                s->window_shapes[i] = k[i];
            }
            s->window_shapes[3] = DEFAULT_WINDOW_SHAPE;
            break;
        }
        case Opt::fadein:
            s->fadein = non_negative(to_float(v));
            break;
        case Opt::fadeout:
            s->fadeout = non_negative(to_float(v));
            break;
        case Opt::fade:
            s->fadein = s->fadeout = non_negative(to_float(v));
            break;
        case Opt::fadeshape: {
            float shape = to_float(v);
            if (!(shape >= 0.001f && shape <= 1000.0f)) shape = 1.0f;
            s->fadeshape = shape;
            s->fadeFloor = fade_floor_for_shape(shape);
            break;
        }
        case Opt::skip:
            s->skip = to_float(v);
            break;
        case Opt::dur:
            s->dur = std::strtod(v, nullptr);
            break;
        case Opt::ans: {
            const int n = to_int(v);
            s->ans = (n >= 0 && n <= 5) ? n : 6;
            break;
        }
        case Opt::predict: {
            const int n = to_int(v);
            s->predict = n > 31 ? 32 : n;
            break;
        }
        case Opt::ltq_var:
            s->ltq_var = to_float(v);
            break;
        case Opt::pns:
            s->pns = to_float(v);
            break;
        case Opt::minval:
            s->minval = to_int(v);
            break;
        case Opt::transdetect: {
            float t[4];
            if (std::sscanf(v, "%f:%f,%f:%f", &t[0], &t[1], &t[2], &t[3]) < 4) {
                console_printf("--transdetect: missing 4 arguments");
                return false;
            }
            for (int i = 0; i < 4; ++i) s->transdetect[i] = t[i];
            break;
        }
        case Opt::shortthr: {
            float t[2];
            if (std::sscanf(v, "%f,%f", &t[0], &t[1]) < 2) {
                console_printf("--shortthr: missing 2 arguments");
                return false;
            }
            s->shortthr[0] = t[0];
            s->shortthr[1] = t[1];
            break;
        }
        case Opt::aux: {
            int a[AUX_COUNT];
            const int n = read_int_list(v, a, AUX_COUNT);
            if (n == 0) {
                console_printf("--aux: needs 1...10 arguments");
                return false;
            }
            for (int i = 0; i < n; ++i) s->aux[i] = a[i];
            break;
        }
        case Opt::nmt:
            s->nmt = to_float(v);
            break;
        case Opt::tmn:
            s->tmn = to_float(v);
            break;
        case Opt::cvd:
            s->cvd = to_int(v);
            if (s->cvd == 0) console_printf("\nDisabling CVD always reduces quality!\a\n");
            break;
        case Opt::ms:
            s->ms = to_int(v);
            break;
        case Opt::minSMR: {
            const float x = to_float(v);
            if (x < s->minSMR) console_printf("Use of this option may reduce quality!\a\n");
            s->minSMR = x;
            break;
        }
        case Opt::tmpMask:
            s->tmpMask = to_int(v);
            break;
        case Opt::ltq_max:
            s->ltq_max = to_float(v);
            break;
        case Opt::ltq_gain:
            s->ltq_gain = to_float(v);
            break;
        case Opt::stderr_file:
            // The descriptor number stays 2, so the console writer, which
            // took that handle at its first message, follows to the file;
            // it renders colours only on a terminal, so the file gets plain
            // text. Messages keep going to the old standard error when the
            // file cannot be opened, rather than being lost.
            if (!platform_redirect_stderr_append(v))
                std::fprintf(stderr, "Can't open file '%s'.\n", v);
            break;
        case Opt::ltq:
            s->ltq = to_int(v);
            break;
        case Opt::ltq20:
            s->ltq20 = to_float(v);
            break;
        case Opt::newcomb:
            s->newcomb = to_int(v);
            break;
        case Opt::priority:
            (void)set_priority(to_int(v));
            break;
        case Opt::bw:
            s->bw = to_float(v);
            break;
        case Opt::displayupdatetime:
            s->displayupdatetime = to_int(v);
            break;
        case Opt::tag:
            add_tag_option(ctx.tags, v);
            break;
        case Opt::tagfile:
            add_tagfile_option(ctx.tags, v);
            break;
        case Opt::shortcut:
            add_text_item(ctx.tags, m.shortcut->key, 0, v,
                          m.shortcut->list ? TagConversion::ansi_list : TagConversion::ansi);
            break;
    }
    return true;
}

}  // namespace

void encoder_settings_init(EncoderSettings* s) {
    *s = {};
    apply_quality(s, 5.0f);
    s->kbd[0] = 4.0f;
    s->kbd[1] = 2.0f;
    s->kbd[2] = -1.0f;
    encoder_reset_window_shapes(s);
    s->dur = 1e99;
    s->fadeshape = 1.0f;
    s->fadeFloor = fade_floor_for_shape(1.0f);
    s->scale[0] = s->scale[1] = 1.0f;
    s->overwriteMode = 2;
    s->apeVersion = 2000;
    s->displayupdatetime = 1;
}

EncoderSettings* encoder_settings() {
    return &g_settings;
}

void encoder_reset_window_shapes(EncoderSettings* s) {
    for (float& w : s->window_shapes) w = DEFAULT_WINDOW_SHAPE;
}

float fade_floor_for_shape(float shape) {
    const double q = 1.0 - std::log(FADE_START_GAIN) / static_cast<double>(shape);
    return static_cast<float>(1.0 - std::sqrt(1.0 - 1.0 / q));
}

int parse_options(const OptionContext& context, int count, const char* const* args, int position) {
    const KeyReader read_key = context.read_key != nullptr ? context.read_key : platform_read_key;
    while (position < count) {
        const char* arg = args[position];
        if (std::strncmp(arg, "--", 2) != 0) return position;
        const char* name = arg + 2;
        const Match m = match_option(name);
        if (!m.found) {
            console_printf("\nERROR: unknown option '--%s' !\n", name);
            console_printf("\nNevertheless continue with encoding (Y/n)? \a");
            std::fflush(stdout);
            if (!ask_continue(read_key)) {
                console_printf("\n\n*** Abort ***\n");
                return PARSE_FAILED;
            }
            console_printf("YES\n");
            ++position;
            continue;
        }
        const char* value = nullptr;
        if (takes_value(m.id)) {
            if (position + 1 >= count) {
                console_printf("\nERROR: Missing argument for option '--%s'\n\n", name);
                return PARSE_FAILED;
            }
            value = args[++position];
        }
        if (!apply(context, m, name, value)) return PARSE_FAILED;
        ++position;
    }
    return count;
}
