// The per-file walk of zltcoder. For each group of options and the file that
// follows it: names, input, format checks, profile and bandwidth, output
// under the overwrite policy, settings report, skip, stream header, frame
// loop, header rewrite, tag, deletion of the input.
//
// Time buffers: per channel 1792 floats, positions 0..639 the last 640
// samples of the previous block, 640..1791 the current block; channel 1
// follows channel 0 at exactly 1792 floats, the stride the input reader
// writes with. They are cleared at the start of every file, so that no audio
// of one file leaks into the first frame of the next.
#include "encoder/encode_driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bit_writer.h"
#include "common/console_writer.h"
#include "common/frame_format.h"
#include "common/huffman_tables.h"
#include "common/table_report.h"
#include "encoder/analysis_stage.h"
#include "encoder/ape_tag.h"
#include "encoder/audio_source.h"
#include "encoder/options.h"
#include "encoder/profiles.h"
#include "encoder/progress.h"
#include "encoder/stream_writer.h"
#include "lib/codec_init.h"
#include "encoder/signal/allocation.h"
#include "encoder/signal/analysis_filterbank.h"
#include "encoder/signal/coding_frame.h"
#include "encoder/signal/fast_trig.h"
#include "encoder/signal/fft.h"
#include "encoder/signal/frame_writer.h"
#include "encoder/signal/psy_model.h"
#include "encoder/signal/quantize.h"
#include "encoder/signal/quantizer_tables.h"
#include "encoder/signal/signal_params.h"
#include "encoder/signal/threshold_quiet.h"
#include "encoder/signal/transient_detect.h"
#include "encoder/signal/windows.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace {

constexpr int HISTORY_SAMPLES = ANALYSIS_BUFFER_SAMPLES - FRAME_SAMPLES;  // 640

// State of one run, reused file after file. Large, so it lives here and not
// on the stack.
struct DriverRun {
    float time[MAX_CHANNELS * ANALYSIS_BUFFER_SAMPLES];
    BitWriter writer;
    AudioSource source;
    // Whether the block last read, and the block before it, were all zero
    // bytes. A read that delivers nothing leaves current_silent as it is; the
    // skip's reads count. Both carry over from file to file; the previous
    // block counts as not silent at the start of the run.
    bool current_silent;
    bool previous_silent;
    // Analysis of the frames: each channel's filterbank memory (cleared per
    // file), the psychoacoustic model and the ring of frames it analyses
    // ahead of the coding, whose results the coding stages read; the coding
    // data of the frame at hand (its subband samples included) and the frame
    // writer's scalefactor memory.
    FilterbankState filterbank[MAX_CHANNELS];
    SignalParams signal;
    PsyModel psy;
    AnalysisStage analysis;
    CodingFrame coding;
    FrameWriterState frame_writer;
    CodeUsage usage;  // of every file of the run (the table report)
    // Measurement for the benchmarks (ZLT_CODING_STATS=1): coded subband
    // blocks of the file, and those whose quantization noise came out above
    // what the model allowed (clipping at the quantizer's range, the largest
    // class not being fine enough, the noise-shaping feedback).
    bool measure_noise;
    uint64_t coded_blocks;
    uint64_t noisy_blocks;
};
DriverRun g_run;

float* channel_row(int c) { return g_run.time + c * ANALYSIS_BUFFER_SAMPLES; }

bool equals_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

bool is_special_output(const char* name) {
    return std::strcmp(name, "/dev/null") == 0 || std::strcmp(name, "/dev/stdout") == 0 ||
           std::strcmp(name, "-") == 0;
}

const char* ms_name(int ms) {
    switch (ms) {
        case 0: return "Simple uncoupled Stereo";
        case 1: return "Mid/Side Stereo + Intensity Stereo 2 bit";
        case 2: return "Mid/Side Stereo + Intensity Stereo 4 bit";
        case 3: return "Mid/Side Stereo, destroyed imaging (unusable)";
        case 4: return "Mid/Side Stereo, much reduced imaging";
        case 5: return "Mid/Side Stereo, reduced imaging (-3 dB)";
        case 6: return "Mid/Side Stereo when superior";
        case 10: return "Mid/Side Stereo when superior + enhanced (1.5/3 dB)";
        case 11: return "Mid/Side Stereo when superior + enhanced (2/6 dB)";
        case 12: return "Mid/Side Stereo when superior + enhanced (2.5/9 dB)";
        case 13: return "Mid/Side Stereo when superior + enhanced (3/12 dB)";
        case 15: return "Mid/Side Stereo when superior + enhanced (3/oo dB)";
        default: return "???";
    }
}

const char* ans_name(int ans) {
    static const char* const names[7] = {"no", "1st", "2nd", "3rd", "4th", "5th", "6th"};
    return ans >= 0 && ans <= 6 ? names[ans] : "???";
}

const char* cvd_name(int cvd) {
    static const char* const names[3] = {"Disabled", "Enabled", "Dual"};
    return cvd >= 0 && cvd <= 2 ? names[cvd] : "???";
}

const char* ltq_name(int ltq) {
    static const char* const names[6] = {"ISO (bad!!!)", "Ard",           "Quenby",
                                         "Tovik",        "Ard/Tovik Mix", "min(Ard,Tovik)"};
    return ltq >= 0 && ltq <= 5 ? names[ltq] : "???";
}

void print_settings_report(const EncoderSettings& s) {
    const unsigned v = s.verbose;
    console_printf("\n");
    if (s.fadein != 0.0f || s.fadeout != 0.0f || v >= 2) {
        console_printf(" PCM fader                : fade-in: %.2f s, fade-out: %.2f s, shape: %g\n",
                       static_cast<double>(s.fadein), static_cast<double>(s.fadeout),
                       static_cast<double>(s.fadeshape));
    }
    if (s.scale[0] != 1.0f || s.scale[1] != 1.0f || v >= 2) {
        console_printf(" Scaling input by         : left %.5f, right: %.5f\n",
                       static_cast<double>(s.scale[0]), static_cast<double>(s.scale[1]));
    }
    console_printf(" Maximum encoded bandwidth: %4.1f kHz\n",
                   static_cast<double>(s.sampleRate) * (s.maxBand + 1) / 64000.0);
    console_printf(" Adaptive Noise Shaping   : max. %s order\n", ans_name(s.ans));
    console_printf(" Clear Voice Detection    : %s\n", cvd_name(s.cvd));
    console_printf(" Mid/Side Stereo          : %s\n", ms_name(s.ms));
    console_printf(
        " Threshold of Hearing     : Model: %s (%u), Max ATH: %2.0f dB, Offset: %+1.0f dB, "
        "+Offset@20kHz:%1.0f dB\n",
        ltq_name(s.ltq), static_cast<unsigned>(s.ltq), static_cast<double>(s.ltq_max),
        static_cast<double>(s.ltq_gain), static_cast<double>(s.ltq20));
    if (s.nmt != 6.5f || v >= 2) {
        console_printf(" Noise masks Tone Ratio   : %4.1f dB\n", static_cast<double>(s.nmt));
    }
    if (s.tmn != 18.0f || v >= 2) {
        console_printf(" Tone masks Noise Ratio   : %4.1f dB\n", static_cast<double>(s.tmn));
    }
    if (s.pns > 0.0f) {
        console_printf(" PNS Threshold            : %4.2f\n", static_cast<double>(s.pns));
    }
    if (s.tmpMask == 0) {
        console_printf(" No exploitation of temporal post masking\n");
    } else if (v >= 2) {
        console_printf(" Exploitation of temporal post masking\n");
    }
    if (s.minSMR > 0.0f) {
        console_printf(" Minimum Signal-to-Mask   : %4.1f dB\n", static_cast<double>(s.minSMR));
    } else if (v >= 2) {
        console_printf(" No minimum SMR (psycho model controlled filtering)\n");
    }
    if (s.deleteInput) {
        console_printf(" Deleting input file after encoding\n");
    } else if (v >= 2) {
        console_printf(" No deleting of input file after encoding\n");
    }
}

// Multiplies the new block (positions 640..1791) of both channels by the fade
// gain at n(j) = n0 + step * j samples into a fade of length_samples.
void apply_fade(double n0, double step, double length_samples, float floor, float shape) {
    float* left = channel_row(0) + HISTORY_SAMPLES;
    float* right = channel_row(1) + HISTORY_SAMPLES;
    for (int j = 0; j < FRAME_SAMPLES; ++j) {
        const float g = fade_gain_at(n0 + step * j, length_samples, floor, shape);
        left[j] *= g;
        right[j] *= g;
    }
}

}  // namespace

SignalParams encoder_signal_params(const EncoderSettings& s) {
    SignalParams p{};
    p.sampleRate = s.sampleRate;
    p.maxBand = s.maxBand;
    p.ltq = s.ltq;
    p.ltq20 = s.ltq20;
    p.ltq_gain = s.ltq_gain;
    p.ltq_max = s.ltq_max;
    p.ltq_var = s.ltq_var;
    p.bw = s.bw;
    p.tmn = s.tmn;
    p.nmt = s.nmt;
    p.minval = s.minval;
    p.minSMR = s.minSMR;
    p.tmpMask = s.tmpMask;
    p.cvd = s.cvd;
    p.ms = s.ms;
    p.ans = s.ans;
    p.newcomb = s.newcomb;
    p.pns = s.pns;
    for (int i = 0; i < 2; ++i) p.shortthr[i] = s.shortthr[i];
    for (int i = 0; i < 4; ++i) p.transdetect[i] = s.transdetect[i];
    for (int i = 0; i < 3; ++i) p.kbd[i] = s.kbd[i];
    static_assert(SIGNAL_AUX_COUNT == AUX_COUNT);
    for (int i = 0; i < AUX_COUNT; ++i) p.aux[i] = s.aux[i];
    return p;
}

namespace {

// Per-file set-up of the analysis: threshold in quiet, model constants and
// spreading for this rate (giving maxBand), transient detector rates, then
// the model's reset from this file's threshold in quiet, the window shapes
// the options chose for this file, and silent filterbank memories.
void setup_analysis(EncoderSettings* s) {
    g_run.signal = encoder_signal_params(*s);
    ThresholdQuiet* ltq = &g_run.psy.ltq;
    s->maxBand = setup_thresholds(&g_run.psy, ltq, g_run.signal);
    g_run.signal.maxBand = s->maxBand;
    transient_setup(&g_run.psy.transient, g_run.signal.transdetect, g_run.signal.sampleRate,
                    g_run.signal.aux);
    psy_reset(&g_run.psy);  // Hann windows
    const float* shapes = s->window_shapes;
    if (shapes[0] != DEFAULT_WINDOW_SHAPE || shapes[1] != DEFAULT_WINDOW_SHAPE ||
        shapes[2] != DEFAULT_WINDOW_SHAPE || shapes[3] != DEFAULT_WINDOW_SHAPE) {
        psy_set_windows(&g_run.psy, shapes[0], shapes[1], shapes[2], shapes[3]);
    }
    for (FilterbankState& f : g_run.filterbank) filterbank_reset(&f);
}

// Counts the coded subband blocks whose noise-to-signal ratio after
// quantization exceeds scfCost / SMR, the ratio the allocation aimed below.
void measure_coding_noise(const CodingFrame& f, const float smr[PSY_SIGNALS][PSY_SUBBANDS],
                          int max_band) {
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
            ++g_run.coded_blocks;
            if (noise * smr[PSY_L + c][b] > signal * f.scfCost[c][b]) ++g_run.noisy_blocks;
        }
}

// The coding stages of an analysed frame, in their order: minimum SMR,
// stereo decision, scalefactors, transient flags, noise-shaping filters,
// resolutions, quantization. Each channel codes with its own SMR array, which
// after the stereo decision holds the mid or side values in mid/side bands.
void code_analysed_frame(const EncoderSettings& s, PsyResult* r) {
    CodingFrame* f = &g_run.coding;
    const int max_band = s.maxBand;
    if (s.minSMR > 0.0f) apply_min_smr(r->smr[0], max_band, s.minSMR);
    if (s.ms != 0) {
        mid_side_decision(r->smr[0], max_band, f);
    } else {
        // Without mid/side coding no band is a mid/side pair, whatever an
        // earlier file with mid/side left behind (the noise-shaping design
        // reads the flags).
        std::memset(f->frame.MS, 0, sizeof f->frame.MS);
    }
    for (int c = 0; c < MAX_CHANNELS; ++c) compute_scalefactors(f, c, max_band, s.newcomb);
    transient_flags(*r, f);
    if (s.ans > 0) {
        for (int c = 0; c < MAX_CHANNELS; ++c)
            noise_shaping_design(f, c, max_band, r->lineThreshold[0][PSY_L + c],
                                 r->lineThreshold[0][PSY_M + c], r->smr[0][PSY_L + c],
                                 r->smr[0][PSY_M + c]);
    }
    for (int c = 0; c < MAX_CHANNELS; ++c)
        allocate_resolutions(f, c, max_band, r->smr[0][PSY_L + c], s.pns);
    for (int c = 0; c < MAX_CHANNELS; ++c) quantize_channel(f, c, max_band, s.ans > 0);
    if (g_run.measure_noise) measure_coding_noise(*f, r->smr[0], max_band);
}

// Step 6 of the frame loop and the frame body of step 7: codes the
// analysed frame of the slot and appends its body (everything after the
// 16-bit length placeholder) to w. The slot's analyse is false when this
// block and the one before were digital silence: the analysis was skipped
// and the frame is written empty (max band -1, the MAXSUB code alone).
void code_frame(AnalysisSlot* slot, const EncoderSettings& settings, BitWriter* w) {
    int max_band = -1;
    if (slot->analyse) {
        static_assert(sizeof slot->samples == sizeof g_run.coding.samples);
        std::memcpy(g_run.coding.samples, slot->samples, sizeof g_run.coding.samples);
        code_analysed_frame(settings, &slot->psy);
        max_band = settings.maxBand;
        for (int i = 0; i < slot->psy.unknown_stereo_mode; ++i)
            std::fputs("Unknown stereo mode\n", stderr);
    }
    (void)write_frame(w, &g_run.frame_writer, &g_run.usage, max_band, settings.ms != 0,
                      g_run.coding.frame);
    code_usage_report_notes(&g_run.usage, stderr);
}

int64_t write_tag_bytes(void* context, const uint8_t* bytes, int64_t n) {
    return stream_output_write(static_cast<StreamOutput*>(context), bytes, n) ? n : -1;
}

enum class OutputOpen : int8_t { ok, failed };

// Opens the output by name and overwrite policy; *fd is the descriptor and
// *owned whether it is closed at the end (standard output is not).
OutputOpen open_output(const char* name, int overwrite_mode, int* fd, bool* owned) {
    *owned = true;
    if (std::strcmp(name, "/dev/null") == 0) {
        *fd = platform_create("/dev/null");
    } else if (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdout") == 0) {
        std::fflush(stdout);
        platform_set_binary_mode(1);
        *fd = 1;
        *owned = false;
        return OutputOpen::ok;
    } else {
        if (overwrite_mode == 1 || overwrite_mode == 2) {
            const int probe = platform_open_read(name);
            if (probe >= 0) {
                platform_close(probe);
                if (overwrite_mode == 1) {
                    console_printf("ERROR: Output file '%s' already exists\n", name);
                    console_printf("ERROR: Could not create output file '%s'\n", name);
                    return OutputOpen::failed;
                }
                console_printf("\nzltcoder: Output file '%s' already exists, overwrite (Y/n)? \a",
                               name);
                std::fflush(stdout);
                if (!platform_ask_yes_no()) {
                    console_printf("No!!!\n\n*** Canceled overwrite ***\n");
                    console_printf("ERROR: Could not create output file '%s'\n", name);
                    return OutputOpen::failed;
                }
                console_printf("YES\n");
            }
        }
        *fd = platform_create(name);
    }
    if (*fd < 0) {
        console_printf("ERROR: Could not create output file '%s'\n", name);
        return OutputOpen::failed;
    }
    return OutputOpen::ok;
}

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Encodes one file whose names are taken. Returns true when it succeeded.
bool encode_one(EncoderSettings* s, const char* input, const char* output) {
    AudioSource* src = &g_run.source;
    TagItems* tags = encoder_tag_items();

    if (open_audio_source(src, input) != 0) {
        console_printf("ERROR: Unable to read or decode: '%s'\n", input);
        return false;
    }
    platform_set_console_title(input);
    // Items the input brings along belong to this file only; should it fail
    // before its tag is written, the list goes back to the items the options
    // gave, which then go to the next file as they would have.
    const std::vector<TagItem> option_items = tags->items;
    (void)import_input_tags(tags, input);
    auto fail_after_open = [&]() {
        tags->items = option_items;
        close_audio_source(src);
        return false;
    };

    const double rate = src->sample_rate;
    s->sampleRate = static_cast<float>(rate);
    uint64_t total = src->total_frames;
    const double limit = (static_cast<double>(s->skip) + s->dur) * rate;
    if (static_cast<double>(total) >= limit) total = limit > 0.0 ? static_cast<uint64_t>(limit) : 0;

    if (!(rate >= 16000.0 && rate <= 64000.0)) {
        console_printf("ERROR: Sampling frequency of %g kHz is not supported!\n\n", rate / 1000.0);
        return fail_after_open();
    }
    if (static_cast<double>(total) / rate <
        static_cast<double>(s->fadein) + static_cast<double>(s->fadeout)) {
        console_printf("WARNING: Duration of fade in + out exceeds file length!\n");
        s->fadein = s->fadeout = static_cast<float>(static_cast<double>(total) / (2.0 * rate));
    }
    bool format_ok = true;
    if (src->bits_per_sample < 8 || src->bits_per_sample > 32) {
        console_printf("ERROR: %d bits per sample are not supported!\n\n", src->bits_per_sample);
        format_ok = false;
    }
    if (src->channels <= 0 || src->channels > MAX_CHANNELS) {
        console_printf("ERROR: %d channels are not supported!\n\n", src->channels);
        format_ok = false;
    }
    if (!format_ok) return fail_after_open();

    recompute_profile(s);
    setup_analysis(s);

    int fd = -1;
    bool owned = false;
    if (open_output(output, s->overwriteMode, &fd, &owned) != OutputOpen::ok) {
        return fail_after_open();
    }
    StreamOutput out{};
    stream_output_init(&out, fd);

    console_printf("\n encoding file '%s'\n       to file '%s'\n\n SV %u.%u, Profile '%s'\n", input,
                   output, 15u, 15u, encoder_profile_name(static_cast<int>(s->profile)));
    if (s->verbose >= 1) print_settings_report(*s);
    console_printf("\n");
    if (frontend_present()) notify_profile(static_cast<int>(s->profile));

    // A new stream: no history from the previous file.
    std::memset(g_run.time, 0, sizeof g_run.time);

    if (s->skip > 0.0f) {
        // Far beyond any input for a skip too large to count in 64 bits.
        const double want_skip = static_cast<double>(s->skip) * rate + 0.5;
        uint64_t n = want_skip < 0x1p62 ? static_cast<uint64_t>(want_skip) : uint64_t{1} << 62;
        while (n > 0) {
            const int want = static_cast<int>(n < FRAME_SAMPLES ? n : FRAME_SAMPLES);
            // The last skipped samples end at position 1791, so the last 640
            // of them become the history of the first frame.
            float* dst = g_run.time + (n > ANALYSIS_BUFFER_SAMPLES
                                           ? 0
                                           : ANALYSIS_BUFFER_SAMPLES - static_cast<int>(n));
            int silent = 0;
            const int got = read_audio_source(src, want, dst, s->scale, &silent);
            if (got <= 0) break;
            g_run.current_silent = silent != 0;
            n -= static_cast<uint64_t>(got);
            total = saturating_sub(total, static_cast<uint64_t>(got));
        }
    }

    BitWriter* w = &g_run.writer;
    bitwriter_reset(w);
    frame_writer_reset(&g_run.frame_writer);
    g_run.coded_blocks = g_run.noisy_blocks = 0;
    const char* stats = std::getenv("ZLT_CODING_STATS");
    g_run.measure_noise = stats != nullptr && std::strcmp(stats, "1") == 0;
    // "--noco" stays in force for the rest of the run.
    g_run.coding.resolution_correction_off = s->resolution_correction_off;
    StreamHeaderFields fields{};
    fields.max_band = s->maxBand;
    fields.mid_side = s->ms != 0;
    fields.total_samples = total;
    fields.sample_rate_hz = static_cast<uint32_t>(rate);
    write_stream_header(w, fields);
    bool write_ok = flush_block(w, &out, 4);

    ProgressDisplay progress{};
    progress_start(&progress, s->sampleRate, s->displayupdatetime);
    const uint64_t update_ms =
        1000u * static_cast<uint64_t>(std::abs(static_cast<int64_t>(s->displayupdatetime)));
    uint64_t next_progress_ms = platform_clock_ms();

    // The model analyses up to ANALYSIS_SLOTS - 1 frames ahead of the coding
    // when it runs on a thread of its own; either way every frame goes
    // through it and then through the coding in order.
    AnalysisStage* stage = &g_run.analysis;
    analysis_stage_open(stage, &g_run.psy, g_run.filterbank, &g_run.signal, s,
                        analysis_stage_threads());
    const uint32_t lead = stage->threads > 1 ? ANALYSIS_SLOTS - 1 : 0;
    uint64_t coded = 0;
    auto code_next_frame = [&]() {
        AnalysisSlot* slot = analysis_stage_take(stage);
        put_bits(w, 0, 16);  // frame length, filled in by flush_block
        code_frame(slot, *s, w);
        write_ok = flush_block(w, &out, 0);
        ++coded;
        const uint64_t now = platform_clock_ms();
        if (now >= next_progress_ms) {
            next_progress_ms += update_ms;
            progress_update(&progress, coded * FRAME_SAMPLES, total, w->bytes_written);
        }
    };

    uint64_t read = 0;
    bool early_end_reported = false;
    for (uint64_t f = 0; write_ok && f < stream_frames_for(total); ++f) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            float* row = channel_row(c);
            std::memmove(row, row + FRAME_SAMPLES, HISTORY_SAMPLES * sizeof(float));
        }
        int got = 0;
        if (read < total) {
            const uint64_t left = total - read;
            const int want = static_cast<int>(left < FRAME_SAMPLES ? left : FRAME_SAMPLES);
            int silent = 0;
            got = read_audio_source(src, want, g_run.time + HISTORY_SAMPLES, s->scale, &silent);
            if (got < 0) got = 0;
            if (got > 0) g_run.current_silent = silent != 0;
            read += static_cast<uint64_t>(got);
        }
        if (got < FRAME_SAMPLES) {
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                float* row = channel_row(c) + HISTORY_SAMPLES;
                std::memset(row + got, 0, static_cast<size_t>(FRAME_SAMPLES - got) * sizeof(float));
            }
            total = read;
        }
        if (src->eof && !early_end_reported) {
            console_printf(
                "WAVE file has incorrect header: header: %.3f s, contents: %.3f s    \n",
                static_cast<double>(src->total_frames) / rate,
                static_cast<double>(src->frames_read) / rate);
            early_end_reported = true;
        }
        if (src->eof) total = read;

        const double block_start = static_cast<double>(f) * FRAME_SAMPLES;
        if (s->fadein > 0.0f && (block_start + FRAME_SAMPLES) / rate < s->fadein) {
            apply_fade(block_start, 1.0, rate * s->fadein, s->fadeFloor, s->fadeshape);
        }
        if (s->fadeout > 0.0f &&
            (static_cast<double>(total) - block_start) / rate < s->fadeout) {
            apply_fade(static_cast<double>(total) - block_start, -1.0, rate * s->fadeout,
                       s->fadeFloor, s->fadeshape);
        }

        AnalysisSlot* slot = analysis_stage_fill_slot(stage);
        static_assert(sizeof slot->time == sizeof g_run.time);
        std::memcpy(slot->time, g_run.time, sizeof slot->time);
        slot->analyse = !(g_run.current_silent && g_run.previous_silent);
        g_run.previous_silent = g_run.current_silent;
        analysis_stage_submit(stage);
        if (analysis_stage_pending(stage) > lead) code_next_frame();
    }
    while (write_ok && analysis_stage_pending(stage) > 0) code_next_frame();
    analysis_stage_close(stage);
    if (!write_ok) {
        console_printf("\nERROR: Could not write output file '%s': %s\n", output,
                       platform_error_text());
        if (owned) platform_close(fd);
        return fail_after_open();
    }
    progress_update(&progress, total, total, w->bytes_written);

    // Standard output is never rewritten: it may be a pipe, and when it is a
    // file it may hold other streams before this one, so byte 8 of the file
    // need not be this header's.
    if (owned) patch_header(fd, frame_lengths(total));
    bool ok = write_ape_tag(tags, static_cast<uint32_t>(s->apeVersion), write_tag_bytes, &out);
    if (owned && platform_close(fd) != 0) {
        console_printf("\nERROR: Could not write output file '%s': %s\n", output,
                       platform_error_text());
        ok = false;
    }
    close_audio_source(src);

    if (s->deleteInput) {
        // Deleting must never lose the only copy of audio that did not make
        // it into the stream.
        if (!ok || !audio_source_input_deletable(src)) {
            console_printf("\n\nWARNING: Input file '%s' kept: it was not read completely\n",
                           input);
        } else if (std::remove(input) != 0) {
            console_printf("\n\nERROR: Could not delete input file '%s'\n", input);
        }
    }
    if (frontend_present()) notify_end();
    console_printf("\n");
    if (g_run.measure_noise && g_run.coded_blocks > 0) {
        console_printf(" Coding noise above the model's allowance: %llu of %llu subband blocks "
                       "(%.2f %%)\n",
                       static_cast<unsigned long long>(g_run.noisy_blocks),
                       static_cast<unsigned long long>(g_run.coded_blocks),
                       100.0 * static_cast<double>(g_run.noisy_blocks) /
                           static_cast<double>(g_run.coded_blocks));
    }
    // The counts of every file so far, replaced after each file.
    (void)write_table_report(TABLE_REPORT_NAME, g_run.usage);
    return ok;
}

}  // namespace

bool is_stream_output_name(const char* name) {
    if (is_special_output(name)) return true;
    const size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    return equals_ignoring_case(ext, ".zlt") || equals_ignoring_case(ext, ".zlx") ||
           equals_ignoring_case(ext, ".zlq");
}

std::string generated_output_name(const char* input, const char* output_directory) {
    if (output_directory != nullptr && is_stream_output_name(output_directory)) {
        return output_directory;
    }
    std::string name;
    if (output_directory != nullptr && output_directory[0] != '\0') {
        name = output_directory;
        if (name.back() != PLATFORM_PATH_SEPARATOR) name += PLATFORM_PATH_SEPARATOR;
    }
    name += input;
    if (name.size() > 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
    name += ".zlt";
    return name;
}

uint64_t stream_frames_for(uint64_t total_samples) {
    if (total_samples == 0) return 0;
    return (total_samples + CODEC_DELAY_SAMPLES + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
}

float fade_gain(float x, float shape) {
    if (x <= 0.0f) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    return std::exp(shape * (1.0f - 1.0f / (x * (2.0f - x))));
}

float fade_gain_at(double n, double fade_samples, float floor, float shape) {
    return fade_gain(static_cast<float>(floor + (1.0 - floor) * n / fade_samples), shape);
}

void encoder_tables_init() { codec_init(); }

unsigned encode_files(int count, char** args, const char* output_directory) {
    EncoderSettings* s = encoder_settings();
    apply_quality(s, 5.0f);
    s->scale[0] = s->scale[1] = 1.0f;
    unsigned errors = 0;
    if (count <= 0) return 0;

    OptionContext context{};
    context.settings = s;
    context.tags = encoder_tag_items();
    context.read_key = platform_read_key;

    int position = 0;
    while (position < count) {
        encoder_reset_window_shapes(s);
        position = parse_options(context, count, args, position);
        if (position == PARSE_FAILED) {
            console_printf("ERROR: Unable to parse parameters correctly.\n");
            return errors + 1;
        }
        if (position >= count) {
            // Options after the last input name: nothing they could apply to.
            console_printf("ERROR: Unable to parse file names correctly.\n");
            return errors + 1;
        }
        const char* input = args[position];
        std::string output;
        if (position + 1 < count && is_stream_output_name(args[position + 1])) {
            output = args[position + 1];
            position += 2;
        } else {
            output = generated_output_name(input, output_directory);
            position += 1;
        }
        if (!encode_one(s, input, output.c_str())) ++errors;
    }
    return errors;
}
