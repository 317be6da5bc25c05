// Requantization: the integer samples of a decoded frame become 36 x 32
// float subband samples per channel, undoing quantizer step, scalefactor and
// mid/side (and, in versions 4..7, intensity) coding. The overall output
// scale is folded into the scalefactor table, built per stream. Owns the
// tables and the subband samples Y; one instance per program.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/frame_format.h"

inline constexpr int SCF_TABLE_ENTRIES = 136;  // index s uses entry s + 8 (s + 6 mid/side)
inline constexpr int COEF_TABLE_MIN = -1;      // c[-1]: noise of versions 4..7
inline constexpr int COEF_TABLE_MAX = 21;

struct Requantizer {
    float scf[SCF_TABLE_ENTRIES];
    float coef[COEF_TABLE_MAX - COEF_TABLE_MIN + 1];  // c[r] at coef[r + 1]
    bool type_255;
    alignas(32) float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS];
};
static_assert(std::is_trivially_copyable_v<Requantizer>);

// Per stream: builds the tables of the stream family (bit 3 of stream_type
// set: type 255) for the overall scale, and clears Y.
void requant_setup(Requantizer* q, uint8_t stream_type, float scale);

// Bands 0..max_band (the header's MaxBand) of both channels into Y. Bands
// whose resolutions are both 0 become 0. Values in the frame are in range
// (the frame decoder rejects the rest).
void requantize(Requantizer* q, const SubbandFrame& f, int max_band);

// Versions 4..7 with intensity stereo: bands start..max_band from channel 0's
// samples with each channel's scalefactors.
void requantize_intensity(Requantizer* q, const SubbandFrame& f, int start_band, int max_band);
