// Requantization: the integer samples of a decoded frame become 32 x 36
// float subband samples per channel (band by band, as the synthesis reads
// them), undoing quantizer step, scalefactor and
// mid/side (and, in versions 4..7, intensity) coding. The overall output
// scale is folded into the scalefactor table, built per stream. Owns the
// tables and the subband samples Y; one instance per program, used by the
// file driver once per output frame.
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/frame_format.h"

namespace zlt {

// Scalefactor table: entry e = scale * a * r^e. Index s uses entry s + 8,
// mid/side bands of type 255 entry s + 6 (3 dB lower).
inline constexpr int SCF_TABLE_ENTRIES = 136;
inline constexpr int SCF_ENTRY_BIAS = 8;
inline constexpr int SCF_ENTRY_BIAS_MS = 6;
// Coefficient table c[r] = 32768 / (L_r + 0.5) for r = COEF_TABLE_MIN..MAX.
// c[-2] = 0: versions 4..7 use -2 for a channel-0 band of zero samples (and,
// in channel 1, for a copy of channel 0, which takes channel 0's
// coefficient). c[-1]: noise of versions 4..7 (0 in type 255).
inline constexpr int COEF_TABLE_MIN = -2;
inline constexpr int COEF_TABLE_MAX = 21;

struct Requantizer {
    float scf[SCF_TABLE_ENTRIES];
    float coef[COEF_TABLE_MAX - COEF_TABLE_MIN + 1];  // c[r] at coef[r - COEF_TABLE_MIN]
    bool type_255;
    // Y[c][band][slot]: the synthesis's input (BandSamples per channel).
    alignas(32) float Y[MAX_CHANNELS][SUBBANDS][SUBBAND_SAMPLES];
};
static_assert(std::is_trivially_copyable_v<Requantizer>);

// Per stream: builds the tables of the stream family (bit 3 of stream_type
// set: type 255) for the overall scale (linear gain, > 0), and clears Y.
void requant_setup(Requantizer* q, uint8_t stream_type, float scale);

// Bands 0..max_band (the header's MaxBand, -1..31) of both channels into Y.
// Bands whose two resolutions are 0 become 0; bands above max_band are not
// touched. Preconditions (the frame decoder rejects frames outside them):
// resolutions 0..21 for channel 0 and -8..21 for channel 1 (type 255), -2..17
// for both (versions 4..7); scalefactor indices of coded bands -6..127 (type
// 255) or -8..127 (versions 4..7).
void requantize(Requantizer* q, const SubbandFrame& f, int max_band);

// Versions 4..7 with intensity stereo: bands start_band..max_band from
// channel 0's samples with each channel's scalefactors, scaled by 2^-0.25;
// both channels 0 where channel 0's resolution is 0. Preconditions as for
// requantize; 0 <= start_band, max_band <= 31.
void requantize_intensity(Requantizer* q, const SubbandFrame& f, int start_band, int max_band);

}  // namespace zlt
