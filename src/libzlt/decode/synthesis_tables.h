// The synthesis window of the polyphase filterbank: the 512 taps D[i] as
// exact integers (D[i] * 65536, the form the format publishes losslessly) and
// the float window reordered for the portable synthesis's window sums.
#pragma once

#include <cstdint>

#include "format/filterbank_window.h"

namespace zlt {

inline constexpr int SYNTH_WINDOW_TAPS = FILTERBANK_WINDOW_TAPS;
inline constexpr int SYNTH_WINDOW_TERMS = 16;  // window terms per output sample
inline constexpr int SYNTH_SLOT_OUTPUTS = 32;  // output samples per slot

// D[i] * 65536, i = 0..511 (|values| < 2^17). D[i] itself is this / 65536,
// exact in float.
inline constexpr const int32_t* SYNTH_WINDOW_FIXED = FILTERBANK_WINDOW_FIXED;

// by_term[m][j] = D[j + 32m]: term m of output j multiplies
// V[offset + j + 64m + 32 * (m & 1)] (even m: D[j + 64n] with V[offset + j +
// 128n]; odd m: D[j + 64n + 32] with V[offset + j + 128n + 96], n = m / 2).
// Row j of the conventional 32 x 16 view (D[j], D[j + 32], ..., D[j + 480])
// is column j here.
// OPT: term-major so that the sums of all 32 outputs advance together over
// contiguous rows, which vectorises without reassociating any sum.
struct SynthWindow {
    alignas(32) float by_term[SYNTH_WINDOW_TERMS][SYNTH_SLOT_OUTPUTS];
};
extern const SynthWindow SYNTH_WINDOW;

}  // namespace zlt
