// zltcoder's option parser: the encoder's options (src/libzlt/encode/encoder_options.h)
// with the program's own on top (console, files, priority, the overwrite and
// delete policy, the tag file), their messages and the unknown-option prompt.
#include "options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ape_tag.h"
#include "encode/encoder_options.h"
#include "format/tags.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "share/console_writer.h"
#include "share/priority.h"

namespace {

EncoderSettings g_settings;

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
                     APE_ITEM_READ_ONLY | APE_ITEM_KIND_BINARY);
}

// Applies one option with its value (nullptr for options without one).
// Returns false when the option fails the parse.
bool apply(const OptionContext& ctx, const EncoderOptionMatch& m, const char* name, const char* v) {
    EncoderSettings* s = ctx.settings;
    switch (m.id) {
        case EncoderOption::verbose:
            ++s->verbose;
            return true;
        case EncoderOption::neveroverwrite:
            s->overwriteMode = 1;
            return true;
        case EncoderOption::overwrite:
            s->overwriteMode = 0;
            return true;
        case EncoderOption::interactive:
            s->overwriteMode = 2;
            return true;
        case EncoderOption::deleteinput:
            s->deleteInput = true;
            return true;
        case EncoderOption::silent:
            console_set_silent(true);
            return true;
        case EncoderOption::stderr_file:
            // The descriptor number stays 2, so the console writer, which
            // took that handle at its first message, follows to the file;
            // it renders colours only on a terminal, so the file gets plain
            // text. Messages keep going to the old standard error when the
            // file cannot be opened, rather than being lost.
            if (!platform_redirect_stderr_append(v))
                std::fprintf(stderr, "Can't open file '%s'.\n", v);
            return true;
        case EncoderOption::priority:
            (void)set_priority(encoder_option_int(v));
            return true;
        case EncoderOption::displayupdatetime:
            s->displayupdatetime = encoder_option_int(v);
            return true;
        case EncoderOption::tag:
            add_tag_option(ctx.tags, v);
            return true;
        case EncoderOption::tagfile:
            add_tagfile_option(ctx.tags, v);
            return true;
        case EncoderOption::shortcut:
            add_text_item(ctx.tags, m.tag_key, 0, v,
                          m.tag_list ? TagConversion::ansi_list : TagConversion::ansi);
            return true;
        default:
            break;
    }
    const OptionApplied r = encoder_apply_option(s, m, name, v);
    if (!r.ok) {
        console_printf("%s", r.error);
        return false;
    }
    if ((r.notices & OPTION_NOTICE_CVD_OFF) != 0)
        console_printf("\nDisabling CVD always reduces quality!\a\n");
    if ((r.notices & OPTION_NOTICE_MIN_SMR) != 0)
        console_printf("Use of this option may reduce quality!\a\n");
    return true;
}

}  // namespace

EncoderSettings* encoder_settings() {
    return &g_settings;
}

int parse_options(const OptionContext& context, int count, const char* const* args, int position) {
    const KeyReader read_key = context.read_key != nullptr ? context.read_key : platform_read_key;
    while (position < count) {
        const char* arg = args[position];
        if (std::strncmp(arg, "--", 2) != 0) return position;
        const char* name = arg + 2;
        const EncoderOptionMatch m = encoder_option_match(name);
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
        if (encoder_option_takes_value(m.id)) {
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
