// The encoding half of the C API: zlt_encoder is an EncoderStream with the
// file it may own and the block of PCM that becomes the loop's next read.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/file_io.h"
#include "encode/encoder_options.h"
#include "encode/encoder_stream.h"
#include "encode/profiles.h"
#include "format/tags.h"
#include "private/programs.h"
#include "runtime/codec_init.h"
#include "zlt/zlt.h"

struct zlt_encoder {
    EncoderStream stream;
    std::FILE* file;  // zlt_encoder_start_file's
    // The read being gathered from the caller's PCM: rows of
    // ENCODER_ROW_STRIDE, `staged` frames so far, all of them zero so far.
    float rows[MAX_CHANNELS * ENCODER_ROW_STRIDE];
    int staged;
    bool staged_zero;
    // The stream ends at the length given with zlt_encoder_set_length (not
    // at the "dur" option's): samples beyond it are refused, not dropped.
    bool length_bounds;
};

namespace {

bool started(const zlt_encoder* e) {
    return e->stream.phase == EncoderStream::Phase::skipping ||
           e->stream.phase == EncoderStream::Phase::coding;
}

bool created(const zlt_encoder* e) {
    return e->stream.phase == EncoderStream::Phase::created;
}

int feed_staged(zlt_encoder* e) {
    const int status =
        encoder_stream_feed(&e->stream, e->rows, ENCODER_ROW_STRIDE, e->staged, e->staged_zero);
    e->staged = 0;
    e->staged_zero = true;
    return status;
}

// Takes frames of interleaved PCM (16-bit or float) into reads of the
// loop's asking.
template <typename Sample>
long write_pcm(zlt_encoder* e, const Sample* pcm, long frames) {
    if (e == nullptr || frames < 0 || (pcm == nullptr && frames > 0)) return ZLT_ERR_ARGUMENT;
    if (!started(e)) return ZLT_ERR_STATE;
    if (!e->stream.write_ok) return ZLT_ERR_IO;
    const int channels = e->stream.channels;
    const float* scale = e->stream.settings.scale;
    long k = 0;
    while (k < frames) {
        const int want = encoder_stream_wanted(e->stream);
        if (want == 0) {
            // Beyond the length: what the caller set is a promise about the
            // input, so the rest is refused (a short count, or the state
            // error when nothing was taken); what the "dur" option cuts off is
            // taken and dropped.
            if (e->length_bounds) return k > 0 ? k : ZLT_ERR_STATE;
            break;
        }
        const long room = want - e->staged;
        const int take = static_cast<int>(frames - k < room ? frames - k : room);
        for (int c = 0; c < channels; ++c) {
            float* row = e->rows + c * ENCODER_ROW_STRIDE + e->staged;
            const Sample* in = pcm + static_cast<size_t>(k) * channels + c;
            const float gain = scale[c];
            for (int i = 0; i < take; ++i, in += channels) {
                float v;
                if constexpr (sizeof(Sample) == 2) {
                    v = static_cast<float>(*in);
                    e->staged_zero &= *in == 0;
                } else {
                    v = *in * 32768.0f;
                    uint32_t bits;
                    std::memcpy(&bits, in, sizeof bits);
                    e->staged_zero &= bits == 0;
                }
                row[i] = v * gain;
            }
        }
        // A mono input is coded as both channels, with the same values.
        if (channels == 1) {
            std::memcpy(e->rows + ENCODER_ROW_STRIDE + e->staged, e->rows + e->staged,
                        static_cast<size_t>(take) * sizeof(float));
        }
        e->staged += take;
        k += take;
        if (e->staged == want && feed_staged(e) != ZLT_OK) return ZLT_ERR_IO;
    }
    return frames;
}

void set_error(int* error, int value) {
    if (error != nullptr) *error = value;
}

int start(zlt_encoder* e, const zlt_io& io, void* user) {
    e->staged = 0;
    e->staged_zero = true;
    const uint64_t length = e->stream.length;
    const int status = encoder_stream_start(&e->stream, io, user);
    // The start holds the stream to the shorter of the set length and the
    // options' skip and duration.
    e->length_bounds = length != ENCODER_UNKNOWN_LENGTH && e->stream.total == length;
    return status;
}

}  // namespace

extern "C" {

zlt_encoder* zlt_encoder_create(long sample_rate, int channels, int* error) {
    if (sample_rate < 16000 || sample_rate > 64000 || channels < 1 || channels > MAX_CHANNELS) {
        set_error(error, ZLT_ERR_ARGUMENT);
        return nullptr;
    }
    codec_init();
    zlt_encoder* e = new (std::nothrow) zlt_encoder;
    if (e == nullptr) {
        set_error(error, ZLT_ERR_MEMORY);
        return nullptr;
    }
    e->file = nullptr;
    e->staged = 0;
    e->staged_zero = true;
    e->length_bounds = false;
    encoder_stream_init(&e->stream, static_cast<double>(sample_rate), channels);
    set_error(error, ZLT_OK);
    return e;
}

int zlt_encoder_set_option(zlt_encoder* encoder, const char* name, const char* value) {
    if (encoder == nullptr || name == nullptr) return ZLT_ERR_ARGUMENT;
    if (!created(encoder)) return ZLT_ERR_STATE;
    const EncoderOptionMatch m = encoder_option_match(name);
    if (!m.found) return ZLT_ERR_ARGUMENT;
    const bool takes = encoder_option_takes_value(m.id);
    if (takes != (value != nullptr)) return ZLT_ERR_ARGUMENT;
    switch (encoder_option_scope(m.id)) {
        case OptionScope::program:
            return ZLT_ERR_ARGUMENT;
        case OptionScope::tag: {
            if (m.id == EncoderOption::shortcut) {
                std::string v = value;
                // A list's entries are separated by zero bytes in the tag.
                if (m.tag_list)
                    for (char& ch : v)
                        if (ch == ';') ch = '\0';
                ape_item_set(&encoder->stream.tag, m.tag_key, std::move(v), APE_ITEM_KIND_TEXT);
                return ZLT_OK;
            }
            // "Key=Value"; without "=", an empty value.
            const char* eq = std::strchr(value, '=');
            if (eq == nullptr) {
                ape_item_set(&encoder->stream.tag, value, std::string(), APE_ITEM_KIND_TEXT);
            } else {
                ape_item_set(&encoder->stream.tag,
                             std::string(value, static_cast<size_t>(eq - value)), eq + 1,
                             APE_ITEM_KIND_TEXT);
            }
            return ZLT_OK;
        }
        case OptionScope::coder:
            break;
    }
    const OptionApplied r = encoder_apply_option(&encoder->stream.settings, m, name, value);
    return r.ok ? ZLT_OK : ZLT_ERR_ARGUMENT;
}

int zlt_encoder_set_length(zlt_encoder* encoder, int64_t frames) {
    if (encoder == nullptr || frames < -1) return ZLT_ERR_ARGUMENT;
    if (!created(encoder)) return ZLT_ERR_STATE;
    encoder->stream.length = frames < 0 ? ENCODER_UNKNOWN_LENGTH : static_cast<uint64_t>(frames);
    return ZLT_OK;
}

int zlt_encoder_set_threads(zlt_encoder* encoder, int threads) {
    if (encoder == nullptr || threads < 1) return ZLT_ERR_ARGUMENT;
    if (!created(encoder)) return ZLT_ERR_STATE;
    encoder->stream.threads = threads > 3 ? 3 : threads;
    return ZLT_OK;
}

int zlt_encoder_add_tag(zlt_encoder* encoder, const char* key, const char* value) {
    if (value == nullptr) return ZLT_ERR_ARGUMENT;
    return zlt_encoder_add_tag_item(encoder, key, value, std::strlen(value), 0);
}

int zlt_encoder_add_tag_item(zlt_encoder* encoder, const char* key, const void* value,
                             size_t value_size, unsigned flags) {
    if (encoder == nullptr || key == nullptr || (value == nullptr && value_size != 0) ||
        (flags & ~(ZLT_TAG_READ_ONLY | ZLT_TAG_BINARY)) != 0) {
        return ZLT_ERR_ARGUMENT;
    }
    if (encoder->stream.phase == EncoderStream::Phase::finished) return ZLT_ERR_STATE;
    static_assert(ZLT_TAG_READ_ONLY == APE_ITEM_READ_ONLY &&
                  ZLT_TAG_BINARY == APE_ITEM_KIND_BINARY);
    ape_item_set(&encoder->stream.tag, key,
                 std::string(static_cast<const char*>(value), value_size), flags);
    return ZLT_OK;
}

int zlt_encoder_start_file(zlt_encoder* encoder, const char* path) {
    if (encoder == nullptr || path == nullptr) return ZLT_ERR_ARGUMENT;
    if (!created(encoder)) return ZLT_ERR_STATE;
    encoder->file = file_open(path, true);
    if (encoder->file == nullptr) return ZLT_ERR_IO;
    return start(encoder, file_io(), encoder->file);
}

int zlt_encoder_start_callbacks(zlt_encoder* encoder, const zlt_io* io, void* user) {
    if (encoder == nullptr || io == nullptr || io->write == nullptr) return ZLT_ERR_ARGUMENT;
    if (!created(encoder)) return ZLT_ERR_STATE;
    return start(encoder, *io, user);
}

long zlt_encoder_write_s16(zlt_encoder* encoder, const int16_t* pcm, long frames) {
    return write_pcm(encoder, pcm, frames);
}

long zlt_encoder_write_float(zlt_encoder* encoder, const float* pcm, long frames) {
    return write_pcm(encoder, pcm, frames);
}

int zlt_encoder_finish(zlt_encoder* encoder) {
    if (encoder == nullptr) return ZLT_ERR_ARGUMENT;
    if (!started(encoder) && encoder->stream.phase != EncoderStream::Phase::flushed) {
        return ZLT_ERR_STATE;
    }
    int status = ZLT_OK;
    // What was gathered is the last read, a short one.
    if (encoder->staged > 0) status = feed_staged(encoder);
    const int flushed = encoder_stream_flush(&encoder->stream);
    if (status == ZLT_OK) status = flushed;
    const int closed = encoder_stream_close(&encoder->stream);
    if (status == ZLT_OK) status = closed;
    if (encoder->file != nullptr) {
        if (std::fclose(encoder->file) != 0 && status == ZLT_OK) status = ZLT_ERR_IO;
        encoder->file = nullptr;
    }
    return status;
}

int zlt_encoder_get_stats(zlt_encoder* encoder, zlt_encoder_stats* stats) {
    if (encoder == nullptr || stats == nullptr) return ZLT_ERR_ARGUMENT;
    const EncoderStream& s = encoder->stream;
    *stats = zlt_encoder_stats{};
    stats->frames_in = static_cast<int64_t>(s.read);
    stats->frames_coded = static_cast<int64_t>(s.frames_coded);
    stats->bytes_written = static_cast<int64_t>(s.writer.bytes_written);
    stats->profile = s.settings.profile;
    stats->profile_name = encoder_profile_name(s.settings.profile);
    stats->bandwidth_hz = s.rate_hz * (s.settings.maxBand + 1) / 64.0;
    return ZLT_OK;
}

void zlt_encoder_destroy(zlt_encoder* encoder) {
    if (encoder == nullptr) return;
    const EncoderStream::Phase p = encoder->stream.phase;
    if (p == EncoderStream::Phase::coding) analysis_stage_close(&encoder->stream.analysis);
    if (encoder->file != nullptr) std::fclose(encoder->file);
    delete encoder;
}

}  // extern "C"

// ---- the front end's hooks ----

void frontend_encoder_use_settings(zlt_encoder* encoder, const EncoderSettings& settings) {
    encoder->stream.settings = settings;
}

const EncoderSettings& frontend_encoder_settings(const zlt_encoder* encoder) {
    return encoder->stream.settings;
}

int frontend_encoder_wanted(const zlt_encoder* encoder) {
    return encoder_stream_wanted(encoder->stream);
}

int frontend_encoder_feed(zlt_encoder* encoder, const float* rows, int stride, int got,
                          bool silent) {
    return encoder_stream_feed(&encoder->stream, rows, stride, got, silent);
}

int frontend_encoder_flush(zlt_encoder* encoder) {
    return encoder_stream_flush(&encoder->stream);
}

void frontend_encoder_set_silence(zlt_encoder* encoder, bool current, bool previous) {
    encoder->stream.current_silent = current;
    encoder->stream.previous_silent = previous;
}

void frontend_encoder_silence(const zlt_encoder* encoder, bool* current, bool* previous) {
    *current = encoder->stream.current_silent;
    *previous = encoder->stream.previous_silent;
}

CodeUsage* frontend_encoder_usage(zlt_encoder* encoder) {
    return &encoder->stream.usage;
}

void frontend_encoder_measure_noise(zlt_encoder* encoder, bool on) {
    encoder->stream.measure_noise = on;
}

void frontend_encoder_noise_counts(const zlt_encoder* encoder, uint64_t* coded, uint64_t* noisy) {
    *coded = encoder->stream.coded_blocks;
    *noisy = encoder->stream.noisy_blocks;
}

uint64_t frontend_encoder_take_unknown_stereo(zlt_encoder* encoder) {
    const uint64_t n = encoder->stream.unknown_stereo_lines;
    encoder->stream.unknown_stereo_lines = 0;
    return n;
}

uint32_t frontend_encoder_tag_bytes(const zlt_encoder* encoder) {
    std::vector<uint8_t> bytes;
    return build_ape_tag_bytes(encoder->stream.tag,
                               static_cast<uint32_t>(encoder->stream.settings.apeVersion), &bytes);
}

uint64_t frontend_encoder_total(const zlt_encoder* encoder) {
    return encoder->stream.total;
}

bool frontend_encoder_coding(const zlt_encoder* encoder) {
    return encoder->stream.phase == EncoderStream::Phase::coding;
}

bool frontend_encoder_frames_left(const zlt_encoder* encoder) {
    const EncoderStream& s = encoder->stream;
    return s.phase == EncoderStream::Phase::coding && s.write_ok &&
           s.frame < stream_frames_for(s.total);
}

void frontend_encoder_set_frame_observer(zlt_encoder* encoder,
                                         void (*done)(void* user, uint64_t frames_coded,
                                                      uint64_t bytes_written),
                                         void* user) {
    encoder->stream.frame_done = done;
    encoder->stream.frame_done_user = user;
}
