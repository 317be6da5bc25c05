// The frame decoder's common parts: the record's set-up per program and per
// stream, the noise generator, the dispatch by stream type and the length
// check that follows every frame. The type-255 frame decoders are in
// frame_decoder_255.cpp (fast) and frame_decoder_255_reference.cpp (plain),
// those of the older families in frame_decoder_v7.cpp and
// frame_decoder_v4.cpp.
#include "decode/frame_decoder.h"

#include <cstring>

#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// PARITY[x] = popcount(x) & 1 for the 8-bit feedback taps of the noise
// generator.
// OPT: a load instead of a bit count, which the baseline instruction set
// only has as a library call.
struct ParityTable {
    uint8_t bit[256];
};
constexpr ParityTable make_parity_table() {
    ParityTable t{};
    for (int x = 0; x < 256; ++x) {
        int p = 0;
        for (int b = 0; b < 8; ++b) p ^= x >> b & 1;
        t.bit[x] = static_cast<uint8_t>(p);
    }
    return t;
}
constexpr ParityTable PARITY = make_parity_table();

inline uint32_t parity8(uint32_t x) {
    ZLT_ASSERT(x < 256);
    return PARITY.bit[x];
}

// The noise generator four steps at a time. Register 1 shifts right and
// takes parity(r1 & 0xF5) in at bit 31: the next four such bits depend on
// bits 0..10 only (the bits shifted in reach the taps after 24 steps).
// Register 2 shifts left and takes parity((r2 >> 25) & 0x63) in at bit 0: the
// next four depend on bits 21..31. NOISE_STEPS.r1[bits 0..10] holds register
// 1's next four bits with the first in bit 0, NOISE_STEPS.r2[bits 21..31]
// register 2's with the first in bit 3 (the order they end up in).
// OPT: one table load per four samples on the chain from one register state
// to the next, instead of one per sample.
struct NoiseSteps {
    uint8_t r1[2048];
    uint8_t r2[2048];
};
constexpr NoiseSteps make_noise_steps() {
    NoiseSteps t{};
    for (uint32_t v = 0; v < 2048; ++v) {
        uint32_t a = v;        // bits 0..10 of register 1
        uint32_t b = v << 21;  // bits 21..31 of register 2
        uint32_t in1 = 0;
        uint32_t in2 = 0;
        for (int k = 0; k < 4; ++k) {
            uint32_t p1 = 0;
            uint32_t p2 = 0;
            for (int bit = 0; bit < 8; ++bit) {
                p1 ^= (a & 0xF5u) >> bit & 1;
                p2 ^= ((b >> 25) & 0x63u) >> bit & 1;
            }
            in1 |= p1 << k;
            in2 |= p2 << (3 - k);
            a >>= 1;
            b <<= 1;
        }
        t.r1[v] = static_cast<uint8_t>(in1);
        t.r2[v] = static_cast<uint8_t>(in2);
    }
    return t;
}
constexpr NoiseSteps NOISE_STEPS = make_noise_steps();

// The sum of the four bytes of x (two at a time), minus 510: a noise sample.
inline int32_t noise_value(uint32_t x) {
    const uint32_t pairs = (x & 0x00FF00FFu) + (x >> 8 & 0x00FF00FFu);
    return static_cast<int32_t>((pairs & 0xFFFF) + (pairs >> 16)) - 510;
}

}  // namespace

void noise_fill_band(FrameDecoder* d, int32_t* ZLT_RESTRICT q) {
    static_assert(SUBBAND_SAMPLES % 4 == 0);
    uint32_t r1 = d->noise_r1;
    uint32_t r2 = d->noise_r2;
    for (int i = 0; i < SUBBAND_SAMPLES; i += 4) {
        const uint32_t in1 = NOISE_STEPS.r1[r1 & 0x7FF];
        const uint32_t in2 = NOISE_STEPS.r2[r2 >> 21];
        for (int k = 1; k <= 4; ++k) {
            // After k steps the first k bits taken in stand at the top of
            // register 1 (the latest at bit 31) and at the bottom of register 2
            // (the latest at bit 0).
            const uint32_t s1 = r1 >> k | (in1 & ((uint32_t{1} << k) - 1)) << (32 - k);
            const uint32_t s2 = r2 << k | in2 >> (4 - k);
            q[i + k - 1] = noise_value(s1 ^ s2);
        }
        r1 = r1 >> 4 | in1 << 28;
        r2 = r2 << 4 | in2;
    }
    d->noise_r1 = r1;
    d->noise_r2 = r2;
}

void frame_decoder_init(FrameDecoder* d) {
    std::memset(d, 0, sizeof *d);
    d->frame.max_band = -1;
    d->noise_r1 = 1;
    d->noise_r2 = 1;
}

void frame_decoder_reset(FrameDecoder* d, const StreamHeader& header) {
    d->stream_type = header.StreamVersion;
    d->ms_field = header.MsField;
    // The record has room for two channels; a damaged header asking for more
    // must not take the decoder past it.
    d->channels = header.Channels > MAX_CHANNELS ? MAX_CHANNELS : header.Channels;
    // Kept inside the record's 32 bands whatever the header says.
    int max_band = header.MaxBand;
    if (max_band < 0) max_band = 0;
    if (max_band > SUBBANDS - 1) max_band = SUBBANDS - 1;
    int start = intensity_start_band(header);
    if (start < 0) start = 0;
    if (start > max_band + 1) start = max_band + 1;
    d->max_band = static_cast<int8_t>(max_band);
    d->intensity_start = static_cast<int8_t>(start);
    d->raw_resolution_index = header.Bitrate > 128;
    std::memset(&d->frame, 0, sizeof d->frame);
    d->frame.max_band = -1;
    d->invalid = false;
    std::memset(d->section_marks, 0, sizeof d->section_marks);
}

int32_t noise_sample(FrameDecoder* d) {
    d->noise_r1 = (d->noise_r1 >> 1) | parity8(d->noise_r1 & 0xF5u) << 31;
    d->noise_r2 = (d->noise_r2 << 1) | parity8((d->noise_r2 >> 25) & 0x63u);
    return noise_value(d->noise_r1 ^ d->noise_r2);
}

int decode_frame(FrameDecoder* d, BitReader* r) {
    switch (d->stream_type) {
        case STREAM_TYPE_255:
            return d->reference_reader ? decode_frame_255_reference(d, r) : decode_frame_255(d, r);
        case STREAM_TYPE_SV7:
        case STREAM_TYPE_SV7_1:
            return decode_frame_v7(d, r);
        case 4:
        case 5:
        case 6:
            return decode_frame_v4(d, r);
        default:
            return -1;  // other types read nothing
    }
}

FrameCheckResult check_frame(FrameDecoder* d, BitReader* r, bool last_unchecked) {
    // Type 255 (bit 3 of the type set): 16 bits big-endian, in bytes; the
    // older versions: 20 bits little-endian, in bits.
    const uint64_t length_bits =
        (d->stream_type & 8) != 0 ? uint64_t{bits_be(r, 16)} * 8 : uint64_t{bits(r, 20)};
    d->invalid = false;
    const uint64_t p0 = reader_position(r);
    (void)decode_frame(d, r);
    const uint64_t p1 = reader_position(r);
    // A frame that ends beyond the data loaded can only be stale ring content
    // (the ring keeps old halves once the input has ended), however well its
    // length matches: it ends the stream as an unexpected end. The last word
    // of an input whose length is not a multiple of 4 is not counted as
    // loaded, hence one word of slack.
    // The last frame of versions 4 and 5 is checked neither against its length
    // nor against the end of the data: nothing of it is output, so a short or
    // odd last frame costs nothing.
    const bool within_data = p1 <= (reader_words_loaded(r) + 1) * 32;
    FrameCheckResult result{FrameCheck::ok, p1 - p0, length_bits};
    if (!d->invalid && (last_unchecked || (within_data && p1 - p0 == length_bits))) return result;

    ++d->error_count;
    result.status =
        p1 < reader_words_loaded(r) * 32 ? FrameCheck::broken : FrameCheck::unexpected_end;
    return result;
}

}  // namespace zlt
