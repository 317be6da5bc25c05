// Frame decoder: turns one frame of a stream into the SubbandFrame, and checks
// that it consumed exactly the bits the frame's length field announced. Owns
// the frame record, the noise generator and the run-wide error count; one
// instance per program, reset per stream. Called by the file driver once per
// frame (also for frames whose output is skipped: scalefactors are coded
// against the previous frames).
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/bit_reader.h"
#include "common/frame_format.h"
#include "common/stream_header.h"

// Reader positions noted at six points of the last frame, for the analysis
// reports: after the max band, after resolutions (x2, no separate SCFI
// section in type 255), after scalefactors, after samples, after padding.
inline constexpr int SECTION_MARKS = 6;

struct FrameDecoder {
    SubbandFrame frame;
    // Stream parameters (frame_decoder_reset).
    uint8_t stream_type;
    uint8_t ms_field;   // bits per mid/side flag (type 255) / flags present
    uint8_t channels;   // 1 or 2
    // Noise generator, never reset while the program runs.
    uint32_t noise_r1;
    uint32_t noise_r2;
    // Frames found broken since the program started (one per damaged file).
    uint32_t error_count;
    // Set by a frame decoder when a value read lies outside its valid range
    // (resolution, copy code, scalefactor index, BIGV class); such a frame is
    // reported as broken whatever its length says.
    bool invalid;
    uint64_t section_marks[SECTION_MARKS];
};
static_assert(std::is_trivially_copyable_v<FrameDecoder>);

// Once per program: noise registers 1, error count 0, frame cleared.
void frame_decoder_init(FrameDecoder* d);

// Per stream: takes the stream type, stereo field and channel count from the
// header and clears the record (Q and SCF included). A channel count above 2
// is taken as 2, so a damaged header cannot take the decoder past the record.
void frame_decoder_reset(FrameDecoder* d, const StreamHeader& header);

// Decodes one type-255 frame body (after the 16-bit length field) into
// d->frame, padding included: Res, MS and SCFI are rebuilt, SCF is updated
// for the coded bands, Q is written for coded bands (noise for Res 1, channel
// 0's samples for a copy) and kept for Res 0. Returns the frame's max band
// (-1..31). On a value the format cannot mean (resolution outside -8..21 other
// than the end marker, a copy from before channel 0, a scalefactor outside
// -6..127, a BIGV class with a negative number of raw bits) sets d->invalid
// and returns -1 at once, leaving the reader inside the frame. Never reads
// outside the record or the tables, whatever the bits.
int decode_frame_255(FrameDecoder* d, BitReader* r);

// Dispatches on the stream type: 255 here; 7/23 and 4..6 arrive with the
// legacy decoders; any other type returns -1 without reading.
int decode_frame(FrameDecoder* d, BitReader* r);

// The driver's call for one frame: reads the length field, decodes, and
// compares the bits consumed with it. frame_number counts from 0. When
// last_unchecked (the last frame of versions 4 and 5) the check is skipped.
// A frame the decoder marked invalid fails the check whatever its length, and
// so does a frame that ends beyond the loaded data (plus one word).
// Returns 0, or -1 after counting the error and printing through
// console_printf "broken frame" (frame number, frame count, decoded bits,
// length-field bits) when the decode ended below words_loaded * 32, else
// "unexpected end of file after frame".
[[nodiscard]] int decode_and_check_frame(FrameDecoder* d, BitReader* r, uint32_t frame_number,
                                         uint32_t frame_count, bool last_unchecked);

// One step of the noise generator: a value in -510..510.
[[nodiscard]] int32_t noise_sample(FrameDecoder* d);
