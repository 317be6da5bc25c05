/*
 * Sorts command-line names into inputs and others, and turns input names into text for display or
 * for an output path. looks_like_input combines the URL test, a peek at the first bytes and the
 * extension table, cheapest first, so a URL never touches the file system. masked_name and
 * display_name build new strings and leave their argument alone. They are independent steps:
 * masking looks for literal ':' and '@', and display_name can produce such characters from %3A and
 * %40.
 */
#include "input_names.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "platform/files.h"

namespace zlt {

namespace {

// Extensions of inputs (ZLT streams, playlists, and the foreign formats the
// decoder names when it refuses them). "MOD" appears twice in the historic
// list; harmless, and kept so the list stays recognisable.
constexpr const char* INPUT_EXTENSIONS[] = {
    "ZLT",  "ZLX", "ZLQ",    "M3U", "PAC", "APE",  "OFR", "RKA", "AC3",  "MP4", "MPT", "MP3",
    "MP2",  "MP1", "MP3PRO", "OGG", "AAC", "LQT",  "SHN", "FLA", "FLAC", "MOD", "LA",  "VOB",
    "MPEG", "MPG", "AVI",    "AU",  "MOD", "MIDI", "MID", "VQF", "WMA",  "WMV",
};
// The count includes the repeated "MOD", so adding or removing an entry means changing this number
// too.
static_assert(sizeof(INPUT_EXTENSIONS) / sizeof(INPUT_EXTENSIONS[0]) == 34);

bool starts_with_nocase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Offset of the text after "scheme://", or 0 when the name has no scheme.
size_t after_scheme(const char* name) {
    const char* s = std::strstr(name, "://");
    if (s == nullptr) return 0;
    for (const char* p = name; p < s; ++p) {
        const char c = *p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) return 0;
    }
    return static_cast<size_t>(s - name) + 3;
}

}  // namespace

bool is_url_name(const char* name) {
    return starts_with_nocase(name, "http://") || starts_with_nocase(name, "ftp://");
}

bool has_input_extension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return false;
    for (const char* ext : INPUT_EXTENSIONS) {
        if (strcasecmp(dot + 1, ext) == 0) return true;
    }
    return false;
}

bool looks_like_input(const char* name) {
    if (is_url_name(name)) return true;
    uint8_t magic[3] = {0, 0, 0};
    const int64_t got = platform_peek_file(name, magic, 3);
    if (got < 0) return false;
    // A file shorter than three bytes gives got < 3 and skips the magic test, but can still pass
    // by its name.
    if (got == 3 && std::memcmp(magic, "ZLQ", 3) == 0) return true;
    const size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == PLATFORM_PATH_SEPARATOR) return true;
    return has_input_extension(name);
}

std::string masked_name(const char* name) {
    std::string out(name);
    const size_t start = after_scheme(name);
    const size_t at = out.find('@', start);
    if (at == std::string::npos) return out;
    const size_t slash = out.find('/', start);
    if (slash != std::string::npos && slash < at) return out;
    const size_t colon = out.find(':', start);
    if (colon == std::string::npos || colon > at) return out;
    for (size_t i = colon + 1; i < at; ++i) out[i] = '*';
    return out;
}

std::string display_name(const char* name) {
    std::string out;
    out.reserve(std::strlen(name));
    for (const char* p = name; *p != '\0'; ++p) {
        // Unsigned, because bytes from 128 up would be negative in a signed char and turn into '?'
        // below.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '_') {
            c = ' ';
        } else if (c == '%') {
            const int high = hex_value(p[1]);
            // p[2] is read only after p[1] proved to be a digit, so a name ending in '%' is not
            // read past its terminator.
            const int low = high >= 0 ? hex_value(p[2]) : -1;
            if (low >= 0) {
                c = static_cast<unsigned char>(high * 16 + low);
                p += 2;
            }
        }
        // Tested after decoding, so "%0A" becomes '?' as well as a raw line feed.
        if (c < 32 || c == 127) c = '?';
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool build_output_name(const char* directory, const char* input, const char* extension,
                       std::string* out) {
    const char* slash = std::strrchr(input, PLATFORM_PATH_SEPARATOR);
    const char* base = slash != nullptr ? slash + 1 : input;
    const size_t dir_len = std::strlen(directory);
    const size_t base_len = std::strlen(base);
    const size_t ext_len = std::strlen(extension);
    // The separator and the dot are not counted, so the finished name can reach 262 characters.
    if (dir_len + base_len + ext_len > OUTPUT_NAME_MAX_CHARS) return false;
    out->clear();
    out->reserve(dir_len + base_len + ext_len + 2);
    out->append(directory, dir_len);
    out->push_back(PLATFORM_PATH_SEPARATOR);
    out->append(base, base_len);
    out->push_back('.');
    out->append(extension, ext_len);
    return true;
}

}  // namespace zlt
