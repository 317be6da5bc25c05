#include "options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "playlist.h"
#include "share/console_writer.h"
#include "share/priority.h"

namespace zlt {

namespace {

DecoderSettings g_settings = {1.0f, false, 0, 0, false};

struct OptionSpec {
    const char* name;  // compared after the "--"
    size_t compared;   // leading characters compared; 0 = the whole argument
    OptionId id;
};

// Match order matters: "--s" must not reach "silent" through "start", and
// "--raw-l"/"--raw-b" come before the exact "--raw".
constexpr OptionSpec OPTIONS[] = {
    {"random", 3, OptionId::random},
    {"sort", 2, OptionId::sort},
    {"start", 2, OptionId::start},
    {"skip", 2, OptionId::start},
    {"duration", 3, OptionId::duration},
    {"scale", 2, OptionId::scale},
    {"noprev", 3, OptionId::noprev},
    {"noclip", 3, OptionId::noprev},
    {"prev", 3, OptionId::prev},
    {"clip", 3, OptionId::prev},
    {"priority", 3, OptionId::priority},
    {"gain", 1, OptionId::gain},
    {"dumpselect", 10, OptionId::dumpselect},
    {"silent", 2, OptionId::silent},
    {"quiet", 1, OptionId::silent},
    {"wav", 1, OptionId::wav},
    {"aiff", 1, OptionId::aiff},
    {"raw-le", 5, OptionId::raw_le},
    {"raw-be", 5, OptionId::raw_be},
    {"raw", 0, OptionId::raw},
};

// Largest magnitude of a start or a duration, in seconds or percent: far
// beyond any stream, and small enough that every conversion to sample
// counts stays in range.
constexpr double POSITION_LIMIT = 1e9;
// Largest magnitude of "--scale": 120 dB. With the largest replay gain on
// top the decoder's level and every product of the synthesis stay finite.
constexpr double SCALE_LIMIT = 1e6;

// atoi without its undefined overflow: false for a number outside the int
// range. Text that is no number is 0, as atoi reads it.
bool to_int(const char* text, int* out) {
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    *out = static_cast<int>(v);
    return true;
}

// atof with the range check of a position or a level: false for values that
// are no finite number or exceed limit in magnitude. (strtod rather than
// atof: the Windows C runtime's atof reads "nan" and "inf" as 0.)
bool to_real(const char* text, double limit, double* out) {
    const double v = std::strtod(text, nullptr);
    if (!std::isfinite(v) || std::fabs(v) > limit) return false;
    *out = v;
    return true;
}

// Reads the value of a value option into the settings. False when it is out
// of the option's range.
bool take_value(OptionId id, const char* value, DecoderSettings* settings, LoopSettings* loop) {
    double real = 0.0;
    int integer = 0;
    switch (id) {
        case OptionId::start:
            if (value[0] == 'm') {
                loop->start_s = -50.0;
                return true;
            }
            if (!to_real(value, POSITION_LIMIT, &real)) return false;
            loop->start_s = real;
            return true;
        case OptionId::duration:
            if (!to_real(value, POSITION_LIMIT, &real)) return false;
            loop->duration_s = real;
            return true;
        case OptionId::scale:
            if (!to_real(value, SCALE_LIMIT, &real)) return false;
            settings->scale = static_cast<float>(real);
            return true;
        case OptionId::priority:
            if (!to_int(value, &integer)) return false;
            (void)set_priority(integer);
            return true;
        case OptionId::gain:
            if (!to_int(value, &integer)) return false;
            settings->gain_mode = integer;
            return true;
        case OptionId::dumpselect:
            if (!to_int(value, &integer)) return false;
            settings->dump_select = integer;
            return true;
        default:
            return true;
    }
}

void set_format(DecoderSettings* s, LoopSettings* loop, PcmHeaderWriter writer,
                const char* extension, bool big_endian) {
    loop->format = OutputFormat{writer, extension};
    s->big_endian_output = big_endian;
}

}  // namespace

void decoder_settings_reset(DecoderSettings* s) {
    *s = DecoderSettings{1.0f, false, 0, 0, false};
}

DecoderSettings* decoder_settings() {
    return &g_settings;
}

void loop_settings_reset(LoopSettings* s) {
    *s = LoopSettings{0.0, 0.0, OutputFormat{write_wave_header, "wav"}};
}

OptionId match_option(const char* argument) {
    if (argument[0] != '-' || argument[1] != '-') return OptionId::none;
    const char* text = argument + 2;
    for (const OptionSpec& o : OPTIONS) {
        const bool match = o.compared == 0 ? std::strcmp(text, o.name) == 0
                                           : std::strncmp(text, o.name, o.compared) == 0;
        if (match) return o.id;
    }
    return OptionId::none;
}

bool option_takes_value(OptionId id) {
    return option_value_name(id)[0] != '\0';
}

const char* option_value_name(OptionId id) {
    switch (id) {
        case OptionId::start:
            return "start";
        case OptionId::duration:
            return "duration";
        case OptionId::scale:
            return "scale";
        case OptionId::priority:
            return "priority";
        case OptionId::gain:
            return "gain";
        case OptionId::dumpselect:
            return "dumpselect";
        default:
            return "";
    }
}

OptionStatus apply_option(ArgumentList* list, size_t* index, DecoderSettings* settings,
                          LoopSettings* loop) {
    const OptionId id = match_option(list->items[*index].c_str());
    if (id == OptionId::none) return OptionStatus::not_option;
    if (option_takes_value(id)) {
        if (*index + 1 >= list->items.size()) {
            console_printf("\nzltplay: --%s x?\n\n", option_value_name(id));
            return OptionStatus::value_missing;
        }
        ++*index;
        const char* value = list->items[*index].c_str();
        // WATCHOUT: a value that is no finite number, or a huge one, would
        // reach the conversions to sample counts and 16-bit samples as NaN,
        // an infinity or an overflow; one beyond the int range would
        // overflow atoi.
        if (!take_value(id, value, settings, loop)) {
            console_printf("\nzltplay: --%s x?\n\n", option_value_name(id));
            return OptionStatus::value_missing;
        }
        return OptionStatus::applied;
    }
    switch (id) {
        case OptionId::none:
            break;
        case OptionId::random:
            shuffle_arguments(list, *index + 1);
            break;
        case OptionId::sort:
            sort_arguments(list, *index + 1);
            break;
        case OptionId::start:
        case OptionId::duration:
        case OptionId::scale:
        case OptionId::priority:
        case OptionId::gain:
        case OptionId::dumpselect:
            break;  // taken with their values above
        case OptionId::noprev:
            settings->clip_prevention = false;
            break;
        case OptionId::prev:
            settings->clip_prevention = true;
            break;
        case OptionId::silent:
            console_set_silent(true);
            break;
        case OptionId::wav:
            set_format(settings, loop, write_wave_header, "wav", false);
            break;
        case OptionId::aiff:
            set_format(settings, loop, write_aiff_header, "aiff", true);
            break;
        case OptionId::raw_le:
            set_format(settings, loop, write_raw_header, "pcm.le", false);
            break;
        case OptionId::raw_be:
            set_format(settings, loop, write_raw_header, "pcm.be", true);
            break;
        case OptionId::raw:
            set_format(settings, loop, write_raw_header, "pcm", false);
            break;
    }
    return OptionStatus::applied;
}

}  // namespace zlt
