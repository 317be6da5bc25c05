// What players ask of a decoder besides its samples: opens that tell the
// system's reason of a failure, descriptors, the source's seekability,
// replay gain with clipping prevention composed with the volume, tags by key
// and positions in seconds.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "api/api_internal.h"
#include "api/file_io.h"
#include "decode/decoder_stream.h"
#include "zlt/zlt.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// The C API's functions stand outside the library's namespace and are
// written in terms of its parts.
using namespace zlt;

namespace {

constexpr double LOG2_E = 1.4426950408889634074;
constexpr double LN_10 = 2.3025850929940456840;
// Hundredths of a decibel per decade of amplitude.
constexpr double GAIN_STEPS_PER_DECADE = 2000.0;
constexpr double FULL_SCALE = 32767.0;

void set_value(int* out, int value) {
    if (out != nullptr) *out = value;
}

// Opens a decoder on a stream of the C library (owned from here on), read
// as a pipe when it cannot move.
zlt_decoder* open_stream(std::FILE* f, int* error, int* system_error) {
    return decoder_open(zlt_io{}, nullptr, f, file_seekable(f), nullptr, nullptr, nullptr, error,
                        system_error);
}

zlt_decoder* fail_io(int* error, int* system_error, int reason) {
    set_value(error, ZLT_ERR_IO);
    set_value(system_error, reason != 0 ? reason : EIO);
    return nullptr;
}

// The level volume x damping x gain, as zltplay forms it from its scale,
// damping and gain: in double precision, rounded once to the float the
// requantizer's tables take.
double level_of(const DecoderLevel& l, double* damping) {
    const double raw = l.volume * l.gain;
    *damping = l.limit > 0.0 && std::fabs(raw) > l.limit ? l.limit / std::fabs(raw) : 1.0;
    return l.volume * *damping * l.gain;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_key(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    return *a == *b;
}

double seconds_of(int64_t frames, int32_t rate) {
    return static_cast<double>(frames) / static_cast<double>(rate);
}

}  // namespace

namespace zlt {

int decoder_apply_level(zlt_decoder* d, const DecoderLevel& level) {
    double damping = 1.0;
    const double applied = level_of(level, &damping);
    // WATCHOUT: NaN fails the comparison too; nothing out of range reaches
    // the conversion to float.
    if (!(std::fabs(applied) <= MAX_DECODER_LEVEL)) return ZLT_ERR_ARGUMENT;
    d->level = level;
    decoder_stream_set_gain(&d->stream, static_cast<float>(applied));
    return ZLT_OK;
}

}  // namespace zlt

extern "C" {

zlt_decoder* zlt_decoder_open_file_errno(const char* path, int* error, int* system_error) {
    set_value(system_error, 0);
    if (path == nullptr) {
        set_value(error, ZLT_ERR_ARGUMENT);
        return nullptr;
    }
    errno = 0;
    std::FILE* f = file_open(path, false);
    if (f == nullptr) return fail_io(error, system_error, errno);
    return open_stream(f, error, system_error);
}

zlt_decoder* zlt_decoder_open_fd(int fd, int* error, int* system_error) {
    set_value(system_error, 0);
    if (fd < 0) {
        set_value(error, ZLT_ERR_ARGUMENT);
        return nullptr;
    }
    errno = 0;
#if defined(_WIN32)
    const int own = _dup(fd);
    std::FILE* f = own >= 0 ? _fdopen(own, "rb") : nullptr;
#else
    const int own = dup(fd);
    std::FILE* f = own >= 0 ? fdopen(own, "rb") : nullptr;
#endif
    if (f == nullptr) {
        const int reason = errno;
#if defined(_WIN32)
        if (own >= 0) _close(own);
#else
        if (own >= 0) close(own);
#endif
        return fail_io(error, system_error, reason);
    }
    return open_stream(f, error, system_error);
}

int zlt_decoder_system_error(const zlt_decoder* decoder) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    return decoder->file.error;
}

int zlt_decoder_seekable(const zlt_decoder* decoder) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    return decoder->stream.seekable ? 1 : 0;
}

int zlt_decoder_set_replay_gain(zlt_decoder* decoder, int mode, double preamp_db,
                                int clip_prevention) {
    if (decoder == nullptr || mode < ZLT_GAIN_NONE || mode > ZLT_GAIN_ALBUM ||
        !std::isfinite(preamp_db)) {
        return ZLT_ERR_ARGUMENT;
    }
    zlt_info info;
    decoder_stream_info(decoder->stream, &info);
    // The header's fields are 16 bits: signed gains, unsigned peaks.
    const bool album_peak = mode == ZLT_GAIN_NONE_ALBUM_PEAK || mode == ZLT_GAIN_ALBUM;
    const int gain = mode == ZLT_GAIN_TRACK   ? static_cast<int16_t>(info.title_gain)
                     : mode == ZLT_GAIN_ALBUM ? static_cast<int16_t>(info.album_gain)
                                              : 0;
    const uint16_t peak = static_cast<uint16_t>(album_peak ? info.album_peak : info.title_peak);
    // 10^(G / 2000) formed as 2^(log2(e) G ln(10) / 2000), as zltplay forms it.
    const double steps = gain + 100.0 * preamp_db;
    DecoderLevel level = decoder->level;
    level.gain = std::exp2(LOG2_E * steps * LN_10 / GAIN_STEPS_PER_DECADE);
    level.limit = clip_prevention != 0 && peak != 0 ? FULL_SCALE / (peak + 1.0) : 0.0;
    if (!std::isfinite(level.gain)) return ZLT_ERR_ARGUMENT;
    return decoder_apply_level(decoder, level);
}

int zlt_decoder_get_level(const zlt_decoder* decoder, zlt_level* level) {
    if (decoder == nullptr || level == nullptr) return ZLT_ERR_ARGUMENT;
    level->volume = decoder->level.volume;
    level->gain = decoder->level.gain;
    level->level = static_cast<float>(level_of(decoder->level, &level->damping));
    return ZLT_OK;
}

const char* zlt_decoder_tag_get(const zlt_decoder* decoder, const char* key) {
    if (decoder == nullptr || key == nullptr) return nullptr;
    // The decoder keeps the text items only (binary ones are skipped when
    // the tag is read), so whatever matches here is text.
    const DecoderStream& s = decoder->stream;
    for (size_t i = 0; i < s.tag_keys.size(); ++i) {
        if (same_key(s.tag_keys[i].c_str(), key)) return s.tag_values[i].c_str();
    }
    return nullptr;
}

double zlt_decoder_length_seconds(const zlt_decoder* decoder) {
    if (decoder == nullptr) return -1.0;
    zlt_info info;
    decoder_stream_info(decoder->stream, &info);
    if (info.length < 0 || info.sample_rate <= 0) return -1.0;
    return seconds_of(info.length, info.sample_rate);
}

double zlt_decoder_tell_seconds(const zlt_decoder* decoder) {
    if (decoder == nullptr) return -1.0;
    zlt_info info;
    decoder_stream_info(decoder->stream, &info);
    if (info.sample_rate <= 0) return -1.0;
    return seconds_of(zlt_decoder_tell(decoder), info.sample_rate);
}

int zlt_decoder_seek_seconds(zlt_decoder* decoder, double seconds) {
    if (decoder == nullptr || !(seconds >= 0.0)) return ZLT_ERR_ARGUMENT;
    zlt_info info;
    decoder_stream_info(decoder->stream, &info);
    if (info.sample_rate <= 0) return ZLT_ERR_ARGUMENT;
    // Far beyond any stream's end (a header counts at most 2^32 frames of
    // 1152 samples): held there, which also keeps the conversion defined.
    constexpr double BEYOND_ANY_END = 0x1p62;
    const double frame = std::floor(seconds * info.sample_rate + 0.5);
    return zlt_decoder_seek(
        decoder, frame < BEYOND_ANY_END ? static_cast<int64_t>(frame) : INT64_C(1) << 62);
}

}  // extern "C"
