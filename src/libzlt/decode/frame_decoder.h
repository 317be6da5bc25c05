// Frame decoder: turns one frame of a stream into the SubbandFrame, and checks
// that it consumed exactly the bits the frame's length field announced. Owns
// the frame record, the noise generator and the run-wide error count; one
// instance per program, reset per stream. Called by the file driver once per
// frame (also for frames whose output is skipped: scalefactors are coded
// against the previous frames).
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"

namespace zlt {

// Reader positions noted at six points of the last frame, for the analysis
// reports: after the max band, after resolutions (x2, no separate SCFI
// section in type 255), after scalefactors, after samples, after padding.
inline constexpr int SECTION_MARKS = 6;

struct FrameDecoder {
    SubbandFrame frame;
    // Stream parameters (frame_decoder_reset).
    uint8_t stream_type;
    uint8_t ms_field;  // bits per mid/side flag (type 255) / flags present
    uint8_t channels;  // 1 or 2
    // Versions 4..7: the header's band limit (0..31), the first band coded
    // with intensity stereo (max_band + 1 when none), and, for versions 4..6,
    // whether resolution indices are raw bits (above 128 kbit/s) or codes.
    int8_t max_band;
    int8_t intensity_start;
    bool raw_resolution_index;
    // Noise generator, never reset while the program runs.
    uint32_t noise_r1;
    uint32_t noise_r2;
    // Frames found broken since the program started (one per damaged file).
    uint32_t error_count;
    // Set by a frame decoder when a value read lies outside its valid range
    // (resolution, copy code, scalefactor index, BIGV class); such a frame is
    // reported as broken whatever its length says.
    bool invalid;
    // Type-255 frames through decode_frame_255_reference (tests and the
    // differential fuzz target); false: the fast decoder.
    bool reference_reader;
    uint64_t section_marks[SECTION_MARKS];
};
static_assert(std::is_trivially_copyable_v<FrameDecoder>);

// Once per program, after build_code_tables (codec_init): the lookups of
// the type-255 decoder, which give several codes per lookup. Before it every
// code is decoded alone (the entries are 0), with the same results.
void frame_decoder_tables_init();

// The multi-code lookups, indexed by the next FRAME_LOOKUP_BITS bits, of the
// sample tables (Q11..Q312: up to three codes), of the scalefactors (a
// band's SCFI and the DSCF codes its value calls for, none an escape: all or
// none) and of the resolution differences (DHDR: up to three codes, an
// escape only as the last). An entry holds what plain decodes of those bits
// give, as far as the bits fix the codes for every continuation; codes = 0
// where they fix none (or, for the scalefactors, not all).
inline constexpr int FRAME_LOOKUP_BITS = 10;
enum class FrameLookup : uint8_t { samples, scalefactors, resolutions };
struct FrameLookupEntry {
    int codes;      // 0..3
    int bits[3];    // bits taken by the first 1, 2, 3 codes
    int values[3];  // the codes' values (symbol + offset)
    int scfi;       // scalefactors: the SCFI (its code comes first)
};
// The entry of `index` (samples: of table id).
[[nodiscard]] FrameLookupEntry frame_lookup_entry(FrameLookup kind, HuffTable id, uint32_t index);

// Once per program: noise registers 1, error count 0, frame cleared, the
// fast type-255 decoder.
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
// and returns -1 at once, leaving the reader just after the field that held
// the value (a band's samples before the BIGV code are written; a band's
// scalefactors are written only when all of them are valid). Never reads
// outside the record, the tables or the ring, whatever the bits.
//
// Reads through the branch-free ring cursor with the multi-code lookups;
// decode_frame_255_reference reads field by field with the word-by-word
// reader and plain decodes of the tables' own forms, and is the fast one's
// reference: the same record, noise state, reader position, section marks
// and return value for every frame and every byte sequence.
int decode_frame_255(FrameDecoder* d, BitReader* r);
int decode_frame_255_reference(FrameDecoder* d, BitReader* r);

// 36 samples of the noise generator into q, the generator advanced: the same
// as q[i] = noise_sample(d) for i = 0..35.
void noise_fill_band(FrameDecoder* d, int32_t* q);

// The noise generator's registers, as a player carries them from stream to
// stream (the generator is never reset while the program runs).
struct NoiseRegisters {
    uint32_t r1;
    uint32_t r2;
};

// Decodes one version-7 frame body (after the 20-bit length field) into
// d->frame, little-endian word order: resolutions of bands 0..max_band
// (RESDIFF differences, 4-bit escapes), mid/side bits, SCFI, scalefactors
// (DSCF differences, 6-bit escapes), samples. Res -1 is noise, -2 silence in
// channel 0 and a copy of channel 0's samples in channel 1. Res and MS are
// rewritten for all 32 bands, SCF for the coded bands, Q for the coded bands
// (Res 0 keeps it). Returns the highest band with a resolution (-1..31). A
// resolution outside -2..17 or a scalefactor outside -8..127 sets d->invalid
// and returns -1 at once. Never reads outside the record or the code tables.
int decode_frame_v7(FrameDecoder* d, BitReader* r);

// Decodes one frame body of versions 4..6 (after the 20-bit length field):
// resolution indices by band group (codes B/C/D, or raw bits above 128
// kbit/s), mid/side bits, no channel-1 resolution from intensity_start on,
// scalefactor selections (code A) and scalefactors (code E differences or 6
// raw bits), samples with coded classes before raw ones. Same record rules,
// return value and failure handling as decode_frame_v7 (resolutions are
// 0..17 by construction).
int decode_frame_v4(FrameDecoder* d, BitReader* r);

// Dispatches on the stream type: 255 (the fast decoder, or the reference
// with d->reference_reader), 7/23 and 4..6 to their decoders; any other type
// returns -1 without reading.
int decode_frame(FrameDecoder* d, BitReader* r);

// Versions 4..7: the first band of intensity stereo, by the nominal bit rate
// (16 above 160 kbit/s, 12 above 112, 8 above 64, else 4, at most MaxBand);
// MaxBand + 1 (no intensity band) without intensity stereo and for type 255.
[[nodiscard]] int intensity_start_band(const StreamHeader& header);

// How a frame's check came out: sound, broken (it decoded to other bits
// than its length field says, or to a value the format cannot mean), or cut
// off by the end of the data.
enum class FrameCheck : int8_t { ok, broken, unexpected_end };

struct FrameCheckResult {
    FrameCheck status;
    uint64_t decoded_bits;  // bits the frame decoded to after its length field
    uint64_t length_bits;   // bits its length field announced
};

// The driver's call for one frame: reads the length field, decodes, and
// compares the bits consumed with it. When last_unchecked (the last frame of
// versions 4 and 5) neither the length nor the end of the data is checked (a
// value the decoder marked invalid still fails).
// A frame the decoder marked invalid fails the check whatever its length, and
// so does a frame that ends beyond the loaded data (plus one word). A failed
// frame adds one to d->error_count; it is broken when its decode ended below
// words_loaded * 32, else an unexpected end. Prints nothing.
[[nodiscard]] FrameCheckResult check_frame(FrameDecoder* d, BitReader* r, bool last_unchecked);

// One step of the noise generator: a value in -510..510.
[[nodiscard]] int32_t noise_sample(FrameDecoder* d);

}  // namespace zlt
