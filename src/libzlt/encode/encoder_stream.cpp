#include "encode/encoder_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encode/frame_coding.h"
#include "encode/profiles.h"
#include "encode/quantizer_tables.h"
#include "encode/threshold_quiet.h"
#include "encode/transient_detect.h"
#include "format/stream_header.h"
#include "format/tags.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

constexpr int HISTORY_SAMPLES = ANALYSIS_BUFFER_SAMPLES - FRAME_SAMPLES;  // 640

float* channel_row(EncoderStream* s, int c) {
    return s->time + c * ANALYSIS_BUFFER_SAMPLES;
}

uint64_t saturating_sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// ---- output ------------------------------------------------------------------

bool write_bytes(EncoderStream* s, const uint8_t* data, size_t size) {
    while (size > 0 && s->write_ok) {
        const int64_t put = s->io.write(s->user, data, size);
        if (put <= 0) {
            s->write_ok = false;
            break;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return s->write_ok;
}

// Completes the block in the writer, stores its length field (n -
// length_pos - 2, big-endian at length_pos) and writes it.
bool flush_block(EncoderStream* s, uint32_t length_pos) {
    BitWriter* w = &s->writer;
    const uint32_t n = bitwriter_complete(w);
    ZLT_ASSERT(n >= length_pos + 2);
    const uint32_t field = n - length_pos - 2;
    w->buffer[length_pos] = static_cast<uint8_t>(field >> 8);
    w->buffer[length_pos + 1] = static_cast<uint8_t>(field);
    const bool ok = write_bytes(s, w->buffer, n);
    w->bytes_written += n;
    w->accumulator = 0;
    w->free_bits = 32;
    w->words = 0;
    return ok;
}

// ---- the analysis and the coding --------------------------------------------

// Per-file set-up of the analysis: threshold in quiet, model constants and
// spreading for this rate (giving maxBand), transient detector rates, then
// the model's reset from this file's threshold in quiet, the window shapes
// the options chose for this file, and silent filterbank memories.
void setup_analysis(EncoderStream* s) {
    EncoderSettings* st = &s->settings;
    s->signal = encoder_signal_params(*st);
    st->maxBand = setup_thresholds(&s->psy, &s->psy.ltq, s->signal);
    s->signal.maxBand = st->maxBand;
    transient_setup(&s->psy.transient, s->signal);
    psy_reset(&s->psy);  // Hann windows
    const float* shapes = st->window_shapes;
    if (shapes[0] != DEFAULT_WINDOW_SHAPE || shapes[1] != DEFAULT_WINDOW_SHAPE ||
        shapes[2] != DEFAULT_WINDOW_SHAPE || shapes[3] != DEFAULT_WINDOW_SHAPE) {
        psy_set_windows(&s->psy, shapes[0], shapes[1], shapes[2], shapes[3]);
    }
    for (FilterbankState& f : s->filterbank) filterbank_reset(&f);
    optimizer_reset(&s->optimizer, *st);
}

// Counts the coded subband blocks whose noise-to-signal ratio after
// quantization exceeds scfCost / SMR, the ratio the allocation aimed below.
void measure_coding_noise(EncoderStream* s, const float smr[PSY_SIGNALS][PSY_SUBBANDS],
                          int max_band) {
    const CodingFrame& f = s->coding;
    const QuantizerTables& q = quantizer_tables();
    for (int c = 0; c < MAX_CHANNELS; ++c)
        for (int b = 0; b <= max_band; ++b) {
            const int r = f.frame.Res[c][b];
            if (r < QUANT_RES_MIN) continue;
            double noise = 0.0;
            double signal = 0.0;
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
                const double x = static_cast<double>(f.samples[c][b * SUBBAND_SAMPLES + i]) *
                                 correction_table(f)[r];
                const double y = static_cast<double>(f.frame.Q[c][b][i] + q.min[r]) * q.step[r];
                noise += (y - x) * (y - x);
                signal += x * x;
            }
            ++s->coded_blocks;
            if (noise * smr[PSY_L + c][b] > signal * f.scfCost[c][b]) ++s->noisy_blocks;
        }
}

// The frame of an analysed slot through the coding stages (or, with
// --optimize, through the search), with what zltcoder reports besides: the
// coding noise (when measured) and the lines of the unknown stereo mode.
// Returns the frame's max band.
int code_slot(EncoderStream* s, AnalysisSlot* slot) {
    static_assert(sizeof slot->samples == sizeof s->coding.samples);
    std::memcpy(s->coding.samples, slot->samples, sizeof s->coding.samples);
    if (s->settings.optimize) {
        optimize_frame(&s->optimizer, &s->coding, &slot->psy, s->settings, s->frame_writer);
    } else {
        rate_control_scale_smr(s->optimizer, &slot->psy, s->signal.maxBand);
        code_frame(&s->coding, s->signal, &slot->psy);
    }
    if (s->measure_noise) measure_coding_noise(s, slot->psy.smr[0], s->signal.maxBand);
    s->unknown_stereo_lines += static_cast<uint64_t>(slot->psy.unknown_stereo_mode);
    return s->signal.maxBand;
}

// Writes the coded frame as one block: its length field, then the frame body
// (max band -1: the MAXSUB code alone).
void write_coded_frame(EncoderStream* s, int max_band) {
    BitWriter* w = &s->writer;
    put_bits(w, 0, 16);  // frame length, filled in by flush_block
    (void)write_frame(w, &s->frame_writer, &s->usage, max_band, s->signal.ms != 0, s->coding.frame);
    const uint64_t before = w->bytes_written;
    (void)flush_block(s, 0);
    rate_control_frame_done(&s->optimizer, static_cast<uint32_t>(8 * (w->bytes_written - before)));
}

// Codes the oldest analysed frame and writes it: the frame's flow. A slot
// whose analyse is false (this block and the one before were digital
// silence) was not analysed and is written empty.
void code_next_frame(EncoderStream* s) {
    AnalysisSlot* slot = analysis_stage_take(&s->analysis);
    const int max_band = slot->analyse ? code_slot(s, slot) : -1;
    write_coded_frame(s, max_band);
    ++s->frames_coded;
    if (s->frame_done != nullptr)
        s->frame_done(s->frame_done_user, s->frames_coded, s->writer.bytes_written);
}

// Multiplies the new block (positions 640..1791) of both channels by the fade
// gain at n(j) = n0 + step * j samples into a fade of length_samples.
void apply_fade(EncoderStream* s, double n0, double step, double length_samples, float floor,
                float shape) {
    float* left = channel_row(s, 0) + HISTORY_SAMPLES;
    float* right = channel_row(s, 1) + HISTORY_SAMPLES;
    for (int j = 0; j < FRAME_SAMPLES; ++j) {
        const float g = fade_gain_at(n0 + step * j, length_samples, floor, shape);
        left[j] *= g;
        right[j] *= g;
    }
}

// After the skip: the writer, the header and the analysis of the frames.
void begin_coding(EncoderStream* s) {
    s->phase = EncoderStream::Phase::coding;
    bitwriter_reset(&s->writer);
    frame_writer_reset(&s->frame_writer);
    s->coding.resolution_correction_off = s->settings.resolution_correction_off;
    s->header_position = s->io.tell != nullptr ? s->io.tell(s->user) : -1;
    EncoderHeaderFields fields{};
    fields.max_band = s->settings.maxBand;
    fields.mid_side = s->settings.ms != 0;
    fields.total_samples = s->total;
    fields.sample_rate_hz = static_cast<uint32_t>(s->rate_hz);
    write_stream_header(&s->writer, fields);
    (void)flush_block(s, 4);
    // The model analyses up to ANALYSIS_SLOTS - 1 frames ahead of the coding
    // when it runs on threads of its own; either way every frame goes
    // through it and then through the coding in order.
    analysis_stage_open(&s->analysis, &s->psy, s->filterbank, &s->kernels, &s->signal, &s->settings,
                        s->threads);
    s->lead = s->analysis.threads > 1 ? ANALYSIS_SLOTS - 1 : 0;
}

// The sample as the loop takes it: within ENCODER_INPUT_LIMIT, NaN as 0.
// WATCHOUT: the comparisons are arranged so that NaN fails both.
inline float clip_input(float v) {
    constexpr float L = ENCODER_INPUT_LIMIT;
    return v >= -L ? (v <= L ? v : L) : (v < -L ? -L : 0.0f);
}

// Copies a read of `got` frames (of `want` asked) into both rows at `dst`,
// clipped, zeroing the rest of the read as the readers do.
// OPT: the clip rides on the copy every sample takes anyway; both are one
// pass of compares and selects the compiler vectorizes.
void place(EncoderStream* s, const float* rows, int stride, int got, int want, int dst) {
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        float* ZLT_RESTRICT row = channel_row(s, c) + dst;
        const float* ZLT_RESTRICT in = rows + c * stride;
        for (int k = 0; k < got; ++k) row[k] = clip_input(in[k]);
        for (int k = got; k < want; ++k) row[k] = 0.0f;
    }
}

// One turn of the frame loop with the read it made (got frames of the
// wanted; 0 when it made none).
void loop_frame(EncoderStream* s, const float* rows, int stride, int got, bool silent) {
    const EncoderSettings& st = s->settings;
    const double rate = s->rate_hz;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        float* row = channel_row(s, c);
        std::memmove(row, row + FRAME_SAMPLES, HISTORY_SAMPLES * sizeof(float));
    }
    if (s->read < s->total) {
        const uint64_t left = s->total - s->read;
        const int want = static_cast<int>(left < FRAME_SAMPLES ? left : FRAME_SAMPLES);
        place(s, rows, stride, got, want, HISTORY_SAMPLES);
        if (got > 0) s->current_silent = silent;
        s->read += static_cast<uint64_t>(got);
    } else {
        got = 0;
    }
    if (got < FRAME_SAMPLES) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            float* row = channel_row(s, c) + HISTORY_SAMPLES;
            std::memset(row + got, 0, static_cast<size_t>(FRAME_SAMPLES - got) * sizeof(float));
        }
        s->total = s->read;
    }
    // An input that ended before its first sample holds no frame: the
    // header then says 0 frames, and the stream must not carry one.
    if (s->frame >= stream_frames_for(s->total)) return;

    const double block_start = static_cast<double>(s->frame) * FRAME_SAMPLES;
    if (st.fadein > 0.0f && (block_start + FRAME_SAMPLES) / rate < st.fadein) {
        apply_fade(s, block_start, 1.0, rate * st.fadein, st.fadeFloor, st.fadeshape);
    }
    if (st.fadeout > 0.0f && (static_cast<double>(s->total) - block_start) / rate < st.fadeout) {
        apply_fade(s, static_cast<double>(s->total) - block_start, -1.0, rate * st.fadeout,
                   st.fadeFloor, st.fadeshape);
    }

    AnalysisSlot* slot = analysis_stage_fill_slot(&s->analysis);
    static_assert(sizeof slot->time == sizeof s->time);
    std::memcpy(slot->time, s->time, sizeof slot->time);
    slot->analyse = !(s->current_silent && s->previous_silent);
    s->previous_silent = s->current_silent;
    analysis_stage_submit(&s->analysis);
    while (s->write_ok && analysis_stage_pending(&s->analysis) > s->lead) code_next_frame(s);
    ++s->frame;
}

bool loop_done(const EncoderStream& s) {
    return !s.write_ok || s.frame >= stream_frames_for(s.total);
}

}  // namespace

void encoder_stream_init(EncoderStream* s, double rate_hz, int channels,
                         const SignalKernels& kernels) {
    encoder_settings_init(&s->settings);
    s->rate_hz = rate_hz;
    s->channels = channels;
    s->length = ENCODER_UNKNOWN_LENGTH;
    s->threads = 1;
    s->io = zlt_io{};
    s->user = nullptr;
    s->header_position = -1;
    s->write_ok = true;
    s->tag.clear();
    s->phase = EncoderStream::Phase::created;
    s->current_silent = false;
    s->previous_silent = false;
    s->frames_coded = 0;
    s->measure_noise = false;
    s->coded_blocks = 0;
    s->noisy_blocks = 0;
    s->unknown_stereo_lines = 0;
    s->frame_done = nullptr;
    s->frame_done_user = nullptr;
    s->usage = CodeUsage{};
    s->coding = CodingFrame{};
    s->writer.bytes_written = 0;
    s->kernels = kernels;
    psy_init(&s->psy, kernels);
}

int encoder_stream_start(EncoderStream* s, const zlt_io& io, void* user) {
    s->io = io;
    s->user = user;
    EncoderSettings* st = &s->settings;
    const double rate = s->rate_hz;
    st->sampleRate = static_cast<float>(rate);
    uint64_t total = s->length;
    const double limit = (static_cast<double>(st->skip) + st->dur) * rate;
    if (static_cast<double>(total) >= limit) total = limit > 0.0 ? static_cast<uint64_t>(limit) : 0;
    if (static_cast<double>(total) / rate <
        static_cast<double>(st->fadein) + static_cast<double>(st->fadeout)) {
        st->fadein = st->fadeout = static_cast<float>(static_cast<double>(total) / (2.0 * rate));
    }
    s->total = total;
    recompute_profile(st);
    setup_analysis(s);

    // A new stream: no history.
    std::memset(s->time, 0, sizeof s->time);
    s->read = 0;
    s->frame = 0;
    s->skip_left = 0;
    if (st->skip > 0.0f) {
        // Far beyond any input for a skip too large to count in 64 bits.
        const double want_skip = static_cast<double>(st->skip) * rate + 0.5;
        s->skip_left = want_skip < 0x1p62 ? static_cast<uint64_t>(want_skip) : uint64_t{1} << 62;
    }
    if (s->skip_left > 0) {
        s->phase = EncoderStream::Phase::skipping;
    } else {
        begin_coding(s);
    }
    return s->write_ok ? ZLT_OK : ZLT_ERR_IO;
}

int encoder_stream_wanted(const EncoderStream& s) {
    using Phase = EncoderStream::Phase;
    if (s.phase == Phase::skipping) {
        return static_cast<int>(s.skip_left < FRAME_SAMPLES ? s.skip_left : FRAME_SAMPLES);
    }
    if (s.phase != Phase::coding || loop_done(s) || s.read >= s.total) return 0;
    const uint64_t left = s.total - s.read;
    return static_cast<int>(left < FRAME_SAMPLES ? left : FRAME_SAMPLES);
}

int encoder_stream_feed(EncoderStream* s, const float* rows, int stride, int got, bool silent) {
    using Phase = EncoderStream::Phase;
    if (s->phase == Phase::skipping) {
        const uint64_t n = s->skip_left;
        const int want = static_cast<int>(n < FRAME_SAMPLES ? n : FRAME_SAMPLES);
        if (got > want) got = want;
        // The last skipped samples end at position 1791, so the last 640
        // of them become the history of the first frame.
        const int dst =
            n > ANALYSIS_BUFFER_SAMPLES ? 0 : ANALYSIS_BUFFER_SAMPLES - static_cast<int>(n);
        place(s, rows, stride, got > 0 ? got : 0, want, dst);
        if (got <= 0) {
            begin_coding(s);
        } else {
            s->current_silent = silent;
            s->skip_left -= static_cast<uint64_t>(got);
            s->total = saturating_sub(s->total, static_cast<uint64_t>(got));
            if (s->skip_left == 0) begin_coding(s);
        }
        return s->write_ok ? ZLT_OK : ZLT_ERR_IO;
    }
    if (s->phase != Phase::coding) return ZLT_ERR_STATE;
    if (!loop_done(*s)) loop_frame(s, rows, stride, got < 0 ? 0 : got, silent);
    return s->write_ok ? ZLT_OK : ZLT_ERR_IO;
}

int encoder_stream_flush(EncoderStream* s) {
    using Phase = EncoderStream::Phase;
    if (s->phase == Phase::skipping) {
        // The input ended inside the skip.
        (void)encoder_stream_feed(s, nullptr, 0, 0, false);
    }
    if (s->phase != Phase::coding) return s->phase == Phase::flushed ? ZLT_OK : ZLT_ERR_STATE;
    // The frames after the input: a read that got nothing ends the input
    // where it stands, then the codec delay's frames.
    while (!loop_done(*s)) loop_frame(s, nullptr, 0, 0, false);
    while (s->write_ok && analysis_stage_pending(&s->analysis) > 0) code_next_frame(s);
    analysis_stage_close(&s->analysis);
    s->phase = Phase::flushed;
    return s->write_ok ? ZLT_OK : ZLT_ERR_IO;
}

int encoder_stream_close(EncoderStream* s) {
    if (s->phase != EncoderStream::Phase::flushed) return ZLT_ERR_STATE;
    s->phase = EncoderStream::Phase::finished;
    if (!s->write_ok) return ZLT_ERR_IO;
    // An output that went to the header has promised the rewrite: a failure
    // after that is an error, and without the way back to the stream's end
    // the tag is not written (it would land inside the stream).
    bool moved = false;
    if (!patch_header(s->io, s->user, s->header_position, frame_lengths(s->total), &moved) &&
        moved) {
        return ZLT_ERR_IO;
    }
    if (s->tag.empty()) return ZLT_OK;
    std::vector<uint8_t> bytes;
    (void)build_ape_tag_bytes(s->tag, static_cast<uint32_t>(s->settings.apeVersion), &bytes);
    const bool ok = write_bytes(s, bytes.data(), bytes.size());
    if (ok) s->writer.bytes_written += bytes.size();
    return ok ? ZLT_OK : ZLT_ERR_IO;
}

uint64_t ape_tag_items_bytes(const std::vector<ApeItem>& items) {
    if (items.empty()) return 0;
    uint64_t tag_bytes = APE_TAG_FOOTER_BYTES;
    for (const ApeItem& item : items) {
        tag_bytes += APE_ITEM_FIXED_BYTES + item.key.size() + 1 + item.value.size();
    }
    return tag_bytes;
}

uint32_t build_ape_tag_bytes(const std::vector<ApeItem>& list, uint32_t version,
                             std::vector<uint8_t>* out) {
    out->clear();
    if (list.empty()) return 0;
    std::vector<ApeItem> items = list;
    std::stable_sort(items.begin(), items.end(), [](const ApeItem& a, const ApeItem& b) {
        return a.value.size() < b.value.size();
    });
    const uint64_t tag_bytes = ape_tag_items_bytes(items);
    const ApeTagFooter header{version, static_cast<uint32_t>(tag_bytes),
                              static_cast<uint32_t>(items.size()), APE_TAG_HEADER_FLAGS};
    out->resize(static_cast<size_t>(tag_bytes) + APE_TAG_FOOTER_BYTES);
    uint8_t* p = out->data();
    ape_write_footer(p, header);
    p += APE_TAG_FOOTER_BYTES;
    for (const ApeItem& item : items) {
        write_le32(p, static_cast<uint32_t>(item.value.size()));
        write_le32(p + 4, item.flags);
        p += APE_ITEM_FIXED_BYTES;
        std::memcpy(p, item.key.data(), item.key.size());
        p += item.key.size();
        *p++ = 0;
        if (!item.value.empty()) std::memcpy(p, item.value.data(), item.value.size());
        p += item.value.size();
    }
    ApeTagFooter footer = header;
    footer.flags = APE_TAG_FOOTER_FLAGS;
    ape_write_footer(p, footer);
    return header.tag_bytes;
}

void ape_item_set(std::vector<ApeItem>* items, std::string key, std::string value, uint32_t flags) {
    for (ApeItem& item : *items) {
        if (item.key == key) {
            item.value = std::move(value);
            item.flags = flags;
            return;
        }
    }
    items->push_back(ApeItem{std::move(key), std::move(value), flags});
}

}  // namespace zlt
