// zltcoder's option parser: the program's own options (console, files,
// priority, the overwrite and delete policy, tags and the tag file), then the
// coder's as the library knows them (zlt_encoder_option_info,
// zlt_encoder_set_option), their messages and the unknown-option prompt.
#include "options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ape_tag.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "share/console_writer.h"
#include "share/priority.h"

namespace zlt {

namespace {

ZltcoderSettings g_settings = {nullptr, {}};

// The options only the program acts on.
enum class ProgramOption : int8_t {
    verbose,
    neveroverwrite,
    overwrite,
    interactive,
    deleteinput,
    silent,
    // Options with a value from here on.
    stderr_file,
    priority,
    displayupdatetime,
    tag,
    tagfile,
};

struct ProgramOptionName {
    const char* name;
    ProgramOption id;
};

constexpr ProgramOptionName PROGRAM_OPTIONS[] = {
    {"verbose", ProgramOption::verbose},
    {"neveroverwrite", ProgramOption::neveroverwrite},
    {"forcewrite", ProgramOption::overwrite},
    {"overwrite", ProgramOption::overwrite},
    {"interactive", ProgramOption::interactive},
    {"delinput", ProgramOption::deleteinput},
    {"delete", ProgramOption::deleteinput},
    {"deleteinput", ProgramOption::deleteinput},
    {"silent", ProgramOption::silent},
    {"quiet", ProgramOption::silent},
    {"stderr", ProgramOption::stderr_file},
    {"priority", ProgramOption::priority},
    {"displayupdatetime", ProgramOption::displayupdatetime},
    {"tag", ProgramOption::tag},
    {"tagfile", ProgramOption::tagfile},
};

// An option as the parser knows it: the program's, or the coder's (with
// what the library says of it).
struct OptionMatch {
    bool found;
    bool program;
    ProgramOption id;
    zlt_option_info coder;
};

OptionMatch match_option(const char* name) {
    OptionMatch m{};
    for (const ProgramOptionName& o : PROGRAM_OPTIONS) {
        if (std::strcmp(name, o.name) == 0) {
            m.found = true;
            m.program = true;
            m.id = o.id;
            return m;
        }
    }
    m.found = zlt_encoder_option_info(name, &m.coder) == ZLT_OK;
    return m;
}

bool takes_value(const OptionMatch& m) {
    return m.program ? m.id >= ProgramOption::stderr_file : m.coder.takes_value != 0;
}

// What a refused value of a coder option says.
const char* refusal(const char* name) {
    struct Message {
        const char* option;
        const char* text;
    };
    static constexpr Message MESSAGES[] = {
        {"scale", "--scale: needs numbers from -1000 to 1000"},
        {"kbd", "--kbd: missing 3 arguments"},
        {"transdetect", "--transdetect: missing 4 arguments"},
        {"shortthr", "--shortthr: missing 2 arguments"},
        {"aux", "--aux: needs 1...10 arguments"},
        {"bitrate", "--bitrate: needs a number of kbit/s from 32 to 320"},
    };
    for (const Message& m : MESSAGES)
        if (std::strcmp(name, m.option) == 0) return m.text;
    return "";
}

// An option's number read like atoi, without its undefined overflow:
// out-of-range values clamp to the int range.
int option_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Largest value read for "--tagfile" from a file or from the console.
constexpr size_t TAG_VALUE_MAX_BYTES = 32768;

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
                     ZLT_TAG_READ_ONLY | ZLT_TAG_BINARY);
}

// Applies one of the program's options with its value (nullptr for those
// without one).
void apply_program(const OptionContext& ctx, ProgramOption id, const char* v) {
    ProgramSettings* s = ctx.program;
    switch (id) {
        case ProgramOption::verbose:
            ++s->verbose;
            break;
        case ProgramOption::neveroverwrite:
            s->overwrite_mode = 1;
            break;
        case ProgramOption::overwrite:
            s->overwrite_mode = 0;
            break;
        case ProgramOption::interactive:
            s->overwrite_mode = 2;
            break;
        case ProgramOption::deleteinput:
            s->delete_input = true;
            break;
        case ProgramOption::silent:
            console_set_silent(true);
            break;
        case ProgramOption::stderr_file:
            // The descriptor number stays 2, so the console writer, which
            // took that handle at its first message, follows to the file;
            // it renders colours only on a terminal, so the file gets plain
            // text. Messages keep going to the old standard error when the
            // file cannot be opened, rather than being lost.
            if (!platform_redirect_stderr_append(v))
                std::fprintf(stderr, "Can't open file '%s'.\n", v);
            break;
        case ProgramOption::priority:
            (void)set_priority(option_int(v));
            break;
        case ProgramOption::displayupdatetime:
            s->display_update_time = option_int(v);
            break;
        case ProgramOption::tag:
            add_tag_option(ctx.tags, v);
            break;
        case ProgramOption::tagfile:
            add_tagfile_option(ctx.tags, v);
            break;
    }
}

// Applies one of the coder's options with its value (nullptr for those
// without one). Returns false when the option fails the parse.
bool apply_coder(const OptionContext& ctx, const OptionMatch& m, const char* name, const char* v) {
    if (m.coder.tag_key != nullptr) {
        add_text_item(ctx.tags, m.coder.tag_key, 0, v,
                      m.coder.tag_list != 0 ? TagConversion::ansi_list : TagConversion::ansi);
        return true;
    }
    const double min_smr = coder_value(ctx.coder, ZLT_PARAM_MIN_SMR);
    if (zlt_encoder_set_option(ctx.coder, name, v) != ZLT_OK) {
        console_printf("%s", refusal(name));
        return false;
    }
    if (std::strcmp(name, "cvd") == 0 && coder_int(ctx.coder, ZLT_PARAM_CVD) == 0)
        console_printf("\nDisabling CVD always reduces quality!\a\n");
    if (std::strcmp(name, "minSMR") == 0 && coder_value(ctx.coder, ZLT_PARAM_MIN_SMR) < min_smr)
        console_printf("Use of this option may reduce quality!\a\n");
    return true;
}

}  // namespace

void program_settings_init(ProgramSettings* s) {
    *s = ProgramSettings{2, false, 0, 1};
}

ZltcoderSettings* zltcoder_settings() {
    return &g_settings;
}

bool zltcoder_settings_reset(ZltcoderSettings* s) {
    zlt_encoder_destroy(s->coder);
    s->coder = zlt_encoder_create(44100, 2, nullptr);
    program_settings_init(&s->program);
    return s->coder != nullptr;
}

double coder_value(const zlt_encoder* coder, zlt_encoder_param param) {
    double v = 0.0;
    (void)zlt_encoder_get_param(coder, param, &v, 1);
    return v;
}

int coder_int(const zlt_encoder* coder, zlt_encoder_param param) {
    return static_cast<int>(coder_value(coder, param));
}

void coder_values(const zlt_encoder* coder, zlt_encoder_param param, double* values, int count) {
    for (int i = 0; i < count; ++i) values[i] = 0.0;
    (void)zlt_encoder_get_param(coder, param, values, count);
}

int parse_options(const OptionContext& context, int count, const char* const* args, int position) {
    const KeyReader read_key = context.read_key != nullptr ? context.read_key : platform_read_key;
    while (position < count) {
        const char* arg = args[position];
        if (std::strncmp(arg, "--", 2) != 0) return position;
        const char* name = arg + 2;
        const OptionMatch m = match_option(name);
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
        if (takes_value(m)) {
            if (position + 1 >= count) {
                console_printf("\nERROR: Missing argument for option '--%s'\n\n", name);
                return PARSE_FAILED;
            }
            value = args[++position];
        }
        if (m.program) {
            apply_program(context, m.id, value);
        } else if (!apply_coder(context, m, name, value)) {
            return PARSE_FAILED;
        }
        ++position;
    }
    return count;
}

}  // namespace zlt
