// Stream builder: lays out type-255 streams bit by bit from explicit content
// and explicit coding choices, for tests, fuzz seeds and the benchmark's
// stream generator. It is the reference writer the frame decoder is checked
// against, so it codes every field straight from the frame layout and lets the
// caller pick every choice the layout leaves open (table per band, end marker,
// SCFI, escapes). Owns only the scalefactor reference memory of one stream and
// its bit writer. Inputs are checked with ZLT_ASSERT only (this is a tool).
//
// The 41 code tables must be built (build_code_tables) before any frame is
// built; write_code counts uses in the process-wide writer tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "format/bit_writer.h"
#include "format/frame_format.h"

// ---- Header ------------------------------------------------------------------

namespace zlt {

// Fields of the 32-byte type-255 header. Value-initialised defaults are not
// meaningful; start from default_header_fields().
struct StreamHeaderFields {
    uint16_t header_size;  // bytes after the size field; > 26 appends zero bytes
    uint8_t profile;
    uint8_t encoder_version;
    uint32_t frame_count;
    uint16_t title_peak;
    int16_t title_gain;  // hundredths of a dB
    uint16_t album_peak;
    int16_t album_gain;
    uint8_t max_band;            // 0..63 (6 bits)
    uint8_t ms_field;            // 0..15 (4 bits): bits per mid/side flag
    uint16_t last_frame_length;  // samples, 1..1152
    uint8_t channels;
    uint16_t sample_rate;  // Hz
};

// header_size 26, profile 10, encoder 195, 1 frame, no gains or peaks, max band
// 31, ms_field 1, last frame 1152 samples, 2 channels, 44100 Hz.
[[nodiscard]] StreamHeaderFields default_header_fields();

// Appends the header: "ZLQ" 0xFF, HeaderSize, Profile, EncoderVersion,
// FrameCount, TitlePeak, TitleGain, AlbumPeak, AlbumGain,
// MaxBand << 10 | MsField << 6, LastFrameLength, Channels, 3 zero bytes,
// SampleRate, 2 zero bytes, then header_size - 26 zero bytes. A header_size
// below 26 is written as given, with the 26 fixed bytes still following.
void build_header_255(std::vector<uint8_t>* out, const StreamHeaderFields& fields);

// ---- Frames ------------------------------------------------------------------

// end_marker value: mark the tail of equal resolutions the way the encoder
// does (only when n > 6 and the seven top bands are equal; a channel that is
// all 0 up to n > 0 gets the marker at band 1).
inline constexpr int8_t END_MARKER_AUTO = -1;

// How a frame is coded where the layout leaves a choice. A value-initialised
// FrameChoices ({}) is a valid default: table 0 everywhere, every resolution
// coded explicitly, SCFI derived from equal scalefactors, escapes only where a
// difference has no code, the true length in the length field.
struct FrameChoices {
    // Per band: resolution 3..5: the Q1/Q2/Q3 selector 0..3; 6..11: the pair
    // bit 0..1; 12..21: the BIGT coding 0..6. Ignored for other classes.
    uint8_t table[MAX_CHANNELS][SUBBANDS];
    // Per channel: 0 = every band 0..n coded explicitly; END_MARKER_AUTO; or a
    // band a in 1..n coded as the end marker (bands a - 1..n must be equal).
    int8_t end_marker[MAX_CHANNELS];
    // Bit b set: band b (1..n) is coded with the DHDR1/DHDR escape even when
    // its difference has a code.
    uint32_t res_escape[MAX_CHANNELS];
    // true: take content.SCFI (content.SCF must agree with it); false: SCFI =
    // 2 * [s1 == s0] + [s2 == s1].
    bool explicit_scfi;
    // Bit i set: the i-th transmitted scalefactor of the band (0..2) is sent
    // with the 7-bit escape (it must then lie in 0..127).
    uint8_t scf_escape[MAX_CHANNELS][SUBBANDS];
    // true: write length_field instead of the frame's true length.
    bool override_length;
    uint16_t length_field;
};

// One stream's builder state. scf_ref mirrors the decoder's held third
// scalefactor of every band (SCF[c][b][2] before the frame), the reference of
// a band's first transmitted scalefactor.
struct StreamBuilder {
    int8_t scf_ref[MAX_CHANNELS][SUBBANDS];
    BitWriter writer;
};
static_assert(std::is_trivially_copyable_v<StreamBuilder>);

// Start of a stream: all references 0, like the decoder's SCF.
void stream_builder_reset(StreamBuilder* b);

// Appends one frame: the 16-bit length field, then content coded exactly per
// the frame layout with the given choices, then zero padding to a byte
// boundary. content must be valid: max_band -1..31 and Res 0 above it; Res
// -8..21 with c + Res >= 0 (channel 1 only in stereo); SCF of coded bands in
// -6..127 and codable (a change of more than 10 needs a value in 0..127); Q
// within each class's range (Res 2: -1 or +1; copy bands: ignored; Res 0 and
// 1: ignored). channels is 1 or 2 (channel 1 of content is ignored in mono);
// ms_field 0..15 is the header's MsField, MS[b] < 2^ms_field. The frame's
// stream position is assumed byte-aligned (every frame is).
// Returns the bits of the frame after the length field, before padding.
uint32_t build_frame_255(StreamBuilder* b, std::vector<uint8_t>* out, const SubbandFrame& content,
                         const FrameChoices& choices, int channels, int ms_field);

// Hand-written frames (invalid values, odd codings): frame_begin_255 empties
// w and writes the length placeholder; the caller then writes the body with
// put_bits / write_code; frame_end_255 pads, fills in the length field (the
// true one, or length_field when override_length) and appends the bytes.
// Returns the body bits before padding.
void frame_begin_255(BitWriter* w);
uint32_t frame_end_255(BitWriter* w, std::vector<uint8_t>* out, bool override_length,
                       uint16_t length_field);

// Appends a frame of raw bytes behind the given length field (garbage frames).
void build_raw_frame_255(std::vector<uint8_t>* out, uint16_t length_field, const uint8_t* body,
                         size_t size);

// ---- Random content ------------------------------------------------------------

// A small deterministic generator (xorshift64*); state must not be 0.
[[nodiscard]] uint64_t builder_random(uint64_t* state);

// Fills *f with random valid content for one frame and *choices with random
// valid choices. f->SCF is taken as the scalefactor memory of the stream (the
// values held from the previous frames): bands left uncoded keep it, coded
// bands get new scalefactors reachable from it. Covers every class -1..21
// (copies only in channel 1 of stereo), noise bands, end markers, explicit and
// derived SCFI, forced escapes and mid/side flags (when ms_field > 0). Q of
// copy bands is channel 0's Q; Q of Res 0 and 1 bands is left as it was.
void random_frame_content(SubbandFrame* f, FrameChoices* choices, uint64_t* state, int channels,
                          int ms_field);

}  // namespace zlt
