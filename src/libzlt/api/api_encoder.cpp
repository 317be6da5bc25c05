// The encoding half of the C API: zlt_encoder is an EncoderStream with the
// file it may own and the block of PCM that becomes the loop's next read
// (api_internal.h).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/api_internal.h"
#include "api/file_io.h"
#include "encode/encoder_options.h"
#include "encode/encoder_stream.h"
#include "encode/profiles.h"
#include "format/tags.h"
#include "runtime/codec_init.h"
#include "zlt/zlt.h"

// The C API's functions stand outside the library's namespace and are
// written in terms of its parts.
using namespace zlt;

namespace {

// Gathers the caller's PCM, in blocks of whatever length, into reads of the size the encoder
// stream asks for, and feeds it those. The stream's phase decides which calls are valid: settings
// are taken only before the start, samples only between the start and the end of coding, tag items
// until the stream is finished. The usual order is create, settings, one start on a file or
// callbacks, writes, finish, destroy. The gathered frames and their all-zero flag live in the
// handle between writes, and finish feeds what is left of them.
bool started(const zlt_encoder* e) {
    return e->stream.phase == EncoderStream::Phase::skipping ||
           e->stream.phase == EncoderStream::Phase::coding;
}

bool created(const zlt_encoder* e) {
    return e->stream.phase == EncoderStream::Phase::created;
}

// ZLT_OK when e may take settings, else the error.
int settable(const zlt_encoder* e) {
    // Null is tested here, so the setters can use this as their only check of the handle.
    if (e == nullptr) return ZLT_ERR_ARGUMENT;
    return created(e) ? ZLT_OK : ZLT_ERR_STATE;
}

// Hands the gathered frames over as one read and empties the store, whether or not the feed
// succeeded. The flag restarts as true because write_pcm only ever clears it.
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
int64_t write_pcm(zlt_encoder* e, const Sample* pcm, int64_t frames) {
    // Returns the frames taken or an error. Frames that do not fill a read stay in the handle for
    // the next write or for zlt_encoder_finish.
    if (e == nullptr || frames < 0 || (pcm == nullptr && frames > 0)) return ZLT_ERR_ARGUMENT;
    if (!started(e)) return ZLT_ERR_STATE;
    if (!e->stream.write_ok) return ZLT_ERR_IO;
    const int channels = e->stream.channels;
    const float* scale = e->stream.settings.scale;
    int64_t k = 0;
    while (k < frames) {
        // Asked again in each round, as a feed may change the answer; 0 means the stream takes no
        // more.
        const int want = encoder_stream_wanted(e->stream);
        if (want == 0) {
            // Beyond the length: what the caller set is a promise about the
            // input, so the rest is refused (a short count, or the state
            // error when nothing was taken); what the "dur" option cuts off is
            // taken and dropped.
            if (e->length_bounds) return k > 0 ? k : ZLT_ERR_STATE;
            // Leaves for the return of the full count, so the dropped frames are reported as
            // taken.
            break;
        }
        // With 1000 wanted and 900 staged, a write of 250 frames takes 100, feeds the full read
        // and comes round again with 150 left.
        const int64_t room = want - e->staged;
        const int take = static_cast<int>(frames - k < room ? frames - k : room);
        for (int c = 0; c < channels; ++c) {
            // Splits the interleaved input into one row per channel, behind the frames already
            // staged. In stereo, channel 1 from frame 3 on starts at pcm[3 * 2 + 1], which is
            // pcm[7], and moves on by 2.
            float* row = e->rows + c * ENCODER_ROW_STRIDE + e->staged;
            const Sample* in = pcm + static_cast<size_t>(k) * static_cast<size_t>(channels) +
                               static_cast<size_t>(c);
            const float gain = scale[c];
            for (int i = 0; i < take; ++i, in += channels) {
                float v;
                // The size tells 16-bit input from float at compile time; another two-byte sample
                // type would be taken for integers.
                if constexpr (sizeof(Sample) == 2) {
                    v = static_cast<float>(*in);
                    e->staged_zero &= *in == 0;
                } else {
                    // Brings float input to the scale of 16-bit samples: 0.5 becomes 16384.
                    v = *in * 32768.0f;
                    uint32_t bits;
                    // Compares bits, not values: -0.0 equals 0 but has its sign bit set, so it
                    // does not count as zero here. Copying the bytes avoids reading a float
                    // through an integer pointer.
                    std::memcpy(&bits, in, sizeof bits);
                    e->staged_zero &= bits == 0;
                }
                row[i] = v * gain;
            }
        }
        // A mono input is coded as both channels, with the same values.
        if (channels == 1) {
            // Copied after scaling, so the second row carries the first channel's gain as well.
            std::memcpy(e->rows + ENCODER_ROW_STRIDE + e->staged, e->rows + e->staged,
                        static_cast<size_t>(take) * sizeof(float));
        }
        e->staged += take;
        k += take;
        // A read is fed only when it is complete. Whatever status a failed feed gives, the caller
        // sees ZLT_ERR_IO.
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
    // Kept for comparison with the total the start settles on. With a set length of 1000 and
    // options that allow 600, the total is 600 and later samples are dropped; without such options
    // it is 1000 and they are refused.
    const uint64_t length = e->stream.length;
    const int status = encoder_stream_start(&e->stream, io, user);
    // The start holds the stream to the shorter of the set length and the
    // options' skip and duration.
    e->length_bounds = length != ENCODER_UNKNOWN_LENGTH && e->stream.total == length;
    return status;
}

// The stream's hook after every frame: the caller's progress callback.
void on_frame_done(void* user, uint64_t /*frames_coded*/, uint64_t /*bytes_written*/) {
    // The user pointer here is the encoder, as zlt_encoder_set_progress registers it; the caller's
    // own pointer is progress_user.
    const auto* e = static_cast<const zlt_encoder*>(user);
    zlt_encoder_stats stats;
    encoder_fill_stats(*e, &stats);
    // Needs no null check, since the hook is installed only together with a callback. The stats
    // live on this stack frame, so the callback must copy what it wants to keep.
    e->progress(e->progress_user, &stats);
}

// An item added to the tag from an option's text.
void add_tag_text(zlt_encoder* e, std::string key, std::string value) {
    ape_item_set(&e->stream.tag, std::move(key), std::move(value), APE_ITEM_KIND_TEXT);
}

}  // namespace

void zlt::encoder_fill_stats(const zlt_encoder& e, zlt_encoder_stats* stats) {
    const EncoderStream& s = e.stream;
    // Before the start there is no count of frames read to give, and the length is the one the
    // caller set; afterwards it is the total the stream is held to.
    const bool before_start = s.phase == EncoderStream::Phase::created;
    *stats = zlt_encoder_stats{};
    stats->frames_in = before_start ? 0 : static_cast<int64_t>(s.read);
    stats->frames_coded = static_cast<int64_t>(s.frames_coded);
    stats->bytes_written = static_cast<int64_t>(s.writer.bytes_written);
    stats->length = static_cast<int64_t>(before_start ? s.length : s.total);
    stats->profile = s.settings.profile;
    stats->profile_name = encoder_profile_name(s.settings.profile);
    // A band is 1/64 of the sample rate wide and maxBand counts from 0: at 44100 Hz with maxBand
    // 26 this gives 44100 * 27 / 64 = 18604.6875 Hz.
    stats->bandwidth_hz = s.rate_hz * (s.settings.maxBand + 1) / 64.0;
    // As the tag's header carries it.
    stats->tag_bytes = static_cast<uint32_t>(ape_tag_items_bytes(s.tag));
    stats->coded_blocks = static_cast<int64_t>(s.coded_blocks);
    stats->noisy_blocks = static_cast<int64_t>(s.noisy_blocks);
}

extern "C" {

zlt_encoder* zlt_encoder_create(int32_t sample_rate, int channels, int* error) {
    if (sample_rate < 16000 || sample_rate > 64000 || channels < 1 || channels > MAX_CHANNELS) {
        set_error(error, ZLT_ERR_ARGUMENT);
        return nullptr;
    }
    // Runs before codec_kernels() is asked for the signal kernels below.
    codec_init();
    zlt_encoder* e = new (std::nothrow) zlt_encoder;
    if (e == nullptr) {
        set_error(error, ZLT_ERR_MEMORY);
        return nullptr;
    }
    // The plain new leaves simple members without a value; a stray file pointer would be closed by
    // zlt_encoder_destroy. The rows can stay unset, because with staged at 0 they are written
    // before they are fed.
    e->file = nullptr;
    e->staged = 0;
    e->staged_zero = true;
    e->progress = nullptr;
    e->progress_user = nullptr;
    e->length_bounds = false;
    encoder_stream_init(&e->stream, static_cast<double>(sample_rate), channels,
                        codec_kernels().signal_kernels);
    set_error(error, ZLT_OK);
    return e;
}

int zlt_encoder_set_option(zlt_encoder* encoder, const char* name, const char* value) {
    if (name == nullptr) return ZLT_ERR_ARGUMENT;
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    const EncoderOptionMatch m = encoder_option_match(name);
    if (!m.found) return ZLT_ERR_ARGUMENT;
    const bool takes = encoder_option_takes_value(m.id);
    // Refuses both mismatches: a switch given a value and an option left without one. The tag
    // branch below reads value unchecked, so an option of tag scope has to be one that takes a
    // value.
    if (takes != (value != nullptr)) return ZLT_ERR_ARGUMENT;
    if (encoder_option_scope(m.id) == OptionScope::tag) {
        // A shortcut brings its key with the match; the other tag options carry the key in their
        // text.
        if (m.id == EncoderOption::shortcut) {
            std::string v = value;
            // A list's entries are separated by zero bytes in the tag.
            if (m.tag_list)
                for (char& ch : v)
                    if (ch == ';') ch = '\0';
            // Moved as a string with its length: the zero bytes put in for ";" would end a C
            // string after the first entry.
            add_tag_text(encoder, m.tag_key, std::move(v));
            return ZLT_OK;
        }
        // "Key=Value"; without "=", an empty value.
        const char* eq = std::strchr(value, '=');
        if (eq == nullptr) {
            add_tag_text(encoder, value, std::string());
        } else {
            // Splits at the first "=", so "A=B=C" gives the key "A" and the value "B=C".
            add_tag_text(encoder, std::string(value, static_cast<size_t>(eq - value)), eq + 1);
        }
        return ZLT_OK;
    }
    return encoder_apply_option(&encoder->stream.settings, m, name, value) ? ZLT_OK
                                                                           : ZLT_ERR_ARGUMENT;
}

int zlt_encoder_option_info(const char* name, zlt_option_info* info) {
    // Needs no encoder: a caller can learn whether an option takes a value before passing it to
    // zlt_encoder_set_option.
    if (name == nullptr || info == nullptr) return ZLT_ERR_ARGUMENT;
    const EncoderOptionMatch m = encoder_option_match(name);
    if (!m.found) return ZLT_ERR_ARGUMENT;
    info->takes_value = encoder_option_takes_value(m.id) ? 1 : 0;
    info->tag_key = m.tag_key;
    info->tag_list = m.tag_list ? 1 : 0;
    return ZLT_OK;
}

int zlt_encoder_set_profile(zlt_encoder* encoder, int profile) {
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    if (profile < ZLT_PROFILE_TELEPHONE || profile > ZLT_PROFILE_BRAINDEAD) return ZLT_ERR_ARGUMENT;
    // Profiles are whole steps on the quality scale, with PROFILE_INDEX_MIN at quality 0.
    apply_quality(&encoder->stream.settings, static_cast<float>(profile - PROFILE_INDEX_MIN));
    return ZLT_OK;
}

int zlt_encoder_set_quality(zlt_encoder* encoder, double quality) {
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // Out of the float range the quality is 0 or 10 all the same.
    const double q = quality > 10.0 ? 10.0 : quality;
    // Held to -1 to 10 before the conversion, so 1e300 arrives as 10 and -1e300 as -1.
    apply_quality(&encoder->stream.settings, static_cast<float>(q < -1.0 ? -1.0 : q));
    return ZLT_OK;
}

int zlt_encoder_set_params(zlt_encoder* encoder, int param, const double* values, int count) {
    if (values == nullptr) return ZLT_ERR_ARGUMENT;
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // This switch lives in the stream, not in the settings, so it is handled before
    // encoder_set_param, here and in the getter.
    if (param == ZLT_PARAM_NOISE_STATS) {
        if (count != 1) return ZLT_ERR_ARGUMENT;
        // Nonzero once truncated toward zero (a NaN is 0).
        encoder->stream.measure_noise = values[0] >= 1.0 || values[0] <= -1.0;
        return ZLT_OK;
    }
    return encoder_set_param(&encoder->stream.settings, param, values, count) ? ZLT_OK
                                                                              : ZLT_ERR_ARGUMENT;
}

int zlt_encoder_set_param(zlt_encoder* encoder, int param, double value) {
    return zlt_encoder_set_params(encoder, param, &value, 1);
}

int zlt_encoder_get_param(const zlt_encoder* encoder, int param, double* values, int capacity) {
    if (encoder == nullptr || (values == nullptr && capacity > 0)) return ZLT_ERR_ARGUMENT;
    // A count of 0 marks a parameter that does not exist. The check stands before the noise
    // switch, so encoder_param_count has to know that one too.
    if (encoder_param_count(param) == 0) return ZLT_ERR_ARGUMENT;
    if (param == ZLT_PARAM_NOISE_STATS) {
        // The count is returned even with capacity 0, so a caller may ask for it with a null
        // array.
        if (capacity > 0) values[0] = encoder->stream.measure_noise ? 1.0 : 0.0;
        return 1;
    }
    return encoder_get_param(encoder->stream.settings, param, values, capacity);
}

int zlt_encoder_copy_settings(zlt_encoder* encoder, const zlt_encoder* from) {
    if (from == nullptr) return ZLT_ERR_ARGUMENT;
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // Only the settings and the noise switch are copied; tag items, length, threads and the
    // progress callback stay the target's own. The source may be in any phase, the target must not
    // have started.
    encoder->stream.settings = from->stream.settings;
    encoder->stream.measure_noise = from->stream.measure_noise;
    return ZLT_OK;
}

int zlt_encoder_set_length(zlt_encoder* encoder, int64_t frames) {
    if (frames < -1) return ZLT_ERR_ARGUMENT;
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // -1 withdraws a length set before; 0 is a real length of no frames.
    encoder->stream.length = frames < 0 ? ENCODER_UNKNOWN_LENGTH : static_cast<uint64_t>(frames);
    return ZLT_OK;
}

int zlt_encoder_set_threads(zlt_encoder* encoder, int threads) {
    if (threads < 1) return ZLT_ERR_ARGUMENT;
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // More than 3 is lowered without an error: 8 gives 3 and ZLT_OK.
    encoder->stream.threads = threads > 3 ? 3 : threads;
    return ZLT_OK;
}

int zlt_encoder_add_tag(zlt_encoder* encoder, const char* key, const char* value) {
    if (value == nullptr) return ZLT_ERR_ARGUMENT;
    // Flags of 0 make it a plain text item, stored without the terminating zero. The handle and
    // the key are checked by the function called.
    return zlt_encoder_add_tag_item(encoder, key, value, std::strlen(value), 0);
}

int zlt_encoder_add_tag_item(zlt_encoder* encoder, const char* key, const void* value,
                             size_t value_size, unsigned flags) {
    if (encoder == nullptr || key == nullptr || (value == nullptr && value_size != 0) ||
        (flags & ~(ZLT_TAG_READ_ONLY | ZLT_TAG_BINARY)) != 0) {
        return ZLT_ERR_ARGUMENT;
    }
    // Unlike settings, tag items are still taken while samples are being coded.
    if (encoder->stream.phase == EncoderStream::Phase::finished) return ZLT_ERR_STATE;
    // The caller's flags go to the tag code untranslated, which holds only while both sets of
    // constants agree.
    static_assert(ZLT_TAG_READ_ONLY == APE_ITEM_READ_ONLY &&
                  ZLT_TAG_BINARY == APE_ITEM_KIND_BINARY);
    ape_item_set(&encoder->stream.tag, key,
                 std::string(static_cast<const char*>(value), value_size), flags);
    return ZLT_OK;
}

int zlt_encoder_start_file(zlt_encoder* encoder, const char* path) {
    if (path == nullptr) return ZLT_ERR_ARGUMENT;
    // Checked before the file is opened, so a call in the wrong phase does not touch the path.
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // Stored in the handle at once, so that zlt_encoder_destroy closes the file even when the
    // start fails.
    encoder->file = file_open(path, true);
    if (encoder->file == nullptr) return ZLT_ERR_IO;
    return start(encoder, file_io(), encoder->file);
}

int zlt_encoder_start_callbacks(zlt_encoder* encoder, const zlt_io* io, void* user) {
    if (io == nullptr || io->write == nullptr) return ZLT_ERR_ARGUMENT;
    if (const int status = settable(encoder); status != ZLT_OK) return status;
    // The handle's file stays null: what lies behind the callbacks remains the caller's to close.
    return start(encoder, *io, user);
}

int64_t zlt_encoder_write_s16(zlt_encoder* encoder, const int16_t* pcm, int64_t frames) {
    return write_pcm(encoder, pcm, frames);
}

int64_t zlt_encoder_write_float(zlt_encoder* encoder, const float* pcm, int64_t frames) {
    return write_pcm(encoder, pcm, frames);
}

int zlt_encoder_finish(zlt_encoder* encoder) {
    if (encoder == nullptr) return ZLT_ERR_ARGUMENT;
    // A stream that is already flushed may still be finished; one never started or already
    // finished may not.
    if (!started(encoder) && encoder->stream.phase != EncoderStream::Phase::flushed) {
        return ZLT_ERR_STATE;
    }
    int status = ZLT_OK;
    // What was gathered is the last read, a short one.
    if (encoder->staged > 0) status = feed_staged(encoder);
    // Each step runs even after an earlier one failed, so that the stream and the file are closed
    // in any case; the first error is the one returned.
    const int flushed = encoder_stream_flush(&encoder->stream);
    if (status == ZLT_OK) status = flushed;
    const int closed = encoder_stream_close(&encoder->stream);
    if (status == ZLT_OK) status = closed;
    if (encoder->file != nullptr) {
        // Closing writes out what the C library still buffers, so a failure here is a failed
        // write.
        if (std::fclose(encoder->file) != 0 && status == ZLT_OK) status = ZLT_ERR_IO;
        // Keeps zlt_encoder_destroy, which is still needed to free the handle, from closing the
        // file twice.
        encoder->file = nullptr;
    }
    return status;
}

int zlt_encoder_get_stats(const zlt_encoder* encoder, zlt_encoder_stats* stats) {
    if (encoder == nullptr || stats == nullptr) return ZLT_ERR_ARGUMENT;
    encoder_fill_stats(*encoder, stats);
    return ZLT_OK;
}

int zlt_encoder_set_progress(zlt_encoder* encoder, zlt_progress_fn progress, void* user) {
    if (encoder == nullptr) return ZLT_ERR_ARGUMENT;
    encoder->progress = progress;
    encoder->progress_user = user;
    // Passing null removes the hook as well, so the stream no longer calls back after a frame. The
    // call is valid in any phase.
    encoder->stream.frame_done = progress != nullptr ? on_frame_done : nullptr;
    encoder->stream.frame_done_user = encoder;
    return ZLT_OK;
}

void zlt_encoder_destroy(zlt_encoder* encoder) {
    if (encoder == nullptr) return;
    const EncoderStream::Phase p = encoder->stream.phase;
    // Destroying an encoder in mid-coding closes the analysis stage before the handle that
    // contains it goes. Nothing is flushed: staged frames are lost, and only zlt_encoder_finish
    // completes the stream.
    if (p == EncoderStream::Phase::coding) analysis_stage_close(&encoder->stream.analysis);
    if (encoder->file != nullptr) std::fclose(encoder->file);
    delete encoder;
}

}  // extern "C"
