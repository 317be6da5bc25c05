#include "decoder/options.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/console_writer.h"
#include "common/priority.h"
#include "decoder/playlist.h"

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

// atoi without its undefined overflow: out-of-range values are held to the
// int range.
int to_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Sets the header writer and the sample byte order in one step, since they sit in different
// structures. Changing only one would put little-endian samples behind an AIFF header, or the
// reverse.
void set_format(DecoderSettings* s, LoopSettings* loop, PcmHeaderWriter writer,
                const char* extension, bool big_endian) {
    loop->format = OutputFormat{writer, extension};
    s->big_endian_output = big_endian;
}

}  // namespace

void decoder_settings_reset(DecoderSettings* s) { *s = DecoderSettings{1.0f, false, 0, 0, false}; }

DecoderSettings* decoder_settings() { return &g_settings; }

// The WAVE default needs big_endian_output off, which decoder_settings_reset provides.
void loop_settings_reset(LoopSettings* s) {
    *s = LoopSettings{0.0, 0.0, OutputFormat{write_wave_header, "wav"}};
}

OptionId match_option(const char* argument) {
    // An empty argument fails the first test, so the second character is read only when it exists.
    if (argument[0] != '-' || argument[1] != '-') return OptionId::none;
    const char* text = argument + 2;
    for (const OptionSpec& o : OPTIONS) {
        // strncmp also compares the terminator, so an argument shorter than the compared length
        // fails: "--s" matches nothing, while "--si" gives silent.
        const bool match = o.compared == 0 ? std::strcmp(text, o.name) == 0
                                           : std::strncmp(text, o.name, o.compared) == 0;
        if (match) return o.id;
    }
    return OptionId::none;
}

bool option_takes_value(OptionId id) { return option_value_name(id)[0] != '\0'; }

// This switch also decides which options take a value. An option that reads value in apply_option
// needs a case here, or value stays null there.
const char* option_value_name(OptionId id) {
    switch (id) {
        case OptionId::start: return "start";
        case OptionId::duration: return "duration";
        case OptionId::scale: return "scale";
        case OptionId::priority: return "priority";
        case OptionId::gain: return "gain";
        case OptionId::dumpselect: return "dumpselect";
        default: return "";
    }
}

OptionStatus apply_option(ArgumentList* list, size_t* index, DecoderSettings* settings,
                          LoopSettings* loop) {
    const OptionId id = match_option(list->items[*index].c_str());
    if (id == OptionId::none) return OptionStatus::not_option;
    const char* value = nullptr;
    if (option_takes_value(id)) {
        if (*index + 1 >= list->items.size()) {
            console_printf("\nzltplay: --%s x?\n\n", option_value_name(id));
            return OptionStatus::value_missing;
        }
        ++*index;
        value = list->items[*index].c_str();
        // WATCHOUT: a level that is no finite number would reach the
        // conversions to 16 bits as NaN or an infinity.
        if (id == OptionId::scale && !std::isfinite(static_cast<float>(std::atof(value)))) {
            console_printf("\nzltplay: --%s x?\n\n", option_value_name(id));
            return OptionStatus::value_missing;
        }
    }
    switch (id) {
        case OptionId::none: break;
        case OptionId::random: shuffle_arguments(list, *index + 1); break;
        case OptionId::sort: sort_arguments(list, *index + 1); break;
        case OptionId::start: loop->start_s = value[0] == 'm' ? -50.0 : std::atof(value); break;
        case OptionId::duration: loop->duration_s = std::atof(value); break;
        case OptionId::scale: settings->scale = static_cast<float>(std::atof(value)); break;
        case OptionId::noprev: settings->clip_prevention = false; break;
        case OptionId::prev: settings->clip_prevention = true; break;
        case OptionId::priority: (void)set_priority(to_int(value)); break;
        case OptionId::gain: settings->gain_mode = to_int(value); break;
        case OptionId::dumpselect: settings->dump_select = to_int(value); break;
        case OptionId::silent: console_set_silent(true); break;
        case OptionId::wav: set_format(settings, loop, write_wave_header, "wav", false); break;
        case OptionId::aiff: set_format(settings, loop, write_aiff_header, "aiff", true); break;
        case OptionId::raw_le: set_format(settings, loop, write_raw_header, "pcm.le", false); break;
        case OptionId::raw_be: set_format(settings, loop, write_raw_header, "pcm.be", true); break;
        case OptionId::raw: set_format(settings, loop, write_raw_header, "pcm", false); break;
    }
    return OptionStatus::applied;
}
