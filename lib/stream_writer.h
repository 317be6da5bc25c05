// The type-255 stream header as the encoder writes it, and its rewrite at
// the end of a stream: the frame count and last-frame length follow the
// input's true length. Owns nothing; the encoder stream calls it.
#pragma once

#include <cstdint>

#include "common/bit_writer.h"
#include "zlt/zlt.h"

// The encoder's version number: 195 for "1.95". It is odd (an alpha build),
// so every header carries Profile 1 ("Unstable/Experimental").
inline constexpr uint8_t ENCODER_VERSION_NUMBER = 195;
inline constexpr int STREAM_HEADER_255_BYTES = 32;

// The header's length fields for total_samples input sample frames:
// frame_count = ceil(total / 1152), last_frame_length = total -
// (frame_count - 1) * 1152 (1152 for an empty input).
struct FrameLengths {
    uint32_t frame_count;
    uint16_t last_frame_length;
};
[[nodiscard]] FrameLengths frame_lengths(uint64_t total_samples);

// Values of the type-255 header that depend on the file.
struct EncoderHeaderFields {
    int max_band;              // 0..31, the highest subband frames code
    bool mid_side;             // frames carry one mid/side bit per coded band
    uint64_t total_samples;    // expected input length in sample frames
    uint32_t sample_rate_hz;   // truncated input rate
};

// Emits the 32-byte type-255 header (256 bits) into w: "ZLQ", 0xFF, a zero
// size placeholder, Profile 1, EncoderVersion 195, the frame lengths, zero
// gains and peaks, MaxBand, MsField, Channels 2 and the rate. The writer
// then completes it as a block whose 16-bit length sits at byte 4, which
// makes the size field 26.
void write_stream_header(BitWriter* w, const EncoderHeaderFields& fields);

// Rewrites FrameCount (4 bytes at the header's byte 8) and LastFrameLength
// (2 bytes at byte 22) big-endian through io, for the header written at
// header_position, and puts the output back where it stood. Does nothing
// when the output cannot report or change its position. Returns true when
// the fields were rewritten.
bool patch_header(const zlt_io& io, void* user, int64_t header_position, FrameLengths lengths);
