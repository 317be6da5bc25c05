// Test-side writer of version-7 and version-4..6 streams: headers and frames
// laid out field by field from explicit content and explicit coding choices,
// as bits most significant first gathered into little-endian 32-bit words.
// It is the reference the legacy frame decoders are checked against; codes
// come from the code lists as written (legacy_code_list), so the lists must
// have been built with build_legacy_code_tables only for decoding.
// Inputs are checked with ZLT_ASSERT (a test tool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/legacy_codes.h"
#include "format/frame_format.h"

namespace zlt {

// A growing bit string (one element per bit).
struct LegacyBits {
    std::vector<uint8_t> bits;
};

// Appends the n (0..32) low bits of value, most significant first.
void legacy_put(LegacyBits* w, uint32_t value, int n);
// Appends a code text ("0101").
void legacy_put_text(LegacyBits* w, const char* text);
// Appends the code of value from a list.
void legacy_put_code(LegacyBits* w, LegacyCodeId id, int value);
// Appends another bit string.
void legacy_append(LegacyBits* w, const LegacyBits& tail);
// The bits as bytes: 32-bit words (bits from bit 31 down, zero-padded to a
// whole word) stored little-endian.
[[nodiscard]] std::vector<uint8_t> legacy_bytes(const LegacyBits& w);

// Version-7 header fields (types 7 and 23).
struct HeaderV7Fields {
    uint8_t type = 7;
    uint32_t frame_count = 1;
    bool intensity = false;
    bool ms = true;
    uint8_t max_band_field = 31;  // 6 bits, 0 = derived (31)
    uint8_t profile = 10;
    uint8_t rate_index = 0;  // 0 = 44100 Hz
    uint16_t max_level = 0;
    int16_t title_gain = 0;
    uint16_t title_peak = 0;
    int16_t album_gain = 0;
    uint16_t album_peak = 0;
    bool true_gapless = true;
    uint16_t last_frame_length = 1152;  // 11 bits (1152 is stored as 1152 & 2047)
    uint8_t encoder_version = 0;
};
// 200 bits: words 0..5 and the encoder version of word 6.
void build_header_v7(LegacyBits* w, const HeaderV7Fields& h);

// Version-4..6 header fields.
struct HeaderV4Fields {
    uint16_t bitrate = 128;  // 9 bits, kbit/s, 0 = variable
    bool intensity = false;
    bool ms = true;
    uint16_t version = 6;        // 10 bits
    uint8_t max_band_field = 0;  // 5 bits, 0 = from the bit rate
    uint8_t block_size = 1;
    uint32_t frame_count = 1;  // 16 bits in version 4
};
void build_header_v4(LegacyBits* w, const HeaderV4Fields& h);

// How a frame is coded where the layout leaves a choice; {} is a valid
// default (table a, no forced escapes, SCFI / selection kinds derived from
// equal scalefactors, difference coding where it reaches, the true length).
struct LegacyFrameChoices {
    // Version 7, classes 1..7: the table bit (0 = a, 1 = b).
    uint8_t table[MAX_CHANNELS][SUBBANDS];
    // Version 7: bit b set codes band b's resolution (b >= 1) with the escape.
    uint32_t res_escape[MAX_CHANNELS];
    // Version 7: bit i set sends the i-th transmitted scalefactor (0..2) of
    // the band with the 6-bit escape. Versions 4..6: nonzero sends the band's
    // scalefactors as 6 raw bits (selection bit 0 clear).
    uint8_t scf_escape[MAX_CHANNELS][SUBBANDS];
    // true: SCFI / selection kinds from content.SCFI (content.SCF must agree).
    bool explicit_scfi;
    bool override_length;
    uint32_t length_field;
};

// Stream parameters a frame's layout depends on.
struct LegacyLayout {
    int max_band = 31;         // m: bands 0..m carry resolutions
    bool ms = true;            // mid/side bits present
    int intensity_start = 32;  // versions 4..6: first intensity band (m + 1: none)
    bool raw_index = false;    // versions 4..6: resolution indices as raw bits
};

// The scalefactor memory of one stream, as the decoder holds it (every band
// starts at 0); the first transmitted scalefactor is coded against [c][b].
struct LegacyWriterState {
    int8_t held[MAX_CHANNELS][SUBBANDS];
};

// Appends one version-7 frame: 20-bit length, then content coded exactly per
// the layout. content: Res -2..17 for bands 0..m (0 above), band 0 and
// escaped resolutions 0..15, other differences -5..3 unless escaped; SCF of
// coded bands -8..127 and reachable (a difference outside -7..7 needs an
// index 0..63); Q within each class. Returns the body bits.
uint32_t build_frame_v7(LegacyBits* w, LegacyWriterState* s, const SubbandFrame& content,
                        const LegacyFrameChoices& choices, const LegacyLayout& layout);

// Appends one version-4..6 frame. content: Res of each band one of its
// group's classes, Res[1] = 0 from intensity_start on (its SCF still
// counts where channel 0 codes the band); SCF differences within -6..6 or
// raw indices 0..63. Returns the body bits.
uint32_t build_frame_v4(LegacyBits* w, LegacyWriterState* s, const SubbandFrame& content,
                        const LegacyFrameChoices& choices, const LegacyLayout& layout);

}  // namespace zlt
