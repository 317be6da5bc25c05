// The command lines of the project's tools: number arguments (the whole
// text must be one number within the given range, or the parse fails and
// *out is untouched) and the walk over names and options with a value.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zlt {

inline bool parse_double(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

inline bool parse_i64(const char* text, int64_t lo, int64_t hi, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Unsigned: a leading minus, which strtoull would wrap around, is refused.
inline bool parse_u64(const char* text, uint64_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    *out = v;
    return true;
}

// What an option handler says of one option and its value.
enum class OptionValue : int8_t { ok, bad, unknown };

inline OptionValue option_value(bool parsed) {
    return parsed ? OptionValue::ok : OptionValue::bad;
}

// Walks a tool's arguments: -h or --help ends the walk; an argument that
// does not start with '-' (and "-" alone) goes to on_name(name), which
// returns false after printing why it is one too many; every other one is
// an option whose value is the next argument, for on_option(option, value).
// Returns false after printing "<program>: ..." for a missing value, an
// unknown option or a bad value (and false for help, printing nothing).
template <class OnName, class OnOption>
bool walk_options(const char* program, int argc, char** argv, OnName on_name, OnOption on_option) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) return false;
        if (a[0] != '-' || a[1] == '\0') {
            if (!on_name(a)) return false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", program, a);
            return false;
        }
        const char* v = argv[++i];
        switch (on_option(a, v)) {
            case OptionValue::ok:
                break;
            case OptionValue::unknown:
                std::fprintf(stderr, "%s: unknown option %s\n", program, a);
                return false;
            case OptionValue::bad:
                std::fprintf(stderr, "%s: bad value for %s: %s\n", program, a, v);
                return false;
        }
    }
    return true;
}

// An on_name for walk_options taking one output name into *output.
inline auto one_output_name(const char* program, const char** output) {
    return [program, output](const char* name) {
        if (*output != nullptr) {
            std::fprintf(stderr, "%s: more than one output name\n", program);
            return false;
        }
        *output = name;
        return true;
    };
}

// After the walk: whether the output name was given (printing so if not).
inline bool have_output_name(const char* program, const char* output) {
    if (output != nullptr) return true;
    std::fprintf(stderr, "%s: no output name\n", program);
    return false;
}

}  // namespace zlt
