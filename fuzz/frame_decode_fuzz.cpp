// Fuzz target: the frame decoders of every stream family on their own. The
// harness writes a valid header of the family the first input byte picks
// (type 255 stereo or mono, version 7, 7.1, 4, 5 or 6, with its stereo
// fields, band limit and bit rate from the next bytes) and the rest of the
// input follows it as frame data, bit for bit. Frame after frame goes through
// the frame check, the requantization and the synthesis, and, when the first
// byte asks for them, into the analysis reports (written in the scratch
// directory and removed after each input). Checks the decoders' promises: a
// frame that passes its check leaves resolutions the requantizer accepts,
// and its samples are finite; and the fast type-255 decoder, frame by frame,
// against the plain reference decoder on a reader of its own: the same
// verdicts, records, noise state, section marks and reader cursors.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#define FUZZ_TARGET_NAME "frame_decode_fuzz"
#include "api/api_internal.h"
#include "decode/frame_decoder.h"
#include "decode/requantize.h"
#include "decode/synthesis.h"
#include "format/bit_reader.h"
#include "format/stream_header.h"
#include "fuzz/fuzz_support.h"
#include "runtime/codec_init.h"
#include "tools/stream_builder.h"
#include "zltplay/reports.h"

namespace zlt {

namespace {

// More data only repeats frames; the ring (64 KiB) is refilled four times.
constexpr size_t MAX_INPUT_BYTES = 256 * 1024;
constexpr uint32_t MAX_FRAMES = 256;

// Kept off the stack.
BitReader g_reader;
FrameDecoder g_decoder;
BitReader g_reference_reader;
FrameDecoder g_reference;
Requantizer g_requant;
zltp_frame g_view;  // a frame as the reports see it
SynthesisChannel g_synth[MAX_CHANNELS];
alignas(32) int16_t g_pcm[FRAME_SAMPLES * MAX_CHANNELS];

// Bits most significant first, packed into little-endian 32-bit words, as
// the streams of versions 4 to 7 are stored.
struct LegacyBits {
    std::vector<uint8_t> bits;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits.size() + 31) / 32 * 4, 0);
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == 0) continue;
            const size_t word = i / 32;
            const int bit = 31 - static_cast<int>(i % 32);
            out[word * 4 + static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
        }
        return out;
    }
};

enum class Family : uint8_t { t255_stereo, t255_mono, v7, v7_1, v4, v5, v6 };
constexpr int FAMILIES = 7;

// The stream: a header of the family the set-up asks for, then the data.
std::vector<uint8_t> build_stream(fuzz::Cursor* in, Family family, uint32_t frames) {
    const uint8_t stereo = in->byte();
    const uint8_t band = in->byte();
    const uint8_t rate = in->byte();
    std::vector<uint8_t> out;
    if (family == Family::t255_stereo || family == Family::t255_mono) {
        StreamHeaderFields f = default_header_fields();
        f.frame_count = frames;
        f.max_band = static_cast<uint8_t>(band % 32);
        f.ms_field = static_cast<uint8_t>(stereo % 16);
        f.channels = family == Family::t255_mono ? 1 : 2;
        f.last_frame_length = static_cast<uint16_t>(1 + rate * 1151 / 255);
        build_header_255(&out, f);
        out.insert(out.end(), in->data, in->data + in->size);
        return out;
    }
    LegacyBits w;
    if (family == Family::v7 || family == Family::v7_1) {
        w.put(family == Family::v7 ? STREAM_TYPE_SV7 : STREAM_TYPE_SV7_1, 8);
        w.put(0x514C5A, 24);
        w.put(frames, 32);
        w.put(stereo & 1u, 1);       // intensity stereo
        w.put(stereo >> 1 & 1u, 1);  // mid/side flags
        w.put(band % 32, 6);         // 0: 31
        w.put(10, 4);                // profile
        w.put(0, 2);
        w.put(rate & 3u, 2);                       // rate index
        for (int i = 0; i < 5; ++i) w.put(0, 16);  // level, gains, peaks
        w.put(stereo >> 2 & 1u, 1);                // true gapless
        w.put(1 + rate * 1151u / 255, 11);
        w.put(0, 20);
        w.put(195, 8);  // encoder version
    } else {
        const uint32_t version = family == Family::v4 ? 4 : family == Family::v5 ? 5 : 6;
        w.put(rate * 2u, 9);  // nominal kbit/s (0: variable)
        w.put(stereo & 1u, 1);
        w.put(stereo >> 1 & 1u, 1);
        w.put(version, 10);
        w.put(band % 32, 5);  // 0: from the bit rate
        w.put(1, 6);          // block size
        w.put(frames, version == 4 ? 16 : 32);
    }
    for (size_t i = 0; i < in->size; ++i) w.put(in->data[i], 8);
    return w.bytes();
}

void requantize_frame(const StreamHeader& h, int intensity_start) {
    const SubbandFrame& f = g_decoder.frame;
    if (intensity_start <= h.MaxBand) {
        if (intensity_start > 0) requantize(&g_requant, f, intensity_start - 1);
        requantize_intensity(&g_requant, f, intensity_start, h.MaxBand);
    } else {
        requantize(&g_requant, f, h.MaxBand);
    }
}

// The requantizer's preconditions on a frame that passed its check.
void check_resolutions(const StreamHeader& h) {
    const SubbandFrame& f = g_decoder.frame;
    const bool t255 = h.StreamVersion == STREAM_TYPE_255;
    for (int b = 0; b <= h.MaxBand; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            const int res = f.Res[c][b];
            if (t255) {
                FUZZ_REQUIRE(res <= 21 && res >= (c == 0 ? 0 : -8));
            } else {
                FUZZ_REQUIRE(res >= -2 && res <= 17);
            }
        }
    }
}

// The fast decoder and the reference after the same frame.
void same_state(const FrameCheckResult& a, const FrameCheckResult& b) {
    FUZZ_REQUIRE(a.status == b.status && a.decoded_bits == b.decoded_bits &&
                 a.length_bits == b.length_bits);
    FUZZ_REQUIRE(g_decoder.invalid == g_reference.invalid);
    FUZZ_REQUIRE(std::memcmp(&g_decoder.frame, &g_reference.frame, sizeof g_decoder.frame) == 0);
    FUZZ_REQUIRE(g_decoder.noise_r1 == g_reference.noise_r1 &&
                 g_decoder.noise_r2 == g_reference.noise_r2);
    FUZZ_REQUIRE(std::memcmp(g_decoder.section_marks, g_reference.section_marks,
                             sizeof g_decoder.section_marks) == 0);
    FUZZ_REQUIRE(g_reader.word_index == g_reference_reader.word_index &&
                 g_reader.bit_pos == g_reference_reader.bit_pos &&
                 g_reader.current == g_reference_reader.current &&
                 g_reader.wraps == g_reference_reader.wraps);
}

void remove_reports() {
    reports_reset();
    static const char* const NAMES[] = {
        "report-maxband.txt", "report-msbits.txt", "report-resol.txt", "report-scf.txt",
        "report-quant.txt",   "report-rate.txt",   "report-usage.txt", "report-requant.txt"};
    for (const char* name : NAMES) (void)std::remove(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (codec_init(), (void)fuzz::scratch_directory(), true);
    (void)started;
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    fuzz::Cursor in{data, size};
    const uint8_t setup = in.byte();
    const Family family = static_cast<Family>((setup & 0x7F) % FAMILIES);
    const int dump_select = (setup & 0x80) != 0 ? in.byte() : 0;
    const uint32_t frames = 1 + in.byte() % MAX_FRAMES;
    const std::vector<uint8_t> stream = build_stream(&in, family, frames);

    std::memset(g_reader.ring, 0, sizeof g_reader.ring);
    MemorySource memory{stream.data(), static_cast<int64_t>(stream.size()), 0};
    const ByteSource source = memory_source(&memory);
    reader_init(&g_reader);
    reader_fill(&g_reader, source);
    StreamHeader h;
    FUZZ_REQUIRE(parse_stream_header(&g_reader, &h) == HeaderStatus::ok);
    HeaderFault fault{};
    // Version 4..6 headers of some bit rates have no band limit that is valid.
    if (!validate_stream_header(h, &fault)) return 0;

    frame_decoder_init(&g_decoder);
    frame_decoder_reset(&g_decoder, h);
    std::memcpy(g_reference_reader.ring, g_reader.ring, sizeof g_reader.ring);
    MemorySource reference_memory = memory;
    const ByteSource reference_source = memory_source(&reference_memory);
    g_reference_reader.word_index = g_reader.word_index;
    g_reference_reader.bit_pos = g_reader.bit_pos;
    g_reference_reader.current = g_reader.current;
    g_reference_reader.words_loaded = g_reader.words_loaded;
    g_reference_reader.wraps = g_reader.wraps;
    frame_decoder_init(&g_reference);
    frame_decoder_reset(&g_reference, h);
    g_reference.reference_reader = true;
    requant_setup(&g_requant, h.StreamVersion, 1.0f);
    for (SynthesisChannel& c : g_synth) synthesis_channel_reset(&c);
    const int intensity_start = intensity_start_band(h);
    const SynthesisFunctions synth = codec_kernels().synthesis_functions;
    OverdriveStats overdrive{};

    for (uint32_t i = 0; i < h.FrameCount && i < MAX_FRAMES; ++i) {
        const int32_t index_before = g_reader.word_index;
        const bool last_unchecked =
            i + 1 == h.FrameCount && (h.StreamVersion == 4 || h.StreamVersion == 5);
        const FrameCheckResult check = check_frame(&g_decoder, &g_reader, last_unchecked);
        const FrameCheckResult reference =
            check_frame(&g_reference, &g_reference_reader, last_unchecked);
        same_state(check, reference);
        if (dump_select != 0 && !g_decoder.invalid) {
            frame_view_fill(g_decoder, g_reader, g_requant, i, check.status == FrameCheck::ok, true,
                            &g_view);
            write_frame_reports(dump_select, frame_report_of(g_view));
        }
        if (check.status == FrameCheck::unexpected_end) break;
        reader_refill_if_needed(&g_reader, source, index_before);
        reader_refill_if_needed(&g_reference_reader, reference_source, index_before);
        if (check.status != FrameCheck::ok) continue;  // the next frame from where this one ended
        check_resolutions(h);
        requantize_frame(h, intensity_start);
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            for (int b = 0; b < SUBBANDS; ++b) {
                for (int k = 0; k < SUBBAND_SAMPLES; ++k)
                    FUZZ_REQUIRE(std::isfinite(g_requant.Y[c][b][k]));
            }
        }
        if (h.Channels == 2) {
            synth.stereo(g_pcm, g_synth, g_requant.Y, &overdrive);
        } else {
            synth.mono(g_pcm, &g_synth[0], g_requant.Y[0], 1, &overdrive);
        }
    }
    if (dump_select != 0) remove_reports();
    return 0;
}

}  // namespace zlt
