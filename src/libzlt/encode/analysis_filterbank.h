// Polyphase analysis filterbank: splits 1152 samples of one channel into 32
// subbands of 36 samples (512-tap window, partial sums over eight 64-sample
// blocks, 32-point cosine matrixing, no gain of its own). Owns the matrixing
// table (built once at start-up) and nothing else; the caller owns one
// FilterbankState per channel. Called by the analysis stage per channel and
// frame, beside the psychoacoustic model.
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/filterbank_window.h"

namespace zlt {

inline constexpr int FILTERBANK_TAPS = 512;
inline constexpr int FILTERBANK_STATE_SAMPLES = 480;  // input kept across frames
inline constexpr int FILTERBANK_INPUT_SAMPLES = 1152;
inline constexpr int FILTERBANK_SUBBANDS = 32;
inline constexpr int FILTERBANK_SUBBAND_SAMPLES = 36;

// The analysis window as exact integers: C[i] = ANALYSIS_WINDOW_FIXED[i] / 2^21,
// i = 0..511 (C[0] = 0, C[1] = -2^-21, C[256] = 75038 / 2^21 the largest).
// The same integers as the synthesis window (src/libzlt/format/filterbank_window.h).
inline constexpr const int32_t* ANALYSIS_WINDOW_FIXED = FILTERBANK_WINDOW_FIXED;
inline constexpr float ANALYSIS_WINDOW_SCALE = 1.0f / 2097152.0f;  // 2^-21

// One channel's filterbank memory: the 480 latest input samples in time
// order (x[479] the newest). Zero at the start of every file.
struct FilterbankState {
    float x[FILTERBANK_STATE_SAMPLES];
};
static_assert(std::is_trivially_copyable_v<FilterbankState>);

// Builds the 32 x 32 matrixing table cos((2k+1)j pi/64) and the folded window.
// Call once at program start, before the first filterbank runs.
void init_filterbank_tables();

// Start-of-file reset: clears the state to silence.
void filterbank_reset(FilterbankState* state);

// The filterbank itself is a kernel, one per form, called through an
// encoder's record (SignalKernels::analysis_filterbank):
// analysis_filterbank(maxBand, input, state, output) filters the 1152 new
// samples of one channel. maxBand (1..31, clamped to 0..31): highest subband
// computed; output[k * 36 + i] receives sample i of subband k for
// k = 0..maxBand, rows above maxBand keep what they held. input: 1152 floats
// in the input stage's sample scale. state: updated in place (keeps the last
// 480 input samples). input and output must not overlap the state.

}  // namespace zlt
